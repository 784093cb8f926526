// The decoder, block by block: each case is a whole block and the bytes it must expand to.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "decompress.h"
#include "test_case.h"
#include "test_data.h"

using namespace vorlane;

namespace {

struct block_case {
    const char* name;
    bytes block;
    bytes expected;
};

class DecodeBlock : public ::testing::TestWithParam<block_case> {};

TEST_P(DecodeBlock, ExpandsToExpectedBytes) {
    const block_case& c = GetParam();
    EXPECT_EQ(to_hex(expand_block(c.block)), to_hex(c.expected));
}

bytes abc_then(size_t literals, const std::string& tail_hex) {
    bytes block = {0, 0, 0x01};
    for (size_t i = 0; i < literals; ++i) {
        block.push_back(static_cast<uint8_t>('A' + i));
    }
    const bytes tail = from_hex(tail_hex);
    block.insert(block.end(), tail.begin(), tail.end());
    const uint32_t size = static_cast<uint32_t>(literals + 4);
    block[0] = static_cast<uint8_t>(size);
    block[1] = static_cast<uint8_t>(size >> 8);
    return block;
}

const block_case BLOCKS[] = {
    {"Empty", from_hex("00 00 00"), {}},
    {"TokenBeforeAnyOutputReadsZeros", from_hex("04 00 01 01 00 00"), bytes(4, 0)},
    {"SelfOverlappingCopyRepeatsPattern", from_hex("10 00 00 41 42 00 00 0A"),
     repeat(from_text("AB"), 8)},
    {"LongTokenThenUnreachedPosition", from_hex("64 00 01 01 00 0F 4D 01 60 00"), bytes(100, 0)},
    {"CopyFromEarlierOutput", from_hex("13 00 00 61 62 63 64 58 62 63 64 65 66 67 59 61 00 05 02"),
     from_text("abcdXbcdefgYabcdefg")},
    {"MatchAtDistanceFour", from_hex("0a 00 00 61 62 63 64 00 00 00 58 59"),
     from_text("abcdabcdXY")},
    {"LastTokenRunsPastSize", from_hex("05 00 80 41 42 43 80 00 0E"), repeat(from_text("ABC"), 7)},
    {"PositionNotReachedYetGivesZeros", abc_then(8, "01 09 00"),
     from_hex("41 42 43 44 45 46 47 48 00 00 00 00")},
    {"WindowWrapsFrom4095ToZero", abc_then(10, "01 FE F2"),
     from_hex("41 42 43 44 45 46 47 48 49 4A 00 00 41 42 43 44")},
    {"ControlByteAfterLiteralOpensToken", from_hex("05 00 80 41 80 00 00"), bytes(5, 0x41)},
    {"LongestLongTokenForSizeOne", from_hex("01 00 80 80 00 0F FF"), bytes(274, 0)},
    {"ControlByteInsideTokenIsData", from_hex("08 00 01 41 42 43 44 01 01 00"),
     from_text("ABCDBCDB")},
    {"StreamCutShortReadsZeroLiterals", from_hex("06 00 01 41 42"), from_hex("41 42 00 00 00 00")},
    {"CutShortWithZeroCodeReadsZeroTokens", from_hex("04 00 00"), bytes(4, 0)},
};

INSTANTIATE_TEST_SUITE_P(Blocks, DecodeBlock, ::testing::ValuesIn(BLOCKS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decompress, WindowPositionHoldsNewestOutputAfter4096Bytes) {
    // 4100 literals, then a token at output 4100 with offset 2, length 100: window position 2
    // holds output byte 4098 by then, not output byte 2.
    bytes block = {0x68, 0x10, 0xFF};  // size 4200
    for (uint32_t i = 0; i < 4100; ++i) {
        block.push_back(static_cast<uint8_t>(i % 251));
    }
    const bytes token = from_hex("FF 02 0F 51");
    block.insert(block.end(), token.begin(), token.end());
    const bytes out = expand_block(block);
    ASSERT_EQ(out.size(), 4200u);
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(out[4100 + i], out[4098 + i % 2]) << "at " << i;
    }
    EXPECT_NE(out[4098], out[2]);
}

TEST(Decompress, PrintsTwoMessagesInHex) {
    std::ostringstream out;
    bytes read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0);
    EXPECT_EQ(decompress(read_buf.data(), write_buf.data(), 0, &out), 0u);
    EXPECT_EQ(out.str(), "\nStarting decompression...\nEnd of decompression.");
    out << 255;
    EXPECT_EQ(out.str().substr(out.str().size() - 2), "ff");  // the stream is left in hex
}

TEST(Decompress, DoesNotDependOnWhatWriteBufferHeld) {
    const bytes block = from_hex("64 00 01 01 00 0F 4D 01 60 00");
    bytes read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0xAA);
    std::copy(block.begin() + 2, block.end(), read_buf.begin());
    ASSERT_EQ(decompress(read_buf.data(), write_buf.data(), 100), 100u);
    EXPECT_EQ(bytes(write_buf.begin(), write_buf.begin() + 100), bytes(100, 0));
}

// A token at output position w whose window position is 4095 copies from w + 1 bytes back: one
// zero byte in front of the output, then the output's first bytes. The byte before the caller's
// buffer is never read: here it is not zero. Early in the block and among its last bytes.
TEST(Decompress, CopyFromOneByteBeforeTheOutputReadsAZero) {
    for (const uint32_t w : {300u, 900u}) {
        SCOPED_TRACE(w);
        bytes block = {0xe8, 0x03, 0x01};  // size 1000
        bytes expected;
        for (uint32_t i = 0; i < w; ++i) {
            block.push_back(static_cast<uint8_t>(0x02 + i % 200));
            expected.push_back(block.back());
        }
        block.insert(block.end(), {0x01, 0xff, 0xf0});  // position 0xfff, length 4
        expected.insert(expected.end(), {0x00, expected[0], expected[1], expected[2]});
        while (expected.size() < 1000) {
            block.push_back(0x41);
            expected.push_back(0x41);
        }
        bytes read_buf(DATA_SIZE, 0);
        std::copy(block.begin() + 2, block.end(), read_buf.begin());
        bytes memory(16 + DATA_SIZE, 0xee);
        ASSERT_EQ(decompress(read_buf.data(), memory.data() + 16, 1000), 1000u);
        EXPECT_EQ(to_hex(bytes(memory.begin() + 16, memory.begin() + 16 + 1000)), to_hex(expected));
    }
}

// Blocks that would reach past the 65536-byte buffers stop there; run under ASan this also proves
// that nothing outside them is touched.
TEST(Decompress, StopsAtTheEndOfBothBuffers) {
    bytes read_buf(DATA_SIZE), write_buf(DATA_SIZE);

    // A token whose bytes would be read past the stream buffer is not decoded.
    std::fill(read_buf.begin(), read_buf.end(), 0x41);
    read_buf[0] = 0x01;
    read_buf[DATA_SIZE - 2] = 0x01;
    EXPECT_EQ(decompress(read_buf.data(), write_buf.data(), 0xFFFF), DATA_SIZE - 3);

    // Zero code over a zero stream: each 3 bytes make 4 zero bytes; the last token runs over
    // the size and is cut at the end of the output buffer.
    std::fill(read_buf.begin(), read_buf.end(), 0x00);
    EXPECT_EQ(decompress(read_buf.data(), write_buf.data(), 0xFFFF), DATA_SIZE);

    // Long tokens of 274 bytes: the last one starts below the size and would end far past it.
    for (size_t i = 1; i + 4 <= DATA_SIZE; i += 4) {
        read_buf[i + 2] = 0x0F;
        read_buf[i + 3] = 0xFF;
    }
    EXPECT_EQ(decompress(read_buf.data(), write_buf.data(), 0xFFFF), DATA_SIZE);
}

// Streams that fill the 65536-byte stream buffer to its last index, and items one byte further
// that would read past it: the last item that fits is decoded whole, the first that does not
// fit stops decoding.
TEST(Decompress, ItemsAtTheLastIndexOfTheStreamBuffer) {
    struct edge_case {
        const char* name;
        uint32_t literals;  // literals after the control code, before the item
        const char* item_hex;
        uint32_t size;
        uint32_t produced;
    };
    const edge_case cases[] = {
        {"65535 literals fill the buffer", 65535, "", 65535, 65535},
        {"short token ending at the last index", 65532, "01 00 00", 65535, 65536},
        {"short token one byte further", 65533, "01 00 00", 65535, 65533},
        {"long token whose length byte is the last", 65531, "01 00 0f 00", 65535, 65536},
        {"long token one byte further", 65532, "01 00 0f 00", 65535, 65532},
        {"token opened at the last index", 65534, "01 00 00", 65535, 65534},
    };
    for (const auto& c : cases) {
        bytes read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0);
        read_buf[0] = 0x01;
        for (uint32_t i = 1; i <= c.literals; ++i) {
            read_buf[i] = static_cast<uint8_t>(0x02 + i % 200);
        }
        // The item's bytes that fit; the rest would lie past the buffer.
        const bytes item = from_hex(c.item_hex);
        const size_t fits = std::min<size_t>(item.size(), DATA_SIZE - 1 - c.literals);
        std::copy_n(item.begin(), fits, read_buf.begin() + 1 + c.literals);
        ASSERT_EQ(read_buf.size(), DATA_SIZE);
        EXPECT_EQ(decompress(read_buf.data(), write_buf.data(), c.size), c.produced) << c.name;
        for (uint32_t i = 0; i < c.literals && i < c.produced; ++i) {
            ASSERT_EQ(write_buf[i], read_buf[i + 1]) << c.name << " at " << i;
        }
    }
}

// The format read as plainly as possible: a ring of window positions that starts zero-filled, one
// byte in and out at a time. Returns the bytes produced and sets the bytes consumed.
uint32_t model_decode(const bytes& stream, bytes& out, uint32_t size, uint32_t& consumed) {
    uint8_t ring[WINDOW_SIZE] = {};
    const uint8_t code = stream[0];
    uint32_t r = 1;
    uint32_t w = 0;
    while (w < size) {
        if (stream[r] != code) {
            ring[w % WINDOW_SIZE] = stream[r];
            out[w++] = stream[r++];
            continue;
        }
        if (r + 2 >= DATA_SIZE) {
            break;
        }
        uint32_t position = stream[r + 1] | (stream[r + 2] >> 4) << 8;
        uint32_t length = 4 + (stream[r + 2] & 15);
        if ((stream[r + 2] & 15) == 15) {
            if (r + 3 >= DATA_SIZE) {
                break;
            }
            length = 19 + stream[r + 3];
        }
        r += length > 18 ? 4 : 3;
        for (uint32_t i = 0; i < length && w < DATA_SIZE; ++i) {
            ring[w % WINDOW_SIZE] = ring[position];
            out[w++] = ring[position];
            position = (position + 1) % WINDOW_SIZE;
        }
    }
    consumed = r;
    return w;
}

// Seeded streams of literal runs and tokens from every distance (the short ones that repeat a
// pattern, the zeros in front of the output, the far ones) and of every length, cut at sizes that
// end inside them, past them or at the buffers' ends: the decoder's output, its counts, and the
// bytes it leaves alone past its output are those of the plain model.
TEST(Decompress, SameAsPlainModelOnSeededStreams) {
    std::mt19937 rng(20);
    bytes stream(DATA_SIZE), out(DATA_SIZE), want(DATA_SIZE);
    for (int round = 0; round < 400; ++round) {
        std::fill(stream.begin(), stream.end(), 0);
        const auto code = static_cast<uint8_t>(round % 3 == 0 ? 0 : rng() % 256);
        stream[0] = code;
        uint32_t r = 1;
        uint32_t w = 0;
        const uint32_t target = round % 4 == 0 ? DATA_SIZE : 1 + rng() % 9000;
        while (r + 4 < DATA_SIZE && w < target) {
            for (uint32_t n = rng() % 4 == 0 ? rng() % 24 : 0; n > 0 && r < DATA_SIZE; --n) {
                auto b = static_cast<uint8_t>(rng());
                stream[r++] = b == code ? static_cast<uint8_t>(b + 1) : b;
                ++w;
            }
            if (r + 4 >= DATA_SIZE) {
                break;
            }
            const uint32_t kind = rng() % 8;
            const uint32_t distance = kind < 3    ? 1 + rng() % 17
                                      : kind == 3 ? w + 1 + rng() % 64  // from the zeros in front
                                                  : 1 + rng() % WINDOW_SIZE;
            const uint32_t length = rng() % 3 == 0 ? 19 + rng() % 256 : 4 + rng() % 15;
            const uint32_t position = (w - distance) % WINDOW_SIZE;
            stream[r] = code;
            stream[r + 1] = static_cast<uint8_t>(position & 0xFF);
            stream[r + 2] =
                static_cast<uint8_t>((position >> 8) << 4 | (length > 18 ? 15 : length - 4));
            stream[r + 3] = static_cast<uint8_t>(length - 19);
            r += length > 18 ? 4 : 3;
            w += length;
        }
        const uint32_t size = round % 4 == 0 ? 0xFFFF - rng() % 8 : (w + rng() % 40) - rng() % 40;
        std::fill(out.begin(), out.end(), 0xA5);
        std::fill(want.begin(), want.end(), 0xA5);
        uint32_t consumed = 0;
        uint32_t want_consumed = 0;
        const uint32_t produced = decompress_counted(stream.data(), out.data(), size, consumed);
        ASSERT_EQ(produced, model_decode(stream, want, size, want_consumed)) << "round " << round;
        ASSERT_EQ(consumed, want_consumed) << "round " << round;
        ASSERT_EQ(to_hex(out), to_hex(want)) << "round " << round;
    }
    // Literals, a few tokens (each a byte ahead of the stream), literals again up to a token near
    // the stream buffer's last index, which may not fit: past where decoding stops nothing is
    // written, whatever the fast copies and stores before it wrote ahead.
    for (uint32_t tokens = 0; tokens < 4; ++tokens) {
        for (uint32_t gap = 0; gap < 16; ++gap) {
            for (uint32_t at = DATA_SIZE - 11; at < DATA_SIZE; ++at) {
                for (const uint8_t nibble : {0, 15}) {
                    std::fill(stream.begin(), stream.end(), 0x41);
                    stream[0] = 0x01;
                    for (uint32_t t = 0; t < tokens; ++t) {
                        const uint32_t from = at - gap - 3 * (t + 1);
                        stream[from] = 0x01;
                        stream[from + 1] = 0x00;
                        stream[from + 2] = 0x00;
                    }
                    const uint8_t item[] = {0x01, 0x00, nibble, 0x00};  // what fits of it
                    for (uint32_t i = 0; i < 4 && at + i < DATA_SIZE; ++i) {
                        stream[at + i] = item[i];
                    }
                    std::fill(out.begin(), out.end(), 0xA5);
                    std::fill(want.begin(), want.end(), 0xA5);
                    uint32_t consumed = 0;
                    uint32_t want_consumed = 0;
                    const uint32_t produced =
                        decompress_counted(stream.data(), out.data(), 0xFFFF, consumed);
                    const std::string where = std::to_string(tokens) + " tokens, gap " +
                                              std::to_string(gap) + ", item at " +
                                              std::to_string(at);
                    ASSERT_EQ(produced, model_decode(stream, want, 0xFFFF, want_consumed)) << where;
                    ASSERT_EQ(consumed, want_consumed) << where;
                    ASSERT_TRUE(out == want) << where;
                }
            }
        }
    }
}

}  // namespace

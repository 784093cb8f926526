// The decoder, block by block: each case is a whole block and the bytes it must expand to.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "compress.h"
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

TEST(Decompress, CheckPosWrapsOnlyAt4096) {
    EXPECT_EQ(check_pos(1), 1u);
    EXPECT_EQ(check_pos(4095), 4095u);
    EXPECT_EQ(check_pos(4096), 0u);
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

}  // namespace

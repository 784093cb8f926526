// Where a block lies in an image, and the check that a block reads back as its data.
#include <gtest/gtest.h>

#include "decompress.h"
#include "test_data.h"

using namespace vorlane;

namespace {

struct extent_case {
    const char* name;
    bytes image;
    size_t offset;
    uint32_t size, stored_length, produced;
    bool whole;
};

bytes with_tail(const char* hex, size_t filler) {
    bytes b = from_hex(hex);
    b.insert(b.end(), filler, 0xEE);
    return b;
}

TEST(BlockExtent, StoredLengthIsWhatTheDecoderConsumes) {
    // Size 0xffff, 65533 literals, then a token whose bytes would lie past the stream buffer: the
    // decoder stops there, short of the size, though the stream lies inside the image.
    bytes stopped = from_hex("ff ff 01");
    stopped.insert(stopped.end(), 65533, 0x41);
    stopped.insert(stopped.end(), {0x01, 0x00, 0x00});
    const extent_case cases[] = {
        {"size 0: header alone", with_tail("00 00 07", 4), 0, 0, 3, 0, true},
        {"literals only", with_tail("03 00 00 41 42 43", 4), 0, 3, 6, 3, true},
        {"ends with a short token", with_tail("06 00 00 41 42 00 00 00", 4), 0, 6, 8, 6, true},
        {"ends with a long token", with_tail("14 00 01 41 01 00 0f 00", 2), 0, 20, 8, 20, true},
        {"last token overshoots the size", with_tail("05 00 80 41 42 80 00 01", 3), 0, 5, 8, 7,
         true},
        {"at an offset", with_tail("ff ff 02 00 00 41 42", 1), 2, 2, 5, 2, true},
        {"ends at the image's last byte", from_hex("03 00 00 41 42 43"), 0, 3, 6, 3, true},
        {"stream cut short by the end", from_hex("05 00 00 41 42"), 0, 5, 8, 6, false},
        {"token cut short by the end", from_hex("08 00 01 41 42 43 44 01 00"), 0, 8, 10, 8, false},
        {"stopped at the stream buffer's end", stopped, 0, 0xffff, 65536, 65533, false},
        {"one size byte", from_hex("41 42 43 05"), 3, 0, 0, 0, false},
        {"offset at the end", from_hex("41 42"), 2, 0, 0, 0, false},
        {"offset past the end", from_hex("41 42"), 9, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        const block_extent e = read_block_extent(c.image.data(), c.image.size(), c.offset);
        EXPECT_EQ(e.size, c.size) << c.name;
        EXPECT_EQ(e.stored_length, c.stored_length) << c.name;
        EXPECT_EQ(e.produced, c.produced) << c.name;
        EXPECT_EQ(e.whole, c.whole) << c.name;
    }
}

// The bytes behind what decompression mode loads (size + 1 stream bytes) read as zero, so the
// extent follows decompression mode, not the image's later bytes.
TEST(BlockExtent, ReadsOnlyWhatDecompressionModeLoads) {
    // Size 1, code 80: the token's length nibble lies past the one loaded stream byte.
    const bytes image = from_hex("01 00 80 80 00 0f ff 12");
    const block_extent e = read_block_extent(image.data(), image.size(), 0);
    EXPECT_EQ(e.produced, 4u);  // nibble read as 0: length 4, not 274
    EXPECT_EQ(e.stored_length, 6u);
}

TEST(BlockExtent, AgreesWithTheCompressorsBlocks) {
    for (const bytes& input :
         {english_text(5000, 1), tile_graphics(3000, 2), bytes(1000, 0), random_bytes(100, 3)}) {
        const bytes block = make_block(input);
        bytes image = random_bytes(7, 4);
        image.insert(image.end(), block.begin(), block.end());
        image.push_back(0x55);
        const block_extent e = read_block_extent(image.data(), image.size(), 7);
        EXPECT_EQ(e.stored_length, block.size());
        EXPECT_EQ(e.produced, input.size());
        EXPECT_TRUE(e.whole);
    }
}

TEST(BlockReadsBack, OnlyTheBlockOfExactlyTheInput) {
    const bytes input = english_text(3000, 5);
    const bytes block = make_block(input);
    ASSERT_TRUE(block_reads_back(block.data(), static_cast<uint32_t>(block.size()), input.data(),
                                 input.size()));
    bytes other = input;
    other[1234] ^= 1;
    bytes longer = block;
    longer.push_back(0);
    bytes wrong_size = block;
    wrong_size[0] ^= 1;
    const bytes overshooting = from_hex("05 00 80 41 42 43 80 00 0e");
    struct mismatch {
        const char* name;
        const bytes& block;
        const bytes& input;
    };
    const bytes abcab = from_text("ABCAB");
    const mismatch cases[] = {
        {"one input byte differs", block, other},
        {"a byte behind the stream", longer, input},
        {"header size differs", wrong_size, input},
        {"last token overshoots", overshooting, abcab},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(block_reads_back(c.block.data(), static_cast<uint32_t>(c.block.size()),
                                      c.input.data(), c.input.size()))
            << c.name;
    }
    const bytes cut(block.begin(), block.begin() + 2);
    EXPECT_FALSE(block_reads_back(cut.data(), 2, nullptr, 0));
    const bytes empty = from_hex("00 00 00");
    EXPECT_TRUE(block_reads_back(empty.data(), 3, nullptr, 0));
}

}  // namespace

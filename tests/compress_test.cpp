// Whole blocks: exact bytes for small inputs, refusals, and round trips over generated data.
#include <gtest/gtest.h>

#include <sstream>

#include "compress.h"
#include "test_case.h"
#include "test_data.h"

using namespace vorlane;

namespace {

struct block_case {
    const char* name;
    bytes input;
    const char* block_hex;
};

class CompressBlock : public ::testing::TestWithParam<block_case> {};

TEST_P(CompressBlock, ExactBytesFromBothCompressors) {
    const block_case& c = GetParam();
    EXPECT_EQ(to_hex(make_block(c.input)), c.block_hex);
    EXPECT_EQ(to_hex(make_block_reference(c.input)), c.block_hex);
    EXPECT_EQ(expand_block(make_block(c.input)), c.input);
}

const block_case BLOCKS[] = {
    {"Empty", {}, "00 00 00"},
    {"OneByte", from_hex("41"), "01 00 00 41"},
    {"ThreeBytesAreLiterals", from_hex("00 00 00"), "03 00 01 00 00 00"},
    {"FourZerosMatchTheZeroBytesInFront", bytes(4, 0), "04 00 01 01 00 00"},
    {"TenZeros", bytes(10, 0), "0a 00 01 01 00 06"},
    {"HundredZerosLongThenShortToken", bytes(100, 0), "64 00 01 01 00 0f 4d 01 60 00"},
    {"SelfOverlappingMatch", from_text("ABABABABABABABAB"), "10 00 00 41 42 00 00 0a"},
    {"LookAheadPrefersLongerMatch", from_text("abcdXbcdefgYabcdefg"),
     "13 00 00 61 62 63 64 58 62 63 64 65 66 67 59 61 00 05 02"},
    {"MatchAtDistanceFour", from_text("abcdabcdXY"), "0a 00 00 61 62 63 64 00 00 00 58 59"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, CompressBlock, ::testing::ValuesIn(BLOCKS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Compress, PrintsThreeMessagesWithLengthInHex) {
    const bytes input(100, 0);
    bytes out(DATA_SIZE, 0);
    std::ostringstream log;
    EXPECT_EQ(compress(input.data(), out.data(), input.size(), &log), 10u);
    EXPECT_EQ(log.str(),
              "\nStarting compression...\nEnd of compression.\nSize of compressed data: a");
    std::ostringstream log_ref;
    compress_reference(input.data(), out.data(), input.size(), &log_ref);
    EXPECT_EQ(log_ref.str(), log.str());
}

TEST(Compress, RefusesWhatCannotBeABlock) {
    const bytes every_value = every_byte_value();
    const bytes too_long = english_text(MAX_INPUT_SIZE + 1, 1);
    for (const bytes* input : {&every_value, &too_long}) {
        bytes out(DATA_SIZE, 0x5A);
        EXPECT_EQ(compress(input->data(), out.data(), input->size()), 0u);
        EXPECT_EQ(compress_reference(input->data(), out.data(), input->size()), 0u);
        EXPECT_EQ(out, bytes(DATA_SIZE, 0x5A));  // nothing written
    }
}

// Every accepted input comes back byte for byte, and the block is at most 3 bytes longer.
TEST(Compress, RoundTripOverGeneratedInputs) {
    const size_t sizes[] = {
        1, 2, 3, 4, 5, 17, 95, 96, 97, 255, 4095, 4096, 4097, 4100, 10000, 33333, MAX_INPUT_SIZE};
    struct kind {
        const char* name;
        bytes (*make)(size_t, uint32_t);
    };
    const kind kinds[] = {
        {"random", [](size_t n, uint32_t s) { return random_alphabet(n, 255, s); }},
        {"two letters", [](size_t n, uint32_t s) { return random_alphabet(n, 2, s); }},
        {"zero runs", zero_runs},
        {"period 7", [](size_t n, uint32_t s) { return periodic(n, 7, s); }},
        {"period 300", [](size_t n, uint32_t s) { return periodic(n, 300, s); }},
        {"text", english_text},
        {"tiles", tile_graphics},
        {"tile map", tile_map},
    };
    for (const auto& k : kinds) {
        for (size_t size : sizes) {
            const bytes input = k.make(size, static_cast<uint32_t>(size));
            const bytes block = make_block(input);
            ASSERT_FALSE(block.empty()) << k.name << " " << size;
            EXPECT_LE(block.size(), input.size() + 3) << k.name << " " << size;
            EXPECT_EQ(block[0] + 256u * block[1], input.size() & 0xFFFF);
            ASSERT_EQ(expand_block(block), input) << k.name << " " << size;
        }
    }
}

}  // namespace

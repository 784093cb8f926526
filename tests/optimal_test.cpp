// The smallest block: its size against an exhaustive search over every parse, its finder against a
// search over every distance, exact bytes where the tie rule decides, and round trips over
// generated inputs up to the largest block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "bt_matchfinder.h"
#include "compress.h"
#include "decompress.h"
#include "nearest_matchfinder.h"
#include "test_case.h"
#include "test_data.h"

using namespace vorlane;

namespace {

bytes make_smallest(const bytes& input) {
    bytes out(DATA_SIZE, 0);
    out.resize(compress_smallest(input.data(), out.data(), input.size()));
    return out;
}

bytes run(size_t length, uint8_t value) {
    return bytes(length, value);
}

// ---- The exhaustive search ----

// What the decoder finds at window position w once `produced` bytes of `out` are written: the
// latest of them that went to w, or the window's initial zero.
uint8_t window_at(const bytes& out, size_t produced, size_t w) {
    const size_t back = (produced % WINDOW_SIZE + WINDOW_SIZE - w - 1) % WINDOW_SIZE + 1;
    return back > produced ? 0 : out[produced - back];
}

// The fewest token-stream bytes for `data`, found by trying every parse: at each position a
// literal, or a token of every window offset 0..4095 and every length 4..274 that the decoder's
// byte-by-byte copy turns into exactly the next bytes of the data. Nothing is assumed about which
// choices can be left out, except two plain facts: the lengths an offset allows are all those up to
// the longest copy it makes, and offsets 274 or more bytes ahead of everything produced all copy
// nothing but zeros, so one of them stands for all.
size_t fewest_stream_bytes(const bytes& data) {
    const size_t n = data.size();
    std::vector<size_t> best(n + 1, 0);
    for (size_t j = n; j-- > 0;) {
        const size_t cap = std::min<size_t>(FORMAT_MAX_MATCH_LENGTH, n - j);
        size_t longest = 0;
        bool all_zero_offset_tried = false;
        for (size_t f = 0; f < WINDOW_SIZE && longest < cap; ++f) {
            const size_t distance = (j % WINDOW_SIZE + WINDOW_SIZE - f - 1) % WINDOW_SIZE + 1;
            if (distance >= j + FORMAT_MAX_MATCH_LENGTH) {
                if (all_zero_offset_tried) {
                    continue;
                }
                all_zero_offset_tried = true;
            }
            size_t t = 0;
            // The copy's own bytes, once they agree with the data, are the data: the window can
            // be read from `data` itself.
            while (t < cap && window_at(data, j + t, (f + t) % WINDOW_SIZE) == data[j + t]) {
                ++t;
            }
            longest = std::max(longest, t);
        }
        size_t b = 1 + best[j + 1];
        for (size_t length = MIN_MATCH_LENGTH; length <= longest; ++length) {
            const size_t token =
                length <= SHORT_TOKEN_MAX_LENGTH ? SHORT_TOKEN_SIZE : LONG_TOKEN_SIZE;
            b = std::min(b, token + best[j + length]);
        }
        best[j] = b;
    }
    return best[0];
}

struct named_input {
    std::string name;
    bytes input;
};

std::string case_name(const ::testing::TestParamInfo<named_input>& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

std::vector<named_input> oracle_inputs() {
    std::vector<named_input> cases = {
        {"empty", {}},
        {"three zeros", run(3, 0)},
        {"four zeros from the bytes in front", run(4, 0)},
        {"zeros in front then data", concat({from_text("ABCD"), run(2, 0), from_text("ABCD")})},
        {"data then zeros", concat({from_text("xyz"), run(40, 0), from_text("xyz")})},
        {"greedy misses", from_text("abcdXbcdefgYabcdefg")},
        {"overlap period 2", from_text("ABABABABABABABAB")},
        {"overlap period 3", periodic(200, 3, 1)},
        {"literal then 19 copies", run(20, 'x')},
        {"long or short and literal", run(38, 'x')},
        {"repeat of 18", concat({random_bytes(18, 2), from_text("-"), random_bytes(18, 2)})},
        {"repeat of 19", concat({random_bytes(19, 3), from_text("-"), random_bytes(19, 3)})},
        {"repeat of 22", concat({random_bytes(22, 4), from_text("-"), random_bytes(22, 4)})},
        {"repeats of 4 and 5", from_text("abcd.abcde.bcde.abcde")},
        {"two sources", from_text("0123456789:0123abcdefgh:23456789abcdefgh")},
        // At position 16 a match of 21 fits (zero bytes), yet a short token of 18 gives the
        // smaller block.
        {"short token where a long one fits",
         from_hex(
             "01 00 01 00 01 00 01 00 01 01 01 01 01 01 01 01 00 00 00 00 00 00 00 00 00 00 00 "
             "00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 01 00 01 01 00 01 01 01 01 "
             "00 01 01 01")},
        // A 17-byte repeat, then one of 18 that ends at the end of the data: the smallest block
        // takes the 18 bytes as one short token, which a short token cut to 17 would not see.
        {"repeats of 17 and 18 to the end",
         from_hex("01 01 01 00 00 01 00 01 01 00 01 01 01 01 00 01 01 01 00 01 00 "
                  "01 01 01 00 00 01 00 01 01 00 01 01 01 01 00 01 01 "
                  "79 "
                  "01 01 01 00 00 01 00 01 01 00 01 01 01 01 00 01 01 01")},
        {"text", english_text(300, 5)},
        {"tile map", tile_map(300, 6)},
        {"tiles", tile_graphics(300, 7)},
        {"two letters", random_alphabet(200, 2, 8)},
        {"zero runs", zero_runs(300, 9)},
    };
    for (size_t length : {96, 97, 274, 275, 276, 292, 293, 548, 549}) {
        cases.push_back(
            {"run of " + std::to_string(length), concat({from_text("a"), run(length, 'a')})});
        cases.push_back({std::to_string(length) + " zeros", run(length, 0)});
    }
    for (size_t length : {96, 97, 274, 275}) {
        const bytes part = random_bytes(length, static_cast<uint32_t>(length));
        cases.push_back(
            {"repeat of " + std::to_string(length), concat({part, from_text("*"), part, part})});
    }
    // Nine bytes copied from exactly 4096 back, which is in reach, and twelve from 4097 back,
    // which is not.
    const bytes near_marker = from_text("M4rk3r!!?");
    const bytes far_marker = from_text("F4rth3r4w4y");
    bytes far = random_alphabet(4215, 200, 10);
    std::copy(near_marker.begin(), near_marker.end(), far.begin() + 4);
    std::copy(near_marker.begin(), near_marker.end(), far.begin() + 4 + WINDOW_SIZE);
    std::copy(far_marker.begin(), far_marker.end(), far.begin() + 103);
    std::copy(far_marker.begin(), far_marker.end(), far.begin() + 104 + WINDOW_SIZE);
    cases.push_back({"copy 4096 back", far});
    return cases;
}

class SmallestAgainstEveryParse : public ::testing::TestWithParam<named_input> {};

TEST_P(SmallestAgainstEveryParse, SameSize) {
    const bytes& input = GetParam().input;
    const bytes block = make_smallest(input);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.size(), HEADER_SIZE + fewest_stream_bytes(input));
    EXPECT_TRUE(block_reads_back(block.data(), static_cast<uint32_t>(block.size()), input.data(),
                                 input.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, SmallestAgainstEveryParse, ::testing::ValuesIn(oracle_inputs()),
                         case_name);

// Short inputs over one to four letters, where almost every choice of token meets another.
TEST(SmallestAgainstEveryParse, SameSizeOnSmallAlphabets) {
    for (uint32_t seed = 1; seed <= 500; ++seed) {
        const bytes input = random_alphabet(1 + seed % 90, 1 + seed % 4, seed);
        const bytes block = make_smallest(input);
        ASSERT_EQ(block.size(), HEADER_SIZE + fewest_stream_bytes(input)) << to_hex(input);
        ASSERT_EQ(expand_block(block), input) << to_hex(input);
    }
}

// Repeats of 16 to 20 bytes, around the short token's longest length, the last of them ending at
// the end of the data, where no later byte can make up for a token cut short.
TEST(SmallestAgainstEveryParse, SameSizeWithRepeatsToTheEnd) {
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        bytes input = random_alphabet(20 + seed % 7, 2 + seed % 2, seed);
        const bytes gap = random_alphabet(seed / 7 % 3, 200, seed);
        for (const size_t length : {16 + seed % 5, 16 + seed / 5 % 5}) {
            const size_t from = (seed * 7919) % (input.size() - length + 1);
            const bytes copy(input.begin() + static_cast<long>(from),
                             input.begin() + static_cast<long>(from + length));
            input = concat({input, gap, copy});
        }
        const bytes block = make_smallest(input);
        ASSERT_EQ(block.size(), HEADER_SIZE + fewest_stream_bytes(input)) << to_hex(input);
        ASSERT_LE(block.size(), make_block(input).size()) << to_hex(input);
        ASSERT_EQ(expand_block(block), input) << to_hex(input);
    }
}

// ---- The finder ----

// Over every distance 1..4096 of the working array (zero bytes, then the data), nearest first.
bt_match nearest_longest(const bytes& work, size_t pos, size_t end) {
    bt_match m{0, 0, 0};
    const size_t cap = std::min<size_t>(FORMAT_MAX_MATCH_LENGTH, end - pos);
    size_t best = MIN_MATCH_LENGTH - 1;
    for (size_t d = 1; d <= WINDOW_SIZE && best < cap; ++d) {
        size_t len = 0;
        while (len < cap && work[pos - d + len] == work[pos + len]) {
            ++len;
        }
        if (len > best) {
            best = len;
            m.length = static_cast<uint16_t>(len);
            m.distance = static_cast<uint16_t>(d);
            if (m.short_distance == 0 && len >= SHORT_TOKEN_MAX_LENGTH) {
                m.short_distance = m.distance;
            }
        }
    }
    if (m.short_distance == 0) {
        m.short_distance = m.distance;
    }
    return m;
}

std::vector<named_input> finder_inputs() {
    std::vector<named_input> cases = {
        {"zeros longer than the window", run(9000, 0)},
        {"run longer than 274", run(1000, 0x33)},
        {"zeros then data", concat({run(300, 0), random_bytes(300, 1)})},
        {"data into zero bytes",
         concat({run(3, 0), from_text("abc"), run(400, 0), random_bytes(50, 2)})},
        {"two letters", random_alphabet(5000, 2, 3)},
        {"three letters", random_alphabet(5000, 3, 4)},
        {"text", english_text(6000, 5)},
        {"tiles", tile_graphics(6000, 6)},
        {"tile map", tile_map(6000, 7)},
        {"zero runs", zero_runs(2500, 8)},
    };
    for (size_t period : {1, 2, 3, 17, 18, 19, 273, 274, 275, 1000, 4095, 4096, 4097}) {
        cases.push_back({"period " + std::to_string(period), periodic(9000, period, 9)});
    }
    bytes runs;
    for (size_t r = 1; runs.size() < 5000; r = r % 300 + 1) {
        runs.insert(runs.end(), r, 0);
        runs.push_back(static_cast<uint8_t>(1 + r % 2));
    }
    cases.push_back({"growing zero runs", runs});
    return cases;
}

class SmallestFinder : public ::testing::TestWithParam<named_input> {};

TEST_P(SmallestFinder, NearestLongestAtEveryPosition) {
    const bytes& input = GetParam().input;
    bytes work(WINDOW_SIZE, 0);
    work.insert(work.end(), input.begin(), input.end());
    const auto end = static_cast<uint32_t>(work.size());
    const auto mf = std::make_unique<bt_matchfinder>();
    bt_matchfinder_init(*mf, work.data(), 0, end);
    // Every position of the zero bytes too, unlike compress_smallest: the last 274 are enough.
    for (uint32_t pos = 0; pos + MIN_MATCH_LENGTH <= end; ++pos) {
        const bt_match got = bt_matchfinder_advance(*mf, pos);
        if (pos < WINDOW_SIZE) {
            continue;
        }
        const bt_match want = nearest_longest(work, pos, end);
        ASSERT_EQ(got.length, want.length) << "at " << pos - WINDOW_SIZE;
        ASSERT_EQ(got.distance, want.distance) << "at " << pos - WINDOW_SIZE;
        ASSERT_EQ(got.short_distance, want.short_distance) << "at " << pos - WINDOW_SIZE;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SmallestFinder, ::testing::ValuesIn(finder_inputs()), case_name);

// The largest blocks, where the window has long been full: every position searched, one in 127
// checked.
TEST(SmallestFinder, NearestLongestOnLargestInputs) {
    const named_input cases[] = {
        {"text", english_text(MAX_INPUT_SIZE, 11)},
        {"two letters", random_alphabet(MAX_INPUT_SIZE, 2, 12)},
        {"tile map", tile_map(MAX_INPUT_SIZE, 13)},
        {"zero runs", zero_runs(MAX_INPUT_SIZE, 14)},
    };
    for (const auto& c : cases) {
        bytes work(WINDOW_SIZE, 0);
        work.insert(work.end(), c.input.begin(), c.input.end());
        const auto end = static_cast<uint32_t>(work.size());
        const auto mf = std::make_unique<bt_matchfinder>();
        const uint32_t first = WINDOW_SIZE - FORMAT_MAX_MATCH_LENGTH;
        bt_matchfinder_init(*mf, work.data(), first, end);
        for (uint32_t pos = first; pos + MIN_MATCH_LENGTH <= end; ++pos) {
            const bt_match got = bt_matchfinder_advance(*mf, pos);
            if (pos < WINDOW_SIZE || (pos - WINDOW_SIZE) % 127 != 0) {
                continue;
            }
            const bt_match want = nearest_longest(work, pos, end);
            ASSERT_EQ(got.length, want.length) << c.name << " at " << pos - WINDOW_SIZE;
            ASSERT_EQ(got.distance, want.distance) << c.name << " at " << pos - WINDOW_SIZE;
            ASSERT_EQ(got.short_distance, want.short_distance)
                << c.name << " at " << pos - WINDOW_SIZE;
        }
    }
}

// The finder whose cost does not depend on the data gives the same answers, from any position on
// (its sort then starts a window before it, or at the last 274 zero bytes in front).
TEST_P(SmallestFinder, SecondFinderAgreesFromAnyStart) {
    const bytes& input = GetParam().input;
    bytes work(WINDOW_SIZE, 0);
    work.insert(work.end(), input.begin(), input.end());
    const auto end = static_cast<uint32_t>(work.size());
    const auto mf = std::make_unique<nearest_matchfinder>();
    for (const uint32_t from : {WINDOW_SIZE, WINDOW_SIZE + 1, WINDOW_SIZE + 300, WINDOW_SIZE + 4095,
                                WINDOW_SIZE + 4097}) {
        if (from + MIN_MATCH_LENGTH > end) {
            continue;
        }
        nearest_matchfinder_init(*mf, work.data(), from, end);
        for (uint32_t pos = from; pos + MIN_MATCH_LENGTH <= end; ++pos) {
            const bt_match want = nearest_longest(work, pos, end);
            const uint32_t length = nearest_matchfinder_length(*mf, pos);
            ASSERT_EQ(length, want.length) << "from " << from << " at " << pos - WINDOW_SIZE;
            if (length == 0) {
                continue;
            }
            ASSERT_EQ(nearest_matchfinder_distance(*mf, pos, length), want.distance)
                << "from " << from << " at " << pos - WINDOW_SIZE;
            const uint32_t short_length = std::min<uint32_t>(length, SHORT_TOKEN_MAX_LENGTH);
            ASSERT_EQ(nearest_matchfinder_distance(*mf, pos, short_length), want.short_distance)
                << "from " << from << " at " << pos - WINDOW_SIZE;
        }
    }
}

// The trees' budget decides only which finder gives which part of a block's matches, never its
// bytes.
TEST(SmallestFinder, SameBlocksWhateverTheBudget) {
    std::vector<named_input> cases = finder_inputs();
    cases.push_back({"largest text", english_text(MAX_INPUT_SIZE, 15)});
    cases.push_back({"largest zero runs", growing_zero_runs(MAX_INPUT_SIZE)});
    cases.push_back({"full comparisons", full_comparisons(20000)});
    for (const auto& c : cases) {
        const std::string want = to_hex(make_smallest(c.input));
        for (const uint32_t budget : {0u, 1u, 100u, 5000u, 100000u}) {
            bytes out(DATA_SIZE);
            out.resize(
                compress_smallest_with_budget(c.input.data(), out.data(), c.input.size(), budget));
            ASSERT_EQ(to_hex(out), want) << c.name << ", budget " << budget;
        }
    }
}

// ---- Whole blocks ----

struct block_case {
    const char* name;
    bytes input;
    const char* block_hex;
};

class SmallestBlock : public ::testing::TestWithParam<block_case> {};

TEST_P(SmallestBlock, ExactBytes) {
    const block_case& c = GetParam();
    EXPECT_EQ(to_hex(make_smallest(c.input)), c.block_hex);
}

const block_case BLOCKS[] = {
    {"Empty", {}, "00 00 00"},
    {"ThreeZerosAreLiterals", run(3, 0), "03 00 01 00 00 00"},
    // The nearest source of four zeros is the zero byte just in front: distance 1, offset 4095.
    {"FourZerosFromTheNearestZeroInFront", run(4, 0), "04 00 01 01 ff f0"},
    {"HundredZerosOneLongToken", run(100, 0), "64 00 01 01 ff ff 51"},
    // 274 zeros, then 26 more from distance 1 (offset 273).
    {"ThreeHundredZerosTwoLongTokens", run(300, 0), "2c 01 01 01 ff ff ff 01 11 1f 07"},
    // A long token of 19 and a short token of 18 plus a literal are both 4 bytes: the long wins.
    {"LongTokenBeforeShortOnATie", run(20, 'x'), "14 00 00 78 00 00 0f 00"},
    // Three literals, 'cbcc' from 3 back, three literals; or six literals and 'ccbc' from 4 back:
    // 9 stream bytes either way, and the token is taken as early as it can be.
    {"ShortTokenBeforeLiteralOnATie", from_text("cbccbcccbc"),
     "0a 00 00 63 62 63 00 00 00 63 62 63"},
    {"SelfOverlappingMatch", from_text("ABABABABABABABAB"), "10 00 00 41 42 00 00 0a"},
    // The literal 'a', then 'bcdefg' from distance 8, instead of the greedy 'abcd' first.
    {"LiteralBeforeALongerMatch", from_text("abcdXbcdefgYabcdefg"),
     "13 00 00 61 62 63 64 58 62 63 64 65 66 67 59 61 00 05 02"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, SmallestBlock, ::testing::ValuesIn(BLOCKS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Smallest, PrintsThreeMessagesWithLengthInHex) {
    const bytes input(100, 0);
    bytes out(DATA_SIZE, 0);
    std::ostringstream log;
    EXPECT_EQ(compress_smallest(input.data(), out.data(), input.size(), &log), 7u);
    EXPECT_EQ(log.str(),
              "\nStarting compression...\nEnd of compression.\nSize of compressed data: 7");
}

TEST(Smallest, RefusesWhatCannotBeABlock) {
    const bytes every_value = every_byte_value();
    const bytes too_long = english_text(MAX_INPUT_SIZE + 1, 1);
    for (const bytes* input : {&every_value, &too_long}) {
        bytes out(DATA_SIZE, 0x5A);
        std::ostringstream log;
        EXPECT_EQ(compress_smallest(input->data(), out.data(), input->size(), &log), 0u);
        EXPECT_EQ(out, bytes(DATA_SIZE, 0x5A));  // nothing written
        EXPECT_EQ(log.str(), "");
    }
}

// Every accepted input reads back, with the exact block's header, and never takes more bytes.
TEST(Smallest, RoundTripNeverLongerThanTheExactBlock) {
    const size_t sizes[] = {1,    4,    19,   97,    275,   4095,
                            4096, 4097, 4371, 10000, 33333, MAX_INPUT_SIZE};
    struct kind {
        const char* name;
        bytes (*make)(size_t, uint32_t);
    };
    const kind kinds[] = {
        {"random", [](size_t n, uint32_t s) { return random_alphabet(n, 255, s); }},
        {"two letters", [](size_t n, uint32_t s) { return random_alphabet(n, 2, s); }},
        {"zeros", [](size_t n, uint32_t) { return bytes(n, 0); }},
        {"zero runs", zero_runs},
        {"period 7", [](size_t n, uint32_t s) { return periodic(n, 7, s); }},
        {"period 300", [](size_t n, uint32_t s) { return periodic(n, 300, s); }},
        {"period 4096",
         [](size_t n, uint32_t s) {
             const bytes part = random_alphabet(WINDOW_SIZE, 255, s);
             bytes out;
             while (out.size() < n) {
                 out.insert(out.end(), part.begin(), part.end());
             }
             out.resize(n);
             return out;
         }},
        {"text", english_text},
        {"tiles", tile_graphics},
        {"tile map", tile_map},
    };
    for (const auto& k : kinds) {
        for (size_t size : sizes) {
            const bytes input = k.make(size, static_cast<uint32_t>(size));
            const bytes exact = make_block(input);
            const bytes smallest = make_smallest(input);
            ASSERT_FALSE(smallest.empty()) << k.name << " " << size;
            EXPECT_LE(smallest.size(), exact.size()) << k.name << " " << size;
            EXPECT_TRUE(std::equal(exact.begin(), exact.begin() + HEADER_SIZE, smallest.begin()))
                << k.name << " " << size;
            EXPECT_TRUE(block_reads_back(smallest.data(), static_cast<uint32_t>(smallest.size()),
                                         input.data(), input.size()))
                << k.name << " " << size;
            ASSERT_EQ(expand_block(smallest), input) << k.name << " " << size;
        }
    }
}

}  // namespace

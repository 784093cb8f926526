// The fast compressor against the exhaustive reference: the finder at every position, and whole
// blocks over inputs built to break match finders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "exact_matchfinder.h"
#include "rank_matchfinder.h"
#include "test_data.h"

using namespace vorlane;

namespace {

// A finder with its table of strings, as a workspace makes one.
struct owned_finder {
    std::unique_ptr<exact_matchfinder> mf = std::make_unique<exact_matchfinder>();
    std::vector<exact_matchfinder::string_entry> table =
        std::vector<exact_matchfinder::string_entry>(exact_detail::STRING_TABLE_SLOTS);
    owned_finder() {
        mf->strings = table.data();
        mf->strings_ready = exact_detail::STRING_TABLE_SLOTS;
    }
};

struct hard_case {
    std::string name;
    bytes input;
};

// A run of `length` bytes that agrees with `base` and then differs, repeated at several places.
bytes repeated_with_length(size_t length, size_t copies, uint32_t seed) {
    const bytes base = random_bytes(length + 1, seed);
    bytes out;
    for (size_t c = 0; c < copies; ++c) {
        out.insert(out.end(), base.begin(), base.begin() + static_cast<long>(length));
        out.push_back(static_cast<uint8_t>(c * 37 + 1));
        const bytes gap = random_bytes(13, seed + static_cast<uint32_t>(c));
        out.insert(out.end(), gap.begin(), gap.end());
    }
    return out;
}

std::vector<hard_case> hard_cases() {
    std::vector<hard_case> cases;
    cases.push_back({"run longer than 96", bytes(1000, 0x33)});
    cases.push_back({"zeros longer than the window", bytes(9000, 0)});
    cases.push_back({"zeros then data", concat({bytes(200, 0), random_bytes(300, 1)})});
    cases.push_back({"data into zero bytes",
                     concat({bytes(3, 0), from_text("abc"), bytes(150, 0), random_bytes(50, 2)})});
    for (size_t period : {1, 2, 3, 5, 8, 31, 64, 95, 96, 97, 100, 255, 256, 300, 1000}) {
        cases.push_back({"period " + std::to_string(period), periodic(6000, period, 3)});
    }
    for (uint32_t alphabet : {2, 3}) {
        cases.push_back(
            {"alphabet " + std::to_string(alphabet), random_alphabet(9000, alphabet, alphabet)});
    }
    for (size_t length : {4, 5, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 96, 97, 120}) {
        cases.push_back({"equal runs of " + std::to_string(length),
                         repeated_with_length(length, 12, static_cast<uint32_t>(length))});
    }
    // The same 8 bytes at exactly 4096 and 4097 bytes before a later copy.
    const bytes marker = from_text("M4rk3r!!");
    bytes at_window = random_alphabet(4200, 200, 9);
    std::copy(marker.begin(), marker.end(), at_window.begin() + 10);
    std::copy(marker.begin(), marker.end(), at_window.begin() + 10 + 4096);
    cases.push_back({"copy exactly 4096 back", at_window});
    bytes past_window = random_alphabet(4200, 200, 9);
    std::copy(marker.begin(), marker.end(), past_window.begin() + 10);
    std::copy(marker.begin(), marker.end(), past_window.begin() + 10 + 4097);
    cases.push_back({"copy 4097 back", past_window});
    for (size_t size : {4095, 4096, 4097}) {
        cases.push_back({"text of " + std::to_string(size), english_text(size, 4)});
    }
    cases.push_back({"tiles", tile_graphics(20000, 5)});
    // Zero runs of every length from 1 to 120, each ended by a 1; and the same with two values.
    for (uint8_t second : {1, 0xFF}) {
        bytes runs;
        for (size_t r = 1; runs.size() < 20000; r = r % 120 + 1) {
            runs.insert(runs.end(), r, 0);
            runs.push_back(r % 3 == 0 ? second : 1);
        }
        cases.push_back({"growing runs " + std::to_string(second), runs});
    }
    bytes sparse = random_alphabet(15000, 40, 11);
    for (auto& b : sparse) {
        b = b == 0 ? 1 : 0;  // ones scattered in zeros
    }
    cases.push_back({"sparse ones", sparse});
    cases.push_back({"tile map", tile_map(20000, 6)});
    cases.push_back({"zero runs", zero_runs(20000, 7)});
    // The benchmark's worst cases: every 4-byte string common, none of 8 bytes repeated; zero runs
    // of every length; distinct strings that share one bucket of a hash of the 4-byte string; and
    // the worst input a search over instruction counts found.
    cases.push_back({"de Bruijn", de_bruijn_3_8(20000)});
    cases.push_back({"growing zero runs", growing_zero_runs(20000)});
    cases.push_back({"hash flood", hash_flood(20000)});
    cases.push_back({"small hash flood", hash_flood(5000)});
    cases.push_back({"searched worst", searched_worst(20000)});
    cases.push_back({"full comparisons", full_comparisons(20000)});
    // Matches of 4 bytes nearly everywhere, each with a range of some hundred places in the order.
    cases.push_back({"short words", short_words(20000, 4)});
    cases.push_back({"five byte words", short_words(20000, 5)});
    // Text, then strings that crowd the table: the finder gives up partway through the block.
    bytes text_then_flood = english_text(24000, 5);
    const bytes flood = hash_flood(24000);
    text_then_flood.insert(text_then_flood.end(), flood.begin(), flood.end());
    cases.push_back({"text then hash flood", text_then_flood});
    cases.push_back({"largest de Bruijn", de_bruijn_3_8(MAX_INPUT_SIZE)});
    cases.push_back({"largest hash flood", hash_flood(MAX_INPUT_SIZE)});
    cases.push_back({"largest text", english_text(MAX_INPUT_SIZE, 8)});
    cases.push_back({"largest two letters", random_alphabet(MAX_INPUT_SIZE, 2, 10)});
    cases.push_back({"largest short words", short_words(MAX_INPUT_SIZE, 4)});
    return cases;
}

// A hard case in the working array (zero bytes, then the data), with search_lz's answer at every
// position from WINDOW_SIZE to the end, or length 0 where it is shorter than MIN_MATCH_LENGTH.
struct exhaustive_answers {
    bytes temp;
    uint32_t end;
    std::vector<lz_t> at;  // at[pos - WINDOW_SIZE]
};

exhaustive_answers answers_for(const bytes& input) {
    exhaustive_answers a{
        bytes(DATA_SIZE, 0), static_cast<uint32_t>(input.size() + WINDOW_SIZE), {}};
    std::copy(input.begin(), input.end(), a.temp.begin() + WINDOW_SIZE);
    for (uint32_t pos = WINDOW_SIZE; pos <= a.end; ++pos) {
        const lz_t lz =
            search_lz(static_cast<int32_t>(pos), a.temp.data(), static_cast<int32_t>(a.end));
        a.at.push_back(lz.length < MIN_MATCH_LENGTH ? lz_t{} : lz);
    }
    return a;
}

const std::vector<hard_case>& all_hard_cases() {
    static const std::vector<hard_case> cases = hard_cases();
    return cases;
}

// The hard cases small enough for a search_lz at each position (the whole-block comparison covers
// the largest ones), by their index in hard_cases().
std::vector<size_t> answered_cases() {
    std::vector<size_t> out;
    const auto& cases = all_hard_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].input.size() <= 20000) {
            out.push_back(i);
        }
    }
    return out;
}

// "equal runs of 16" -> "EqualRunsOf16": a test name.
std::string case_name(size_t index) {
    const std::string& words = all_hard_cases()[index].name;
    std::string name;
    bool upper = true;
    for (const char ch : words) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// One hard case a test, so that each test process searches exhaustively over its own case only.
class FastFinder : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        c_ = &all_hard_cases()[GetParam()];
        want_ = answers_for(c_->input);
    }
    const hard_case* c_ = nullptr;
    exhaustive_answers want_;
};

// A block whose strings crowd the table of strings is left to the other finder from the start;
// only the cases made to crowd it may be.
bool declined(exact_matchfinder& mf, const hard_case& c) {
    // The table takes the positions ahead of the searches; here all of them at once.
    exact_detail::extend_table(mf, mf.table_stop);
    if (mf.spent) {
        EXPECT_NE(c.name.find("hash flood"), std::string::npos) << c.name << " declined";
    }
    return mf.spent;
}

// What the parse needs of the finder: search_lz's answer wherever it is 4 bytes or longer.
TEST_P(FastFinder, AgreesWithExhaustiveSearchAtEveryPosition) {
    const hard_case& c = *c_;
    const exhaustive_answers& want_at = want_;
    {
        const uint32_t end = want_at.end;
        owned_finder owned;
        exact_matchfinder* mf = owned.mf.get();
        exact_matchfinder_init(*mf, want_at.temp.data(), end);
        if (declined(*mf, c)) {
            return;
        }
        // Every position searched, more than a parse searches: no budget that would stop it.
        mf->work_rate = mf->early_rate = 0xFFFF;
        for (uint32_t pos = WINDOW_SIZE; pos <= end; ++pos) {
            const lz_t want = want_at.at[pos - WINDOW_SIZE];
            const lz_t got = exact_matchfinder_find(*mf, pos);
            ASSERT_FALSE(mf->spent) << c.name << " at " << pos - WINDOW_SIZE;
            ASSERT_EQ(got.length, want.length) << c.name << " at " << pos - WINDOW_SIZE;
            if (want.length > 0) {
                ASSERT_EQ(got.offset, want.offset) << c.name << " at " << pos - WINDOW_SIZE;
            }
        }
    }
}

// The skip's contract: from pos, the first position below stop that has a match of
// MIN_MATCH_LENGTH or more, or stop if there is none; from every position, to the end of the
// matches and to a stop a few bytes on.
TEST_P(FastFinder, SkipStopsAtFirstPositionWithMatch) {
    const hard_case& c = *c_;
    const exhaustive_answers& want_at = want_;
    if (want_at.end >= WINDOW_SIZE + MIN_MATCH_LENGTH) {
        owned_finder owned;
        exact_matchfinder* mf = owned.mf.get();
        exact_matchfinder_init(*mf, want_at.temp.data(), want_at.end);
        if (declined(*mf, c)) {
            return;
        }
        const uint32_t last = want_at.end - MIN_MATCH_LENGTH + 1;
        uint32_t first_match = last;  // from pos on
        for (uint32_t pos = last; pos-- > WINDOW_SIZE;) {
            if (want_at.at[pos - WINDOW_SIZE].length > 0) {
                first_match = pos;
            }
            ASSERT_EQ(exact_matchfinder_skip(*mf, pos, last), first_match)
                << c.name << " from " << pos - WINDOW_SIZE;
            const uint32_t stop = std::min(last, pos + 3);
            ASSERT_EQ(exact_matchfinder_skip(*mf, pos, stop), std::min(first_match, stop))
                << c.name << " from " << pos - WINDOW_SIZE << " to " << stop - WINDOW_SIZE;
        }
    }
}

// The cut that spares walks and look-ahead searches: it may say "maybe" anywhere, but never "no"
// below the length of the true match.
TEST_P(FastFinder, MayExceedNeverDeniesLongerMatch) {
    const hard_case& c = *c_;
    const exhaustive_answers& want_at = want_;
    {
        owned_finder owned;
        exact_matchfinder* mf = owned.mf.get();
        exact_matchfinder_init(*mf, want_at.temp.data(), want_at.end);
        if (declined(*mf, c)) {
            return;
        }
        for (uint32_t pos = WINDOW_SIZE; pos < want_at.end; ++pos) {
            const uint32_t want = want_at.at[pos - WINDOW_SIZE].length;
            for (uint32_t length = MIN_MATCH_LENGTH; length < want; ++length) {
                ASSERT_TRUE(exact_matchfinder_may_exceed(*mf, pos, length))
                    << c.name << " at " << pos - WINDOW_SIZE << ", length " << length;
            }
        }
    }
}

// The finder whose cost does not depend on the data, from the start of the data and from its
// middle on (as where the walks' budget runs out): every length, and the offset of every match,
// asked for in increasing order as the parse asks.
TEST_P(FastFinder, RankFinderAgreesWithExhaustiveSearch) {
    const hard_case& c = *c_;
    const exhaustive_answers& want_at = want_;
    const uint32_t end = want_at.end;
    if (end == WINDOW_SIZE) {
        return;  // no data: the parse never asks
    }
    auto mf = std::make_unique<rank_matchfinder>();
    for (const uint32_t from : {WINDOW_SIZE, WINDOW_SIZE + (end - WINDOW_SIZE) / 2}) {
        rank_matchfinder_init(*mf, want_at.temp.data(), from, end);
        std::vector<uint16_t> at;
        for (uint32_t pos = from; pos < end; ++pos) {
            const lz_t want = want_at.at[pos - WINDOW_SIZE];
            // The look-ahead's test never says that a match cannot be as long as it is.
            ASSERT_TRUE(want.length == 0 || rank_matchfinder_may_exceed(*mf, pos, want.length - 1u))
                << c.name << " from " << from - WINDOW_SIZE << " at " << pos - WINDOW_SIZE;
            ASSERT_EQ(rank_matchfinder_length(*mf, pos), want.length)
                << c.name << " from " << from - WINDOW_SIZE << " at " << pos - WINDOW_SIZE;
            if (want.length > 0) {
                at.push_back(static_cast<uint16_t>(pos));
            }
        }
        std::vector<uint16_t> offsets(at.size());
        rank_matchfinder_offsets(*mf, at.data(), static_cast<uint32_t>(at.size()), offsets.data());
        for (size_t m = 0; m < at.size(); ++m) {
            ASSERT_EQ(offsets[m], want_at.at[at[m] - WINDOW_SIZE].offset)
                << c.name << " from " << from - WINDOW_SIZE << " at " << at[m] - WINDOW_SIZE;
        }
    }
}

#ifdef VORLANE_SSE2
// The offsets' leaf scan, 8 places at once, against one place at a time: every range inside a
// group, starts below, inside and above the group's positions (wrapping round in 16 bits), and
// positions up to the largest a block's order holds.
TEST(RankFinder, LeafScanByVectorAgreesWithOneByOne) {
    std::vector<uint16_t> order(DATA_SIZE);
    for (uint32_t i = 0; i < DATA_SIZE; ++i) {
        order[i] = static_cast<uint16_t>(i * 40503u);  // odd: every position once
    }
    const bytes noise = random_bytes(64, 5);
    for (uint32_t group : {0u, 1u, 700u, 4095u, DATA_SIZE / 8 - 1}) {
        const uint16_t* g = order.data() + 8 * group;
        std::vector<uint32_t> starts = {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
        for (uint32_t k = 0; k < 8; ++k) {
            starts.insert(starts.end(), {g[k], g[k] + 1u, g[k] > 0 ? g[k] - 1u : 0u});
        }
        for (const uint32_t start : starts) {
            if (start > 0xFFFF) {
                continue;  // a window starts at a position
            }
            const uint32_t held = start + noise[group % 64] % (0x10000 - start);
            for (const uint32_t best : {uint32_t{rank_detail::NO_POSITION}, start, held}) {
                for (uint32_t a = 8 * group; a < 8 * group + 8; ++a) {
                    for (uint32_t b = a; b < 8 * group + 8; ++b) {
                        ASSERT_EQ(
                            rank_detail::least_held_by_vector(order.data(), a, b, start, best),
                            rank_detail::least_held_one_by_one(order.data(), a, b, start, best))
                            << "places " << a << ".." << b << " from " << start << ", best "
                            << best;
                    }
                }
            }
        }
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(HardCases, FastFinder, ::testing::ValuesIn(answered_cases()),
                         [](const auto& info) { return case_name(info.param); });

// The inputs kept as files beside the benchmark: inputs climbed by searches for slow ones.
std::vector<hard_case> file_cases() {
    std::vector<hard_case> cases;
    for (const char* name :
         {"climbed_binary_runs.bin", "climbed_then_flood.bin", "climbed_then_flood_searched.bin",
          "climbed_then_period.bin", "climbed_then_ruler.bin", "climbed_then_words.bin"}) {
        const std::string path = std::string(VORLANE_BENCH_INPUTS) + "/" + name;
        bytes data(MAX_INPUT_SIZE + 1);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr) << path;
        if (f) {
            data.resize(std::fread(data.data(), 1, data.size(), f));
            std::fclose(f);
            EXPECT_EQ(data.size(), MAX_INPUT_SIZE) << path;
            cases.push_back({name, data});
        }
    }
    return cases;
}

// The walks' budget decides only which finder makes which part of a block, never its bytes: none
// (the whole block by the order of suffixes), a few entries, some thousands, and the block's own.
TEST(FastCompress, SameBlocksWhateverTheBudget) {
    std::vector<hard_case> cases = all_hard_cases();
    for (auto& c : file_cases()) {
        cases.push_back(std::move(c));
    }
    const std::unique_ptr<compress_workspace, void (*)(compress_workspace*)> ws(
        compress_workspace_create(), compress_workspace_destroy);
    ASSERT_NE(ws, nullptr);
    for (const auto& c : cases) {
        const std::string want = to_hex(make_block_reference(c.input));
        for (const uint32_t budget : {0u, 1u, 100u, 5000u, 0xFFFFFFFFu}) {
            bytes out(DATA_SIZE);
            out.resize(
                compress_with_budget(*ws, c.input.data(), out.data(), c.input.size(), budget));
            ASSERT_EQ(to_hex(out), want) << c.name << ", budget " << budget;
        }
    }
}

// What the bound on the worst case rests on: whatever the data, the searches never take more
// than their allowance (units for the positions so far, plus the start) by more than one step of
// a walk; where they would, the finder says it is spent and stops.
TEST(FastFinderBudget, SearchesStayWithinTheirAllowance) {
    std::vector<hard_case> cases = all_hard_cases();
    for (auto& c : file_cases()) {
        cases.push_back(std::move(c));
    }
    bytes temp(DATA_SIZE);
    for (const auto& c : cases) {
        fill_working_array(temp.data(), c.input.data(), c.input.size());
        const auto end = static_cast<uint32_t>(WINDOW_SIZE + c.input.size());
        owned_finder owned;
        exact_matchfinder& mf = *owned.mf;
        exact_matchfinder_init(mf, temp.data(), end);
        // Every position searched: more searches than a parse makes, on the same allowance.
        for (uint32_t pos = WINDOW_SIZE; pos < end && !mf.spent; ++pos) {
            exact_matchfinder_find(mf, pos);
            using namespace exact_detail;
            const uint32_t x = pos - WINDOW_SIZE;
            const uint32_t early = std::min(x, EARLY_POSITIONS);
            const uint32_t allowed =
                EARLY_WORK_PER_POSITION * early + WORK_PER_POSITION * (x - early) + WORK_START;
            // One step: a search's units, a chain entry and a comparison of the longest match.
            const uint32_t step = exact_detail::SEARCH_UNITS + exact_detail::WALK_UNITS + 1 +
                                  MAX_MATCH_LENGTH / 8 + 1;
            ASSERT_LE(mf.work, allowed + step) << c.name << " at " << pos - WINDOW_SIZE;
        }
    }
}

// One walk cannot overrun the allowance either: here every entry of a long chain passes the cheap
// checks and is compared in full (the copies differ from the searched string only at a byte that
// no check looks at), and the search is started with room for a few of them.
TEST(FastFinderBudget, OneWalkStopsAtTheAllowance) {
    bytes searched(48);
    for (size_t k = 0; k < searched.size(); ++k) {
        searched[k] = k % 2 == 0 ? 'a' : 'b';
    }
    searched[10] = 'c';
    searched[41] = 'q';
    bytes data(searched.begin(), searched.begin() + 40);  // its oldest copy, 40 bytes long
    data.push_back('d');
    for (int k = 0; k < 1900; ++k) {  // then copies that agree with it up to byte 10
        data.push_back('a');
        data.push_back('b');
    }
    const auto pos = static_cast<uint32_t>(WINDOW_SIZE + data.size());
    data.insert(data.end(), searched.begin(), searched.end());
    bytes temp(DATA_SIZE);
    fill_working_array(temp.data(), data.data(), data.size());
    for (const bool limited : {false, true}) {
        owned_finder owned;
        exact_matchfinder& mf = *owned.mf;
        exact_matchfinder_init(mf, temp.data(), static_cast<uint32_t>(WINDOW_SIZE + data.size()));
        mf.work_rate = mf.early_rate = 0xFFFF;
        const uint32_t before = mf.work;
        if (limited) {
            mf.work_limit = before + 100;
        }
        const lz_t got = exact_matchfinder_find(mf, pos);
        if (!limited) {
            // The walk it makes: through all the copies.
            ASSERT_FALSE(mf.spent);
            ASSERT_EQ(got.length, 40);
            ASSERT_GT(mf.work - before, 3000u);
        } else {
            ASSERT_TRUE(mf.spent);
            ASSERT_LE(mf.work, before + 100 + 1 + MAX_MATCH_LENGTH / 8 + 1);
        }
    }
}

TEST(FastCompress, SameBlocksAsReferenceOnHardInputs) {
    for (const auto& c : all_hard_cases()) {
        const bytes fast = make_block(c.input);
        ASSERT_EQ(to_hex(fast), to_hex(make_block_reference(c.input))) << c.name;
        ASSERT_EQ(expand_block(fast), c.input) << c.name;
    }
}

// One workspace for blocks of every kind in turn, as the scan uses it: what a block leaves in the
// tables (strings entered in the table, the sort's buckets, the 8-byte chains) never shows in the
// next one. The texts are of one size, so that their strings meet in the same slots.
TEST(FastCompress, ReusedWorkspaceGivesEachBlockAsFresh) {
    const std::unique_ptr<compress_workspace, void (*)(compress_workspace*)> ws(
        compress_workspace_create(), compress_workspace_destroy);
    ASSERT_NE(ws, nullptr);
    const std::vector<std::pair<std::string, bytes>> blocks = {
        {"text", english_text(3000, 1)},
        {"other text", english_text(3000, 7)},
        {"hash flood", hash_flood(20000)},
        {"40 bytes", english_text(40, 2)},
        {"two letters", random_alphabet(9000, 2, 3)},
        {"de Bruijn", de_bruijn_3_8(12000)},
        {"empty", {}},
        {"small hash flood", hash_flood(600)},
        {"tiles", tile_graphics(5000, 4)},
        {"text again", english_text(3000, 1)},
        {"hash flood again", hash_flood(20000)},
    };
    for (const auto& [name, input] : blocks) {
        bytes out(DATA_SIZE);
        out.resize(compress_with(*ws, input.data(), out.data(), input.size()));
        ASSERT_EQ(to_hex(out), to_hex(make_block(input))) << name;
    }
}

TEST(FastCompress, SameBlocksAsReferenceOnSeededSweep) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        const size_t size = (seed * 7919u) % 12000 + 1;
        bytes input;
        switch (seed % 6) {
            case 0:
                input = random_alphabet(size, 2 + seed % 5, seed);
                break;
            case 1:
                input = english_text(size, seed);
                break;
            case 2:
                input = tile_graphics(size, seed);
                break;
            case 3:
                input = tile_map(size, seed);
                break;
            case 4:
                input = zero_runs(size, seed);
                break;
            default:
                input = periodic(size, 1 + seed * 13 % 400, seed);
                break;
        }
        ASSERT_EQ(to_hex(make_block(input)), to_hex(make_block_reference(input)))
            << "seed " << seed << " size " << size;
    }
}

}  // namespace

// The suffix sort against a plain sort of the suffixes, over strings made to reach every path of
// induced sorting: no LMS position, names all distinct, names all equal, many levels down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "suffix_sort.h"
#include "test_data.h"

using namespace vorlane;

namespace {

struct sort_case {
    std::string name;
    bytes text;
};

// The order by comparing suffixes (a suffix that starts a longer one first).
std::vector<uint16_t> plain_order(const bytes& s) {
    std::vector<uint16_t> order(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        order[i] = static_cast<uint16_t>(i);
    }
    std::sort(order.begin(), order.end(), [&](uint16_t a, uint16_t b) {
        const size_t la = s.size() - a, lb = s.size() - b;
        const int c = std::memcmp(s.data() + a, s.data() + b, std::min(la, lb));
        return c != 0 ? c < 0 : la < lb;
    });
    return order;
}

std::vector<uint16_t> sorted(const bytes& s) {
    auto room = std::make_unique<suffix_sort_room>();
    std::vector<uint16_t> order(s.size() + 1, 0xBEEF);  // one past: must stay untouched
    std::vector<uint16_t> place(s.size() + 1, 0xBEEF);
    sort_suffixes(s.data(), static_cast<uint32_t>(s.size()), order.data(), place.data(), *room);
    EXPECT_EQ(order.back(), 0xBEEF);
    EXPECT_EQ(place.back(), 0xBEEF);
    order.pop_back();
    for (size_t k = 0; k < order.size(); ++k) {
        if (order[k] >= s.size() || place[order[k]] != k) {
            ADD_FAILURE() << "place of " << order[k] << " is not " << k;
            break;
        }
    }
    return order;
}

bytes pattern(size_t size, const std::string& unit) {
    bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    }
    return out;
}

// Runs of growing length: "ab", "abb", "abbb", ...
bytes growing_runs(size_t size) {
    bytes out;
    for (size_t run = 1; out.size() < size; ++run) {
        out.push_back('a');
        out.insert(out.end(), run, 'b');
    }
    out.resize(size);
    return out;
}

// "abacabad...": byte i is 'a' + the trailing zero bits of i + 1, the same form again every level
// down, each half as long.
bytes ruler(size_t size) {
    bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        uint8_t z = 0;
        while (((i + 1) >> z & 1) == 0) {
            ++z;
        }
        out[i] = static_cast<uint8_t>('a' + z);
    }
    return out;
}

// 'a' at every other byte, random bytes above it between: LMS positions as dense as they get.
bytes a_random(size_t size, uint32_t seed) {
    bytes out = random_bytes(size, seed);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(i % 2 == 0 ? 'a' : 'b' + out[i] % (256 - 'b'));
    }
    return out;
}

// 255 down to 0: no LMS position at all.
bytes falling_bytes() {
    bytes out(256);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(255 - i);
    }
    return out;
}

std::vector<sort_case> sort_cases() {
    std::vector<sort_case> cases = {
        {"empty", {}},
        {"one byte", {7}},
        {"two equal", {7, 7}},
        {"two rising", {1, 2}},
        {"two falling", {2, 1}},
        {"valley", {3, 1, 3}},
        {"largest byte around", {255, 0, 255, 255, 0, 255}},
        {"all 255", bytes(300, 255)},
        {"all zero", bytes(1000, 0)},
        {"falling", falling_bytes()},
        {"ab", pattern(999, "ab")},
        {"ba", pattern(1000, "ba")},
        {"aab", pattern(3001, "aab")},
        {"abcabd", pattern(2000, "abcabd")},
        {"growing runs", growing_runs(5000)},
        {"two letters", random_alphabet(4000, 2, 1)},
        {"text", english_text(5000, 2)},
        {"de Bruijn", de_bruijn_3_8(6561)},
        {"zeros then data", concat({bytes(4096, 0), english_text(2000, 3)})},
    };
    for (uint32_t alphabet = 1; alphabet <= 256; ++alphabet) {
        cases.push_back({"alphabet " + std::to_string(alphabet),
                         random_alphabet(300 + alphabet * 7, alphabet, alphabet)});
    }
    // The largest strings the finder sorts, of several kinds.
    for (const auto& input : benchmark_corpus()) {
        cases.push_back({"4096 zeros then " + input.name,
                         concat({bytes(DATA_SIZE - input.data.size(), 0), input.data})});
    }
    cases.push_back({"65536 random", random_bytes(DATA_SIZE, 4)});
    cases.push_back({"65536 ab", pattern(DATA_SIZE, "ab")});
    cases.push_back({"65536 growing runs", growing_runs(DATA_SIZE)});
    cases.push_back({"65536 ruler", ruler(DATA_SIZE)});
    cases.push_back({"65536 a and random", a_random(DATA_SIZE, 5)});
    // Seeded strings of random length and alphabet, with runs and repeats mixed in.
    std::mt19937 rng(12345);
    for (int c = 0; c < 300; ++c) {
        const uint32_t size = rng() % 3000 + 1;
        const uint32_t alphabet = rng() % 8 == 0 ? rng() % 256 + 1 : rng() % 4 + 1;
        bytes s = random_alphabet(size, alphabet, rng());
        if (c % 3 == 0) {  // repeat a random piece over the second half
            const size_t piece = rng() % 20 + 1;
            for (size_t i = size / 2; i < size; ++i) {
                s[i] = s[i % piece];
            }
        }
        cases.push_back({"seeded " + std::to_string(c), s});
    }
    return cases;
}

TEST(SuffixSort, MatchesPlainSort) {
    for (const sort_case& c : sort_cases()) {
        // All zeros compare slowly by hand: their order is known.
        std::vector<uint16_t> expected;
        if (c.name == "4096 zeros then zeros") {
            for (size_t i = c.text.size(); i-- > 0;) {
                expected.push_back(static_cast<uint16_t>(i));
            }
        } else {
            expected = plain_order(c.text);
        }
        EXPECT_EQ(sorted(c.text), expected) << c.name;
    }
}

}  // namespace

// Sorts the suffixes of one 65,536-byte string once, for instruction counts under callgrind,
// which counts only the call made through measured():
//
//   valgrind --tool=callgrind --toggle-collect='*measured*' suffix_sort_once KIND
//
// KIND is a benchmark input (4,096 zero bytes, then its 61,440: what the second finder sorts) or
// one of the strings made against the sort itself (all 65,536 bytes):
//   alternating  "ab" repeated: every other position starts a substring to name (n/2 of them)
//   aab          "aab" repeated: a reduced string of n/3 equal names, sorted again and again
//   abc_runs     "aba" then "abba", "abbba", ... runs growing: substrings of every length
//   bytes        0..255 repeated
//   de_bruijn    a binary de Bruijn sequence of order 16: every 16 bits once
//   random_2     random bytes of 2 letters without a run of 2 (ab, ba steps): n1 near n/2
//   ruler        "abacabadabacabae...": byte i is 'a' + the trailing zero bits of i + 1, so that
//                every level down has half as many symbols as the one above, and the same form
//   a_random     'a' at every other byte, random bytes above it between: n/2 LMS positions, and
//                one level down a random string half as long
//   random_256   random bytes of every value
// With `--check`, it compares the order with a plain sort of the suffixes instead.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "suffix_sort.h"
#include "test_data.h"

using namespace vorlane;

// The one call that is counted; not inlined, so that callgrind sees it.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void measured(const uint8_t* text, uint32_t n, uint16_t* order, uint16_t* place,
              suffix_sort_room& room) {
    sort_suffixes(text, n, order, place, room);
}

namespace {

bytes sort_input(const std::string& kind) {
    const size_t n = DATA_SIZE;
    bytes s(n);
    if (kind == "alternating") {
        for (size_t i = 0; i < n; ++i) {
            s[i] = static_cast<uint8_t>('a' + i % 2);
        }
    } else if (kind == "aab") {
        for (size_t i = 0; i < n; ++i) {
            s[i] = static_cast<uint8_t>(i % 3 == 2 ? 'b' : 'a');
        }
    } else if (kind == "abc_runs") {
        size_t i = 0;
        for (size_t run = 1; i < n; ++run) {
            for (size_t r = 0; r <= run && i < n; ++r) {
                s[i++] = static_cast<uint8_t>(r == 0 ? 'a' : 'b');
            }
        }
    } else if (kind == "bytes") {
        for (size_t i = 0; i < n; ++i) {
            s[i] = static_cast<uint8_t>(i);
        }
    } else if (kind == "de_bruijn") {
        const std::vector<int> d = de_bruijn(2, 16);
        for (size_t i = 0; i < n; ++i) {
            s[i] = static_cast<uint8_t>('0' + d[i]);
        }
    } else if (kind == "random_2") {
        const bytes r = random_alphabet(n / 2, 2, 7);
        for (size_t i = 0; i < n / 2; ++i) {
            s[2 * i] = static_cast<uint8_t>(r[i] ? 'a' : 'b');
            s[2 * i + 1] = static_cast<uint8_t>(r[i] ? 'b' : 'a');
        }
    } else if (kind == "ruler") {
        for (size_t i = 0; i < n; ++i) {
            size_t z = 0;
            while (((i + 1) >> z & 1) == 0) {
                ++z;
            }
            s[i] = static_cast<uint8_t>('a' + z);
        }
    } else if (kind == "a_random") {
        const bytes r = random_bytes(n, 9);
        for (size_t i = 0; i < n; ++i) {
            s[i] = static_cast<uint8_t>(i % 2 == 0 ? 'a' : 'b' + r[i] % (256 - 'b'));
        }
    } else if (kind == "random_256") {
        s = random_bytes(n, 8);
    } else {
        for (const auto& input : benchmark_corpus()) {
            if (input.name == kind) {
                s.assign(DATA_SIZE - input.data.size(), 0);
                s.insert(s.end(), input.data.begin(), input.data.end());
                return s;
            }
        }
        s.clear();
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: suffix_sort_once KIND [--check]\n");
        return 2;
    }
    const bytes text = sort_input(argv[1]);
    if (text.empty()) {
        std::fprintf(stderr, "no input named %s\n", argv[1]);
        return 2;
    }
    const auto n = static_cast<uint32_t>(text.size());
    auto room = std::make_unique<suffix_sort_room>();
    std::vector<uint16_t> order(n), places(n);
    measured(text.data(), n, order.data(), places.data(), *room);
    if (argc > 2 && std::strcmp(argv[2], "--check") == 0) {
        // In order when each neighbour pair is: by its first byte, then by the places of the
        // suffixes one byte on (the end's place below every other).
        std::vector<int32_t> place(n + 1, -1);
        bool ok = true;
        for (uint32_t k = 0; k < n; ++k) {
            ok = ok && order[k] < n && place[order[k]] < 0;
            place[order[k]] = static_cast<int32_t>(k);
        }
        place[n] = -1;
        for (uint32_t k = 1; ok && k < n; ++k) {
            const uint32_t a = order[k - 1], b = order[k];
            ok = text[a] < text[b] || (text[a] == text[b] && place[a + 1] < place[b + 1]);
        }
        if (!ok) {
            std::printf("%s: wrong order\n", argv[1]);
            return 1;
        }
    }
    std::printf("%s: %u suffixes sorted\n", argv[1], n);
    return 0;
}

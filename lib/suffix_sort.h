// The suffix array by induced sorting (SA-IS), for the exact compressor's second finder: its cost
// is a fixed number of passes over the string and over strings at most half as long, whatever the
// bytes, which is what lets that finder's cost not depend on the data.
//
// Each position is S (its suffix is smaller than the next one's) or L; the end of the string
// counts as a symbol below every other, so the last position is L. An LMS position is an S one
// after an L one; the LMS substrings run from one LMS position to the next, both included. A
// level sorts them by inducing (an L pass forwards over the order, an S pass backwards), names
// them, sorts the string of names (at most half as long: LMS positions are two apart at least)
// one level down, and induces the whole order from their order with two more passes.
//
// The passes keep no table of types: an entry of the order is a position p whose predecessor is
// still to be induced by the pass at hand, or ~p (negative) when it is not, decided from the
// symbols when p is written. The symbol before the string (t[-1]) is the largest one, which
// makes position 0 come out as "nothing to induce" in both passes: an S position never holds
// the largest symbol (the positions after it would all be S up to the end, which is L).
//
// Cost (instructions counted by callgrind, x86-64, GCC -O3): per level, one scan of the string,
// four passes over its order, and a fixed number of steps per LMS position. The bytes' level
// costs at most about 80 per byte (when every other position is LMS: scan 13, the substrings
// sorted and named 38, the whole order induced 28), a level below about 83 per symbol (its bucket
// tables are as long as its alphabet) on at most half as many symbols as the level above: under
// 80 + 83 per byte in all, 162 measured at worst ("abacabad...", every level down of the same
// form). The benchmark inputs (4,096 zero bytes, then the block) cost 25 to about 105 per byte
// (bench/suffix_sort_once).
#ifndef VORLANE_SUFFIX_SORT_H
#define VORLANE_SUFFIX_SORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"

namespace vorlane {

namespace suffix_detail {

// An entry of the order not written yet: below every position and every ~position, so both
// passes skip it.
constexpr int32_t EMPTY = INT32_MIN;

// f(i) for i from 0 up to n - 1, and from n - 1 down to 0: four a round, since the passes'
// bodies are short and the loop's own steps would be a good part of them.
template <class F>
inline void each_up(size_t n, F&& f) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        f(i);
        f(i + 1);
        f(i + 2);
        f(i + 3);
    }
    for (; i < n; ++i) {
        f(i);
    }
}

template <class F>
inline void each_down(size_t n, F&& f) {
    size_t i = n;
    for (; i >= 4; i -= 4) {
        f(i - 1);
        f(i - 2);
        f(i - 3);
        f(i - 4);
    }
    for (; i > 0; --i) {
        f(i - 1);
    }
}

// Fills stay loops of wide stores: a fill of one repeated byte becomes a library call that some
// machines run a byte at a time (rep stosb), four steps per entry. INT32_MIN is no such byte,
// and find_lms's `zero` is a 0 that the compiler cannot see.
inline void fill_empty(int32_t* sa, uint32_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        for (size_t j = 0; j < 16; ++j) {
            sa[i + j] = EMPTY;
        }
    }
    for (; i < count; ++i) {
        sa[i] = EMPTY;
    }
}

// Each bucket's start and end (one past) in the order, from the symbols' counts; the ends also
// into `end_too` unless it is null.
template <class bucket>
void bucket_edges(const bucket* count, bucket* start, bucket* end, bucket* end_too, uint32_t k) {
    uint32_t sum = 0;
    if (end_too) {
        each_up(k, [&](size_t c) {
            start[c] = static_cast<bucket>(sum);
            sum += count[c];
            end[c] = static_cast<bucket>(sum);
            end_too[c] = static_cast<bucket>(sum);
        });
    } else {
        each_up(k, [&](size_t c) {
            start[c] = static_cast<bucket>(sum);
            sum += count[c];
            end[c] = static_cast<bucket>(sum);
        });
    }
}

// Where the levels below keep their tables, after this level's.
struct level_room {
    uint16_t* lms;  // this level's LMS positions in string order, one more entry, then below
    // Per LMS position / 2: its number in `lms`; from NAMES on, per number: its name (shared).
    uint16_t* index;
    uint16_t* count;  // the next level's symbol counts and LMS bucket starts, then below
    uint16_t* lms_start;
    uint16_t* start;  // the next levels' bucket edges during a pass (shared)
    uint16_t* end;
};

// The L pass: from every entry p, the L position p - 1 goes to the front of its bucket; the
// last position first (induced by the end). With `erase` (sorting the LMS substrings), the
// entries it has used are cleared, so that the S pass finds only what it still needs.
template <bool erase, class symbol, class bucket>
void induce_l(const symbol* t, int32_t* sa, uint32_t n, bucket* edge) {
    const symbol* t1 = t - 1;  // t1[p]: the symbol before p; t1[p - 1], the one before that
    const symbol last = t[n - 1];
    const auto end = static_cast<int32_t>(n - 1);
    sa[edge[last]++] = t1[n - 1] < last ? ~end : end;
    each_up(n, [&](size_t i) {
        const int32_t v = sa[i];
        if (v > 0) {
            if (erase) {
                sa[i] = 0;
            }
            const size_t p = static_cast<uint32_t>(v);
            const symbol c = t1[p];
            sa[edge[c]++] = t1[p - 1] < c ? -v : v - 1;
        }
    });
}

inline uint64_t load_64(const void* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// Eight bytes, the first lowest (one load where the machine is little-endian).
inline uint64_t load_le_64(const uint8_t* p) {
    uint64_t x = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        x |= uint64_t{p[i]} << (8 * i);
    }
    return x;
}

// Whether the LMS substrings at a and b, of `length` symbols each (3 at least: LMS positions
// are two apart), are equal, by words of 8 bytes; the bytes have 8 readable ones after them.
inline bool same_substring(const uint8_t* a, const uint8_t* b, uint32_t length) {
    if (length <= 8) {
        static constexpr uint64_t first_bytes[9] = {0,
                                                    0xff,
                                                    0xffff,
                                                    0xffffff,
                                                    0xffffffff,
                                                    0xffffffffff,
                                                    0xffffffffffff,
                                                    0xffffffffffffff,
                                                    0xffffffffffffffff};
        return ((load_le_64(a) ^ load_le_64(b)) & first_bytes[length]) == 0;
    }
    for (uint32_t i = 0; i + 8 < length; i += 8) {
        if (load_64(a + i) != load_64(b + i)) {
            return false;
        }
    }
    return load_64(a + length - 8) == load_64(b + length - 8);
}

inline bool same_substring(const int32_t* a, const int32_t* b, uint32_t length) {
    if (load_64(a) != load_64(b)) {
        return false;
    }
    for (uint32_t i = 2; i + 2 < length; i += 2) {
        if (load_64(a + i) != load_64(b + i)) {
            return false;
        }
    }
    return load_64(a + length - 2) == load_64(b + length - 2);
}

// The phases below stay functions of their own: one function of them all keeps too many values
// for the registers, and its loops would load and store them on every entry.
#if defined(__GNUC__) || defined(__clang__)
#define VORLANE_SORT_PHASE __attribute__((noinline))
#elif defined(_MSC_VER)
#define VORLANE_SORT_PHASE __declspec(noinline)
#else
#define VORLANE_SORT_PHASE
#endif

// One scan forwards: the counts of the symbols, and the LMS positions into `lms` (with their
// numbers in `index`), which start the runs of equal symbols lower than the runs on both sides.
// Returns how many there are.
template <class symbol, class bucket>
VORLANE_SORT_PHASE uint32_t find_lms(const symbol* t, uint32_t n, uint32_t k, bucket* count,
                                     uint16_t* lms, uint16_t* index) {
    const auto zero = static_cast<bucket>(n >> 20);  // n is at most DATA_SIZE
    each_up(k, [&](size_t c) { count[c] = zero; });
    size_t n1 = 0;
    size_t candidate = 0;  // the start of the last run lower than the one before it, or 0
    symbol prev = t[0];
    ++count[prev];
    each_up(n - 1, [&](size_t i) {
        const symbol c = t[i + 1];
        ++count[c];
        if (c != prev) {
            if (c < prev) {
                candidate = i + 1;
            } else if (candidate != 0) {
                index[candidate >> 1] = static_cast<uint16_t>(n1);
                lms[n1++] = static_cast<uint16_t>(candidate);
                candidate = 0;
            }
            prev = c;
        }
    });
    // The last LMS substring runs into the end: its length, 0 - position, is no other's.
    lms[n1] = 0;
    return static_cast<uint32_t>(n1);
}

// Where the names start in level_room::index: one table, so that the S pass, which keeps many
// values at hand, needs one register for both.
constexpr size_t NAMES = DATA_SIZE / 2;

// The LMS substrings sorted by inducing, and named into index[NAMES + j] for the j-th LMS
// position: equal substrings get equal names, in their order, from the returned first name up to
// n1 - 1. Leaves where each bucket's LMS suffixes start in lms_start.
template <class symbol, class bucket>
VORLANE_SORT_PHASE uint32_t name_lms(const symbol* t, int32_t* sa, uint32_t n, uint32_t k,
                                     const bucket* count, bucket* lms_start, bucket* start,
                                     bucket* end, const uint16_t* lms, uint32_t n1,
                                     uint16_t* index) {
    const symbol* t1 = t - 1;  // as in induce_l
    fill_empty(sa, n);
    bucket_edges(count, start, end, lms_start, k);
    each_up(n1, [&](size_t j) {
        const uint32_t p = lms[j];
        sa[--lms_start[t[p]]] = static_cast<int32_t>(p);
    });
    induce_l<true>(t, sa, n, start);
    // The S pass. The LMS positions it leaves (positive) are the LMS substrings in order, from
    // the last: they are named as the pass goes past them, counting down from n1. Each is
    // compared with the one after it only, when their lengths agree: the symbols compared add
    // up to at most the substrings' lengths, under 2n.
    uint32_t name = n1;
    int32_t next_length = 0;  // no substring's
    uint32_t next = 0;
    each_down(n, [&](size_t i) {
        const int32_t v = sa[i];
        if (v < 0) {
            const size_t p = ~static_cast<uint32_t>(v);
            const symbol c = t1[p];
            sa[--end[c]] = t1[p - 1] > c ? ~v - 1 : v + 1;
        } else if (v > 0) {
            const auto p = static_cast<uint32_t>(v);
            const uint32_t j = index[p >> 1];
            const int32_t length = lms[j + 1] - v;
            if (length != next_length ||
                !same_substring(t + p, t + next, static_cast<uint32_t>(length) + 1)) {
                --name;
                next_length = length;
                next = p;
            }
            index[NAMES + j] = static_cast<uint16_t>(name);
        }
    });
    return name;
}

// The whole order from the LMS suffixes' order (in sa[n - n1 .. n), as their numbers): into
// their buckets' ends, then the L and the S pass.
template <class symbol, class bucket>
VORLANE_SORT_PHASE void induce_all(const symbol* t, int32_t* sa, uint32_t n, uint32_t k,
                                   const bucket* count, bucket* lms_start, bucket* start,
                                   bucket* end, const uint16_t* lms, uint32_t n1, uint16_t* out,
                                   uint16_t* place) {
    const symbol* t1 = t - 1;  // as in induce_l
    // Each goes no higher than it is (the ones after it are above it in the order), so the
    // ones above are read before they are overwritten.
    int32_t* sa1 = sa + n - n1;
    fill_empty(sa, n - n1);
    each_up(n1, [&](size_t i) {
        const int32_t p = lms[sa1[i]];
        sa1[i] = EMPTY;
        sa[lms_start[t[p]]++] = p;
    });
    bucket_edges(count, start, end, static_cast<bucket*>(nullptr), k);
    induce_l<false>(t, sa, n, start);
    if (out) {
        each_down(n, [&](size_t i) {
            const int32_t v = sa[i];
            if (v < 0) {
                const size_t p = ~static_cast<uint32_t>(v);
                out[i] = static_cast<uint16_t>(p);
                place[p] = static_cast<uint16_t>(i);
                const symbol c = t1[p];
                sa[--end[c]] = t1[p - 1] > c ? ~v - 1 : v + 1;
            } else {
                out[i] = static_cast<uint16_t>(v);
                place[v] = static_cast<uint16_t>(i);
            }
        });
    } else {
        each_down(n, [&](size_t i) {
            const int32_t v = sa[i];
            if (v < 0) {
                sa[i] = ~v;
                const size_t p = ~static_cast<uint32_t>(v);
                const symbol c = t1[p];
                sa[--end[c]] = t1[p - 1] > c ? ~v - 1 : v + 1;
            }
        });
    }
}

// The order of the n suffixes of t (symbols below k, t[-1] == k - 1) into sa[0 .. n), or, with
// `out`, into out[0 .. n) and each position's index in it into place[0 .. n) (sa then holds it
// with marks); sa[-1] is free (the level below's t[-1]). `count`, `lms_start`, `start` and `end`
// have room for k entries.
template <class symbol, class bucket>
void sort_level(const symbol* t, int32_t* sa, uint32_t n, uint32_t k, bucket* count,
                bucket* lms_start, bucket* start, bucket* end, level_room room, uint16_t* out,
                uint16_t* place) {
    const uint32_t n1 = find_lms(t, n, k, count, room.lms, room.index);
    if (n1 > 0) {
        const uint32_t first_name =
            name_lms(t, sa, n, k, count, lms_start, start, end, room.lms, n1, room.index);
        // The string of names, from 0, in the positions' order; the order of its suffixes
        // (those of the LMS suffixes), sorted one level down where two names are equal.
        const uint32_t k1 = n1 - first_name;
        int32_t* s1 = sa;
        int32_t* sa1 = sa + n - n1;
        for (uint32_t j = 0; j < n1; ++j) {
            s1[j] = static_cast<int32_t>(room.index[NAMES + j] - first_name);
        }
        if (k1 < n1) {
            sa[-1] = static_cast<int32_t>(k1 - 1);
            level_room below = room;
            below.lms = room.lms + n1 + 1;
            below.count = room.count + k1;
            below.lms_start = room.lms_start + k1;
            sort_level<int32_t, uint16_t>(s1, sa1, n1, k1, room.count, room.lms_start, room.start,
                                          room.end, below, nullptr, nullptr);
        } else {
            each_up(n1, [&](size_t j) { sa1[s1[j]] = static_cast<int32_t>(j); });
        }
    }
    induce_all(t, sa, n, k, count, lms_start, start, end, room.lms, n1, out, place);
}

}  // namespace suffix_detail

// The sort's working memory, for strings of up to DATA_SIZE bytes: the bytes between a guard and
// eight more (for comparing by words), the order after a free entry, the bucket tables of the
// bytes, and the levels' tables below (each level at most half as long as the one above it, so
// their sums stay under DATA_SIZE).
struct suffix_sort_room {
    uint8_t text[1 + DATA_SIZE + 8];
    int32_t order[DATA_SIZE + 1];
    uint32_t count[256];
    uint32_t lms_start[256];
    uint32_t start[256];
    uint32_t end[256];
    uint16_t lms[DATA_SIZE + 32];
    uint16_t index[DATA_SIZE];
    uint16_t level_count[DATA_SIZE];
    uint16_t level_lms_start[DATA_SIZE];
    uint16_t level_start[DATA_SIZE / 2];
    uint16_t level_end[DATA_SIZE / 2];
};

// It shares its place with the second finder's table of agreements (16 x DATA_SIZE bytes).
static_assert(sizeof(suffix_sort_room) <= 16 * DATA_SIZE,
              "the suffix sort's room outgrows its place");

// The starts of the n suffixes of `text` (n at most DATA_SIZE) in the order of their bytes, into
// `order`, and each position's index in it into `place`; a suffix that is the start of a longer
// one comes before it.
inline void sort_suffixes(const uint8_t* text, uint32_t n, uint16_t* order, uint16_t* place,
                          suffix_sort_room& room) {
    if (n == 0) {
        return;
    }
    room.text[0] = 255;
    for (uint32_t i = 0; i < n; ++i) {
        room.text[i + 1] = text[i];
    }
    for (uint32_t i = n + 1; i < n + 9; ++i) {
        room.text[i] = 0;
    }
    int32_t* sa = room.order + 1;
    const suffix_detail::level_room below{room.lms,         room.index,
                                          room.level_count, room.level_lms_start,
                                          room.level_start, room.level_end};
    suffix_detail::sort_level(room.text + 1, sa, n, 256, room.count, room.lms_start, room.start,
                              room.end, below, order, place);
}

}  // namespace vorlane

#endif

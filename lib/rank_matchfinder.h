// The exact compressor's second finder, whose cost does not depend on the data: the same matches
// as the exhaustive search_lz (the longest, up to MAX_MATCH_LENGTH, among the WINDOW_SIZE
// positions before; of equally long ones the earliest), from the order of the block's suffixes.
// The compressor hands it the rest of a block where the searches of exact_matchfinder.h have used
// their allowance.
//
// Why it is built this way:
// - The suffixes of the block and its window are sorted by induced sorting (SA-IS), a fixed
//   number of passes over the block and over strings half as long, whatever its bytes; Kasai's
//   pass gives the agreement of neighbours in that order. For every L, the positions that share
//   their first L bytes with one position lie next to each other in the order, and the agreement
//   of two of them is the smallest agreement of neighbours between them: a range minimum, from a
//   table of minimums over powers of two (capped at 96, one byte each).
// - The longest match at a position p is its agreement with the nearest window position before
//   or after it in that order: the window's positions are kept as bits over the order, where the
//   nearest one on each side takes a fixed number of word operations. The window moves over
//   every position, but a length is found only where the parse asks for one: at most once a
//   literal and twice a match, so that many matches mean fewer questions. Only the places of p's
//   run of places that share 4 bytes can make a match: a nearest member outside it is not asked.
// - Which of the equally long matches is the earliest does not change the parse, only the offset
//   written: the parse takes its decisions on the lengths, and only the matches it writes look
//   for their offset, the earliest position from p - 4096 on within the range of the order that
//   shares the match's length with p. That range is p's run for a 4-byte match, as most are, and
//   otherwise found 8 agreements at a time over their least by runs of 8, 64, 512... places (a
//   word a level up and down each side). The earliest position in it is a range minimum over a
//   tree of positions, filled from the last match to the first: each position put in is the
//   earliest so far, so filling is a fixed number of stores.
// Each step is a fixed number of passes over the block, or a fixed number of operations for a
// position or for a written match; no step walks a list whose length the data chooses.
#ifndef VORLANE_RANK_MATCHFINDER_H
#define VORLANE_RANK_MATCHFINDER_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "format.h"
#include "match_length.h"
#include "suffix_sort.h"

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) || defined(_M_ARM64))
#include <intrin.h>
#define VORLANE_BIT_SCAN_64 1
#endif

// SSE2 is part of every x86-64 machine: the offsets' leaf scans take 8 places at once there.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORLANE_SSE2 1
#endif

namespace vorlane {

namespace rank_detail {

constexpr uint32_t TABLE_LEVELS = 16;  // ranges of 2^0 .. 2^15 neighbours: DATA_SIZE is 2^16
constexpr uint32_t WORDS = DATA_SIZE / 64;
constexpr uint16_t NO_POSITION = 0xFFFF;
// Where each level of the agreements' least over runs of 8^j places starts in
// rank_matchfinder::low (level 0: a copy of agree[0]), each with 16 bytes of room after it.
constexpr uint32_t LOW_LEVELS = 6;
constexpr uint32_t low_at(uint32_t level) {
    return level == 0 ? 0 : low_at(level - 1) + (DATA_SIZE >> (3 * (level - 1))) + 16;
}
constexpr uint32_t LOWS_SIZE = low_at(LOW_LEVELS);
// Both finders' trees over the order: 16 places a node, 3 levels above the leaves (16^4 is
// DATA_SIZE). The offsets' tree keeps its levels in one array, level j at offset_at(j).
constexpr uint32_t TREE_FAN_BITS = 4;
constexpr uint32_t TREE_FAN = 1u << TREE_FAN_BITS;
constexpr uint32_t TREE_LEVELS = 3;
constexpr uint32_t offset_at(uint32_t level) {
    return level == 0 ? 0 : offset_at(level - 1) + (DATA_SIZE >> (TREE_FAN_BITS * level));
}
constexpr uint32_t OFFSET_TREE_SIZE = offset_at(TREE_LEVELS);

// Of a non-zero x, the index of its highest and of its lowest set bit.
inline uint32_t highest_bit(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return 63 - static_cast<uint32_t>(__builtin_clzll(x));
#elif defined(VORLANE_BIT_SCAN_64)
    unsigned long bit;
    _BitScanReverse64(&bit, x);
    return static_cast<uint32_t>(bit);
#else
    uint32_t bit = 0;
    while (x >>= 1) {
        ++bit;
    }
    return bit;
#endif
}

inline uint32_t lowest_bit(uint64_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<uint32_t>(__builtin_ctzll(x));
#elif defined(VORLANE_BIT_SCAN_64)
    unsigned long bit;
    _BitScanForward64(&bit, x);
    return static_cast<uint32_t>(bit);
#else
    uint32_t bit = 0;
    for (; (x & 1) == 0; x >>= 1) {
        ++bit;
    }
    return bit;
#endif
}

}  // namespace rank_detail

// Every table is written by a block before it reads it: nothing keeps from block to block.
struct rank_matchfinder {
    const uint8_t* buf;
    uint32_t first;  // the first position sorted: WINDOW_SIZE before the first one searched,
                     // or FRONT_CUT where that lies in the zero bytes in front
    // Window positions before front_cut are zero bytes in front that are followed by more than
    // MAX_MATCH_LENGTH others: all the same to a match, so they are not sorted (0: none).
    uint32_t front_cut;
    uint32_t end;               // one past the data's last byte
    uint32_t n;                 // end - first
    uint16_t order[DATA_SIZE];  // the positions - first, in order of their bytes
    uint16_t place[DATA_SIZE];  // per position - first: its index in the order
    // The suffix sort's room, free once the order is known: the agreements' table, made after
    // it, takes it.
    union {
        suffix_sort_room sort;
        // agree[0][k]: how many bytes (at most 96) the positions at places k - 1 and k share;
        // agree[j][k]: the smallest of agree[0][k .. k + 2^j - 1].
        uint8_t agree[rank_detail::TABLE_LEVELS][DATA_SIZE];
    };
    uint64_t member[rank_detail::WORDS];               // the window's positions, by place
    uint64_t member_summary[rank_detail::WORDS / 64];  // bit w: member[w] is not 0
    uint64_t member_top;                               // bit s: member_summary[s] is not 0
    // agree[0], then the agreements' least over runs of 8, 64, 512, 4096 and 32768 places (at
    // low_at(j) + b: the least of level j - 1's entries 8b .. 8b + 7), for finding where a range of
    // shared bytes ends a word at a time.
    uint8_t low[rank_detail::LOWS_SIZE];
    // The runs of places that share MIN_MATCH_LENGTH bytes, where most matches' ranges are: per
    // place, where its run starts; per run's start, where it ends.
    uint16_t run_start[DATA_SIZE];
    uint16_t run_end[DATA_SIZE];
    // The offsets' tree over the order, 16 places a node (level j at offset_at(j)): per node, the
    // earliest position held below it (minus first). Its leaves are the order itself.
    uint16_t offset_tree[rank_detail::OFFSET_TREE_SIZE];
    uint16_t offset_halves[DATA_SIZE >> 3];  // the same over nodes of 8 places
    uint8_t length[DATA_SIZE];  // per position - first asked for: its match's length, 0 below 4
    uint32_t window_to;         // the window holds the positions (- first) before this one
    uint32_t asked;             // the position (- first) asked for last
    // The parse's matches: where each starts, where its token is, its offset.
    uint16_t match_pos[MAX_INPUT_SIZE / MIN_MATCH_LENGTH + 1];
    uint16_t match_token[MAX_INPUT_SIZE / MIN_MATCH_LENGTH + 1];
    uint16_t match_offset[MAX_INPUT_SIZE / MIN_MATCH_LENGTH + 1];
};

namespace rank_detail {

// For either finder over the order (this one and nearest_matchfinder.h), which share the order,
// its agreements and their minimums, and differ in the cap and the width of an agreement.

// The order of the n positions from mf.first on (mf.n of them), and each one's place in it.
template <class finder>
inline void sort_positions(finder& mf) {
    sort_suffixes(mf.buf + mf.first, mf.n, mf.order, mf.place, mf.sort);
}

// Agreements of neighbours in the order, capped at `cap`, and their minimums over powers of two.
// Kasai's pass in the order of positions: a position's agreement with its neighbour before is at
// least one less than the one before it had, so the bytes compared add up to 2n.
template <class finder>
inline void find_agreements(finder& mf, uint32_t cap) {
    using value = typename std::remove_reference<decltype(mf.agree[0][0])>::type;
    const uint32_t n = mf.n;
    const uint8_t* text = mf.buf + mf.first;
    mf.agree[0][0] = 0;
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = mf.place[i];
        if (k == 0) {
            h = 0;
            continue;
        }
        const uint32_t j = mf.order[k - 1];
        const uint32_t later = i > j ? i : j;
        h = match_length(text + i, text + j, h, n - later);
        mf.agree[0][k] = static_cast<value>(h < cap ? h : cap);
        h = h > 0 ? h - 1 : 0;
    }
    for (uint32_t j = 1; j < TABLE_LEVELS && (1u << j) <= n; ++j) {
        const value* lower = mf.agree[j - 1];
        const value* lower_half = lower + (size_t{1} << (j - 1));
        value* upper = mf.agree[j];
        const size_t count = n + 1 - (size_t{1} << j);
        const auto least_of = [&](size_t k) {
            const value x = lower[k], y = lower_half[k];
            upper[k] = x < y ? x : y;
        };
        // 64 a round, which the compiler makes a few wide steps: one at a time, the loop's own
        // steps cost about as much as the minimums.
        size_t k = 0;
        for (; k + 64 <= count; k += 64) {
            for (size_t i = 0; i < 64; ++i) {
                least_of(k + i);
            }
        }
        for (; k < count; ++k) {
            least_of(k);
        }
    }
}

// The shared bytes of places a < b, up to the cap.
template <class finder>
inline uint32_t agreement(const finder& mf, uint32_t a, uint32_t b) {
    const uint32_t j = highest_bit(b - a);
    const uint32_t x = mf.agree[j][a + 1];
    const uint32_t y = mf.agree[j][b + 1 - (1u << j)];
    return x < y ? x : y;
}

// The places that share `length` bytes with place r: a range around it, in steps that double
// while they fit, then halve: as many as the range is wide, in bits.
template <class finder>
inline void sharing_range(const finder& mf, uint32_t r, uint32_t length, uint32_t& lo_out,
                          uint32_t& hi_out) {
    const uint32_t n = mf.n;
    uint32_t lo = r, hi = r;
    uint32_t j = 0;
    while (j < TABLE_LEVELS && lo >= (1u << j) && mf.agree[j][lo - (1u << j) + 1] >= length) {
        lo -= 1u << j;
        ++j;
    }
    while (j-- > 0) {
        if (lo >= (1u << j) && mf.agree[j][lo - (1u << j) + 1] >= length) {
            lo -= 1u << j;
        }
    }
    j = 0;
    while (j < TABLE_LEVELS && hi + (1u << j) < n && mf.agree[j][hi + 1] >= length) {
        hi += 1u << j;
        ++j;
    }
    while (j-- > 0) {
        if (hi + (1u << j) < n && mf.agree[j][hi + 1] >= length) {
            hi += 1u << j;
        }
    }
    lo_out = lo;
    hi_out = hi;
}

// Three levels of bits, so that the nearest member either side takes a fixed number of steps
// however far it is: a place's bit, a word's (member_summary), a summary word's (member_top). For
// either finder over the order (this one and nearest_matchfinder.h).
template <class finder>
inline void add_member(finder& mf, uint32_t place) {
    uint64_t& w = mf.member[place >> 6];
    if (w == 0) {
        mf.member_summary[place >> 12] |= uint64_t{1} << ((place >> 6) & 63);
        mf.member_top |= uint64_t{1} << (place >> 12);
    }
    w |= uint64_t{1} << (place & 63);
}

template <class finder>
inline void remove_member(finder& mf, uint32_t place) {
    uint64_t& w = mf.member[place >> 6];
    w &= ~(uint64_t{1} << (place & 63));
    if (w == 0) {
        uint64_t& s = mf.member_summary[place >> 12];
        s &= ~(uint64_t{1} << ((place >> 6) & 63));
        if (s == 0) {
            mf.member_top &= ~(uint64_t{1} << (place >> 12));
        }
    }
}

constexpr uint32_t NONE = 0xFFFFFFFF;
// The zero bytes in front from here on are sorted; each one before it is followed by more than
// MAX_MATCH_LENGTH others.
constexpr uint32_t FRONT_CUT = WINDOW_SIZE - MAX_MATCH_LENGTH - 1;

// The bits of x below bit b, and above it.
inline uint64_t bits_below(uint64_t x, uint32_t b) {
    return x & ((uint64_t{1} << b) - 1);
}

inline uint64_t bits_above(uint64_t x, uint32_t b) {
    return x & ~((uint64_t{2} << b) - 1);
}

// The window's nearest place below `place`, or NONE.
template <class finder>
inline uint32_t member_before(const finder& mf, uint32_t place) {
    uint32_t w = place >> 6;
    const uint64_t below = bits_below(mf.member[w], place & 63);
    if (below != 0) {
        return w << 6 | highest_bit(below);
    }
    uint32_t s = w >> 6;
    uint64_t words = bits_below(mf.member_summary[s], w & 63);
    if (words == 0) {
        const uint64_t tops = bits_below(mf.member_top, s);
        if (tops == 0) {
            return NONE;
        }
        s = highest_bit(tops);
        words = mf.member_summary[s];
    }
    w = s << 6 | highest_bit(words);
    return w << 6 | highest_bit(mf.member[w]);
}

// The window's nearest place above `place`, or NONE.
template <class finder>
inline uint32_t member_after(const finder& mf, uint32_t place) {
    uint32_t w = place >> 6;
    const uint64_t above = bits_above(mf.member[w], place & 63);
    if (above != 0) {
        return w << 6 | lowest_bit(above);
    }
    uint32_t s = w >> 6;
    uint64_t words = bits_above(mf.member_summary[s], w & 63);
    if (words == 0) {
        const uint64_t tops = bits_above(mf.member_top, s);
        if (tops == 0) {
            return NONE;
        }
        s = lowest_bit(tops);
        words = mf.member_summary[s];
    }
    w = s << 6 | lowest_bit(words);
    return w << 6 | lowest_bit(mf.member[w]);
}

// What lies in the nodes above the leaves between two partial leaf nodes, those of places lo
// and hi, combined with `best` by better(v, a, b, best) (the least or the greatest of v[a .. b]
// and best): at most two partial nodes a level, whatever the range.
template <class pick>
inline uint32_t above_leaves(const uint16_t* const* tree, uint32_t lo, uint32_t hi, uint32_t best,
                             pick better) {
    constexpr uint32_t edge = TREE_FAN - 1;
    lo = (lo >> TREE_FAN_BITS) + 1;
    hi = (hi >> TREE_FAN_BITS) - 1;
    for (uint32_t level = 0; lo <= hi; ++level) {
        const uint16_t* v = tree[level];
        if (lo >> TREE_FAN_BITS == hi >> TREE_FAN_BITS || level + 1 == TREE_LEVELS) {
            return better(v, lo, hi, best);
        }
        best = better(v, lo, lo | edge, best);
        best = better(v, hi & ~edge, hi, best);
        lo = (lo >> TREE_FAN_BITS) + 1;
        hi = (hi >> TREE_FAN_BITS) - 1;
    }
    return best;
}

// The least of v[a .. b], and of `best`: a node's few entries, which plain steps take fastest.
inline uint32_t least(const uint16_t* v, uint32_t a, uint32_t b, uint32_t best) {
    for (uint32_t k = a; k <= b; ++k) {
        best = v[k] < best ? v[k] : best;
    }
    return best;
}

// The least of the positions at places a .. b (in one group of 8 places: a / 8 == b / 8) that
// are `start` or later, and of `best` (itself `start` or later): counted from start, the ones
// before it wrap round to above all the others.
inline uint32_t least_held_one_by_one(const uint16_t* order, uint32_t a, uint32_t b, uint32_t start,
                                      uint32_t best) {
    uint32_t least = best - start;
    for (uint32_t k = a; k <= b; ++k) {
        const uint32_t x = order[k] - start;
        least = x < least ? x : least;
    }
    return least + start;
}

#ifdef VORLANE_SSE2
// The same over the whole group at once. Counted from start in 16 bits, the order holds: a
// position is below DATA_SIZE = 2^16, so one before start counts as 2^16 - (start - it), above
// every held one. The lanes outside a .. b are made the largest; the top bits flipped, a signed
// minimum (three steps for 8 lanes) is the unsigned one.
inline uint32_t least_held_by_vector(const uint16_t* order, uint32_t a, uint32_t b, uint32_t start,
                                     uint32_t best) {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i outside =
        _mm_or_si128(_mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(a & 7))),
                     _mm_cmpgt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(b & 7))));
    const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(order + (a & ~7u)));
    __m128i x = _mm_sub_epi16(group, _mm_set1_epi16(static_cast<int16_t>(start)));
    x = _mm_xor_si128(_mm_or_si128(x, outside), _mm_set1_epi16(INT16_MIN));
    x = _mm_min_epi16(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
    x = _mm_min_epi16(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
    x = _mm_min_epi16(x, _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)));
    const uint32_t found = (static_cast<uint32_t>(_mm_cvtsi128_si32(x)) & 0xFFFF) ^ 0x8000;
    const uint32_t least = best - start;
    return (found < least ? found : least) + start;
}
#endif

inline uint32_t least_held(const uint16_t* order, uint32_t a, uint32_t b, uint32_t start,
                           uint32_t best) {
#ifdef VORLANE_SSE2
    return least_held_by_vector(order, a, b, start, best);
#else
    return least_held_one_by_one(order, a, b, start, best);
#endif
}

// The earliest position from start on at places lo .. hi, over the offsets' tree and its nodes of
// 8 leaves: each end's partial node takes at most 8 leaves and one node of 8, each level above at
// most two partial nodes, whatever the range.
inline uint32_t earliest_held(const uint16_t* order, const uint16_t* halves,
                              const uint16_t* const* tree, uint32_t lo, uint32_t hi,
                              uint32_t start) {
    if (lo >> TREE_FAN_BITS == hi >> TREE_FAN_BITS) {
        if (lo >> 3 == hi >> 3) {
            return least_held(order, lo, hi, start, NO_POSITION);
        }
        return least_held(order, hi & ~7u, hi, start,
                          least_held(order, lo, lo | 7, start, NO_POSITION));
    }
    // An end in the first half of its node has the second half whole, and the other way round.
    uint32_t best = (lo & 8) == 0 ? halves[(lo >> 3) + 1] : NO_POSITION;
    best = least_held(order, lo, lo | 7, start, best);
    if ((hi & 8) != 0) {
        best = halves[(hi >> 3) - 1] < best ? halves[(hi >> 3) - 1] : best;
    }
    best = least_held(order, hi & ~7u, hi, start, best);
    return above_leaves(tree, lo, hi, best, least);
}

constexpr uint64_t BYTE_ONES = 0x0101010101010101ull;
constexpr uint64_t BYTE_HIGHS = 0x8080808080808080ull;

// The high bit of each byte of w set where that byte is below `length` (its copies in every
// byte): with every byte below 128, x | 0x80 minus length keeps its high bit exactly where x is
// length or more, and borrows from no other byte.
inline uint64_t bytes_below(uint64_t w, uint64_t lengths) {
    return ~((w | BYTE_HIGHS) - lengths) & BYTE_HIGHS;
}

// The agreements' least over runs of 8 places, of 64, and so on (rank_matchfinder::low), after a
// copy of agree[0] whose end (place n) and the bytes after it are 0.
inline void find_lows(rank_matchfinder& mf) {
    uint8_t* const low = mf.low;
    std::memcpy(low, mf.agree[0], mf.n);
    std::memset(low + mf.n, 0, 16);
    uint32_t count = mf.n + 1;
    for (uint32_t j = 1; j < LOW_LEVELS; ++j) {
        const uint8_t* below = low + low_at(j - 1);
        uint8_t* out = low + low_at(j);
        const uint32_t words = (count + 7) / 8;
        for (uint32_t b = 0; b < words; ++b) {
            uint8_t m = below[8 * b];
            for (uint32_t k = 1; k < 8; ++k) {
                m = below[8 * b + k] < m ? below[8 * b + k] : m;
            }
            out[b] = m;
        }
        std::memset(out + words, 0, 16);
        count = words;
    }
}

// The runs of places that share MIN_MATCH_LENGTH bytes (rank_matchfinder::run_start, run_end),
// in one pass over the agreements.
inline void find_runs(rank_matchfinder& mf) {
    const uint8_t* const low = mf.low;
    uint16_t* const run_start = mf.run_start;
    uint16_t* const run_end = mf.run_end;
    const uint32_t n = mf.n;
    uint32_t start = 0;
    for (uint32_t k = 0; k < n; ++k) {
        start = low[k] < MIN_MATCH_LENGTH ? k : start;
        run_start[k] = static_cast<uint16_t>(start);
        // Each place of a run writes its end in turn: the last one stays.
        run_end[start] = static_cast<uint16_t>(k);
    }
}

// The places that share `length` bytes with place r: from where a run of agreements below
// `length` ends before it to where one starts after it. Each side reads one word a level up
// from r until a word has such an agreement, then one a level down to it: the places at 0 and
// n, which share nothing, end every search by the top level.
inline void sharing_range_by_words(const rank_matchfinder& mf, uint32_t r, uint32_t length,
                                   uint32_t& lo_out, uint32_t& hi_out) {
    static constexpr uint32_t at[LOW_LEVELS] = {low_at(0), low_at(1), low_at(2),
                                                low_at(3), low_at(4), low_at(5)};
    const uint8_t* const low = mf.low;
    const uint64_t lengths = BYTE_ONES * length;
    // Before r: the last place at or before it whose agreement with the one before is short.
    uint32_t i = r;
    uint32_t level = 0;
    for (;;) {
        const uint32_t base = i & ~7u;
        const uint64_t m = bytes_below(load64(low + at[level] + base), lengths) &
                           (BYTE_HIGHS >> (8 * (7 - (i & 7))));
        if (m != 0) {
            i = base + highest_bit(m) / 8;
            break;
        }
        // The word at 0 holds entry 0, which is 0 and so short: i >> 3 is not 0 here.
        i = (i >> 3) - 1;
        ++level;
    }
    while (level > 0) {
        --level;
        i = 8 * i + highest_bit(bytes_below(load64(low + at[level] + 8 * i), lengths)) / 8;
    }
    lo_out = i;
    // After r: the first place after it whose agreement with the one before is short.
    i = r + 1;
    for (;;) {
        const uint32_t base = i & ~7u;
        const uint64_t m =
            bytes_below(load64(low + at[level] + base), lengths) & (BYTE_HIGHS << (8 * (i & 7)));
        if (m != 0) {
            i = base + lowest_bit(m) / 8;
            break;
        }
        i = (i >> 3) + 1;
        ++level;
    }
    while (level > 0) {
        --level;
        i = 8 * i + lowest_bit(bytes_below(load64(low + at[level] + 8 * i), lengths)) / 8;
    }
    hi_out = i - 1;
}

// Where the window reaches the zero bytes in front that are not sorted, the match with them: as
// many bytes as the zero run at pos has, up to MAX_MATCH_LENGTH and the data's end; else 0.
inline uint32_t front_length(const rank_matchfinder& mf, uint32_t pos) {
    if (pos - WINDOW_SIZE >= mf.front_cut) {
        return 0;
    }
    const uint32_t left = mf.end - pos;
    return mf.buf[pos] == 0
               ? run_length(mf.buf + pos, left < MAX_MATCH_LENGTH ? left : MAX_MATCH_LENGTH)
               : 0;
}

// The window moves on to `to` (- first): each position before it is in, each more than
// WINDOW_SIZE before it out. Every position is put in and taken out once, whatever the parse
// asks for.
inline void advance_window(rank_matchfinder& mf, uint32_t to) {
    for (uint32_t i = mf.window_to; i < to; ++i) {
        if (i >= WINDOW_SIZE) {
            remove_member(mf, mf.place[i - WINDOW_SIZE]);
        }
        add_member(mf, mf.place[i]);
    }
    mf.window_to = to;
}

// The length of the match at position first + i, with the window at i.
inline uint32_t length_at(const rank_matchfinder& mf, uint32_t i) {
    const uint32_t r = mf.place[i];
    uint32_t best = 0;
    // No position shares 4 bytes with it unless a neighbour in the order does.
    if (mf.agree[0][r] >= MIN_MATCH_LENGTH ||
        (r + 1 < mf.n && mf.agree[0][r + 1] >= MIN_MATCH_LENGTH)) {
        // Both neighbours from one word where it has them, as it mostly does.
        const uint32_t w = r >> 6;
        const uint64_t word = mf.member[w];
        const uint64_t below = bits_below(word, r & 63);
        const uint64_t above = bits_above(word, r & 63);
        const uint32_t before = below != 0 ? w << 6 | highest_bit(below) : member_before(mf, r);
        const uint32_t after = above != 0 ? w << 6 | lowest_bit(above) : member_after(mf, r);
        // A member outside r's run of places that share MIN_MATCH_LENGTH bytes shares fewer.
        const uint32_t run = mf.run_start[r];
        const uint32_t x = before != NONE && before >= run ? agreement(mf, before, r) : 0;
        const uint32_t y = after != NONE && after <= mf.run_end[run] ? agreement(mf, r, after) : 0;
        best = x > y ? x : y;
    }
    const uint32_t z = front_length(mf, mf.first + i);
    best = z > best ? z : best;
    return best >= MIN_MATCH_LENGTH ? best : 0;
}

}  // namespace rank_detail

// Sorts the positions from `from` - WINDOW_SIZE to `end` of `buf` (WINDOW_SIZE zero bytes, then
// the data; from >= WINDOW_SIZE), ready for the lengths of the matches from `from` on.
inline void rank_matchfinder_init(rank_matchfinder& mf, const uint8_t* buf, uint32_t from,
                                  uint32_t end) {
    using namespace rank_detail;
    mf.buf = buf;
    mf.first = from - WINDOW_SIZE;
    mf.front_cut = 0;
    if (mf.first < FRONT_CUT) {
        mf.front_cut = FRONT_CUT;
        mf.first = FRONT_CUT;
    }
    mf.end = end;
    mf.n = end - mf.first;
    sort_positions(mf);
    find_agreements(mf, MAX_MATCH_LENGTH);
    find_lows(mf);
    find_runs(mf);
    // The window's positions as bits over the order: those before `from` to begin with. The
    // lengths are found as the parse asks for them.
    std::memset(mf.member, 0, sizeof mf.member);
    std::memset(mf.member_summary, 0, sizeof mf.member_summary);
    mf.member_top = 0;
    mf.window_to = 0;
    mf.asked = NONE;
    advance_window(mf, from - mf.first);
}

// The match length at pos (from `from` on): search_lz's when it is MIN_MATCH_LENGTH or more, else
// 0. A parse asks for at most one length a position (and for the same one twice in a row): one
// for each literal and two for each match, which takes 4 bytes or more, so a block with many
// matches asks for fewer lengths than it has positions.
// Calls come with non-decreasing pos; each length asked for is kept for the offsets.
inline uint32_t rank_matchfinder_length(rank_matchfinder& mf, uint32_t pos) {
    using namespace rank_detail;
    const uint32_t i = pos - mf.first;
    if (i != mf.asked) {
        advance_window(mf, i);
        mf.length[i] = static_cast<uint8_t>(length_at(mf, i));
        mf.asked = i;
    }
    return mf.length[i];
}

// Whether the match at pos (from `from` on) may be longer than `length`: no position shares more
// bytes with it than one of its neighbours in the order does, so a parse that only needs to know
// whether the next position's match beats this one asks for its length only when one might.
inline bool rank_matchfinder_may_exceed(const rank_matchfinder& mf, uint32_t pos, uint32_t length) {
    using namespace rank_detail;
    if (pos - WINDOW_SIZE < mf.front_cut) {
        return true;
    }
    const uint32_t r = mf.place[pos - mf.first];
    return mf.low[r] > length || mf.low[r + 1] > length;
}

// The offset of each of the `count` matches that the parse writes, at positions match_pos[i]
// (increasing, from `from` on) with the lengths rank_matchfinder_length gives: the earliest
// window position whose match is that long, into match_offset[i].
inline void rank_matchfinder_offsets(rank_matchfinder& mf, const uint16_t* match_pos,
                                     uint32_t count, uint16_t* match_offset) {
    using namespace rank_detail;
    const uint32_t n = mf.n;
    uint16_t* const t = mf.offset_tree;
    const uint16_t* const tree[TREE_LEVELS] = {t + offset_at(0), t + offset_at(1),
                                               t + offset_at(2)};
    uint16_t* const halves = mf.offset_halves;
    std::memset(t, 0xFF, sizeof mf.offset_tree);
    std::memset(halves, 0xFF, sizeof mf.offset_halves);
    // The matches from the last to the first, so that the tree holds the positions from the
    // window's start on: each one put in is the earliest so far, the least of every node above it.
    uint32_t held_from = n;
    for (uint32_t m = count; m-- > 0;) {
        const uint32_t pos = match_pos[m] - mf.first;
        const uint32_t length = mf.length[pos];
        if (front_length(mf, match_pos[m]) >= length) {
            // The window's first position, a zero byte in front, is the earliest of all.
            match_offset[m] = static_cast<uint16_t>(match_pos[m] - WINDOW_SIZE);
            continue;
        }
        const uint32_t start = pos > WINDOW_SIZE ? pos - WINDOW_SIZE : 0;
        const auto hold = [&](uint32_t i) {
            const auto x = static_cast<uint16_t>(i);
            const uint32_t r = mf.place[i];
            halves[r >> 3] = x;
            t[offset_at(0) + (r >> 4)] = x;
            t[offset_at(1) + (r >> 8)] = x;
            t[offset_at(2) + (r >> 12)] = x;
        };
        // Two a round: the loop's own steps are a good part of so short a body.
        uint32_t i = held_from;
        for (; i >= start + 2; i -= 2) {
            hold(i - 1);
            hold(i - 2);
        }
        for (; i > start; --i) {
            hold(i - 1);
        }
        held_from = held_from < start ? held_from : start;
        // The places that share `length` bytes with pos: a range around its own.
        const uint32_t r = mf.place[pos];
        uint32_t lo, hi;
        if (length == MIN_MATCH_LENGTH) {
            lo = mf.run_start[r];
            hi = mf.run_end[lo];
        } else {
            sharing_range_by_words(mf, r, length, lo, hi);
        }
        // The earliest position held in that range: the window's earliest, since one of the
        // range's window positions made the length. The leaves are the order, held from start
        // on; each level above takes the whole nodes between the two ends' partial ones.
        match_offset[m] =
            static_cast<uint16_t>(mf.first + earliest_held(mf.order, halves, tree, lo, hi, start));
    }
}

}  // namespace vorlane

#endif

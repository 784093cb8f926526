// The exact compressor's second finder, whose cost does not depend on the data: the same matches
// as the exhaustive search_lz (the longest, up to MAX_MATCH_LENGTH, among the WINDOW_SIZE
// positions before; of equally long ones the earliest), from the order of the block's suffixes.
//
// Why it is built this way:
// - The positions are sorted by their first SORT_DEPTH (128) bytes, a prefix doubling over radix
//   passes: a fixed number of passes over the block whatever its bytes. In that order the
//   positions that share their first L bytes with any one position lie next to each other for
//   every L up to 96, and the agreement of two of them (capped at 96) is the smallest agreement of
//   neighbours between them: a range minimum, from a table of minimums over powers of two.
// - The longest match at a position p is its agreement with the nearest window position before
//   or after it in that order: the window's positions are kept as bits over the order, where the
//   nearest one on each side takes a few word operations.
// - Which of the equally long matches is the earliest does not decide the parse, only the offset
//   written: so the lengths come first, for every position, the parse takes its decisions on them,
//   and only the matches it writes look for their offset: the earliest position from p - 4096 on
//   within the range of the order that shares the match's length with p, as a range minimum over
//   a tree of positions from which the ones too old for the next match are taken out in order.
// Every step is a fixed number of passes over the block, or a fixed number of operations for a
// position or for a written match; no step walks a list whose length the data chooses.
#ifndef VORLANE_RANK_MATCHFINDER_H
#define VORLANE_RANK_MATCHFINDER_H

#include <cstdint>
#include <cstring>

#include "format.h"
#include "match_length.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace vorlane {

namespace rank_detail {

// Deep enough that the order of two positions that agree on fewer than 96 bytes is that of the
// byte where they differ: a power of two, since each doubling pass doubles it.
constexpr uint32_t SORT_DEPTH = 128;
constexpr uint32_t FIRST_DEPTH = 4;  // the radix passes sort by this many bytes
constexpr uint32_t TABLE_LEVELS = 16;  // ranges of 2^0 .. 2^15 neighbours: DATA_SIZE is 2^16
constexpr uint32_t WORDS = DATA_SIZE / 64;
constexpr uint16_t NO_POSITION = 0xFFFF;  // no match can start at the last position

inline uint32_t highest_bit(uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long bit;
    _BitScanReverse64(&bit, x);
    return static_cast<uint32_t>(bit);
#else
    return 63 - static_cast<uint32_t>(__builtin_clzll(x));
#endif
}

inline uint32_t lowest_bit(uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long bit;
    _BitScanForward64(&bit, x);
    return static_cast<uint32_t>(bit);
#else
    return static_cast<uint32_t>(__builtin_ctzll(x));
#endif
}

}  // namespace rank_detail

// Every table is written by a block before it reads it: nothing keeps from block to block.
struct rank_matchfinder {
    const uint8_t* buf;
    uint32_t first;  // the first position sorted: WINDOW_SIZE before the first one searched
    uint32_t end;    // one past the data's last byte
    uint32_t n;      // end - first
    uint16_t* order;                  // the positions - first, in order: points to one of `sorted`
    uint16_t sorted[2][DATA_SIZE];    // the order, and the next pass's
    uint16_t rank[2][DATA_SIZE];      // per position - first: its place in the order (or group)
    uint16_t* place;                  // points to the rank array that holds the final places
    uint16_t slot[DATA_SIZE];         // the next free place of a group during a pass
    uint32_t count[4][256];           // the radix passes' bucket counts and starts
    // agree[0][k]: how many bytes (at most 96) the positions at places k - 1 and k share;
    // agree[j][k]: the smallest of agree[0][k .. k + 2^j - 1].
    uint8_t agree[rank_detail::TABLE_LEVELS][DATA_SIZE];
    uint64_t member[rank_detail::WORDS];   // the window's positions, by place
    uint64_t member_summary[rank_detail::WORDS / 64];  // bit w: member[w] is not 0
    uint32_t leaves;               // the tree's: n, rounded up to a power of two
    uint16_t tree[2 * DATA_SIZE];  // per node, the earliest position below it (minus first)
    uint8_t length[DATA_SIZE];     // per position - first: its match's length, 0 below 4
};

namespace rank_detail {

// The shared bytes of places a < b, capped at 96.
inline uint32_t agreement(const rank_matchfinder& mf, uint32_t a, uint32_t b) {
    const uint32_t j = highest_bit(b - a);
    const uint8_t x = mf.agree[j][a + 1];
    const uint8_t y = mf.agree[j][b + 1 - (1u << j)];
    return x < y ? x : y;
}

// Positions first .. end - 1 in order of their first FIRST_DEPTH bytes (a shorter string before
// a longer one it begins), stably: the rank of each is the first place of its group.
inline void sort_first(rank_matchfinder& mf) {
    const uint8_t* buf = mf.buf;
    const uint32_t n = mf.n;
    const uint32_t end = mf.end;
    uint16_t* a = mf.sorted[0];
    uint16_t* b = mf.sorted[1];
    // The key: the first 4 bytes, big-endian, with zeros past the end; the few positions whose 4
    // bytes run past the end go first, shortest first, so that the stable passes put each before
    // the longer strings with the same key.
    auto key = [&](uint32_t i) {
        uint32_t k = 0;
        for (uint32_t d = 0; d < FIRST_DEPTH; ++d) {
            k = k << 8 | (i + d < end ? buf[i + d] : 0u);
        }
        return k;
    };
    auto fast_key = [&](uint32_t i) {
        const uint8_t* p = buf + i;
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    uint32_t tail = n < FIRST_DEPTH - 1 ? n : FIRST_DEPTH - 1;
    uint32_t m = 0;
    for (uint32_t t = 0; t < tail; ++t) {
        a[m++] = static_cast<uint16_t>(n - 1 - t);
    }
    for (uint32_t i = 0; i + tail < n; ++i) {
        a[m++] = static_cast<uint16_t>(i);
    }
    std::memset(mf.count, 0, sizeof mf.count);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = mf.first + i;
        const uint32_t k = i + tail < n ? fast_key(p) : key(p);
        for (uint32_t d = 0; d < 4; ++d) {
            ++mf.count[d][(k >> (8 * d)) & 0xFF];
        }
    }
    for (uint32_t d = 0; d < 4; ++d) {
        uint32_t sum = 0;
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t c = mf.count[d][v];
            mf.count[d][v] = sum;
            sum += c;
        }
    }
    for (uint32_t d = 0; d < 4; ++d) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t i = a[j];
            const uint32_t p = mf.first + i;
            const uint32_t k = i + tail < n ? fast_key(p) : key(p);
            b[mf.count[d][(k >> (8 * d)) & 0xFF]++] = static_cast<uint16_t>(i);
        }
        uint16_t* t = a;
        a = b;
        b = t;
    }
    // Four passes: the order is back in sorted[0].
    mf.order = a;
    uint16_t* rank = mf.rank[0];
    uint32_t group = 0;
    uint32_t last_key = 0, last_len = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t i = a[j];
        const uint32_t p = mf.first + i;
        const uint32_t len = end - p < FIRST_DEPTH ? end - p : FIRST_DEPTH;
        const uint32_t k = len == FIRST_DEPTH ? fast_key(p) : key(p);
        if (j == 0 || k != last_key || len != last_len) {
            group = j;
            last_key = k;
            last_len = len;
        }
        rank[i] = static_cast<uint16_t>(group);
    }
    mf.place = rank;
}

// One doubling pass: from the order by the first h bytes to the order by the first 2h. Returns
// false when every group holds one position (the order is final).
inline bool double_depth(rank_matchfinder& mf, uint32_t h) {
    const uint32_t n = mf.n;
    const uint16_t* order = mf.order;
    uint16_t* next_order = order == mf.sorted[0] ? mf.sorted[1] : mf.sorted[0];
    const uint16_t* rank = mf.place;
    uint16_t* next_rank = rank == mf.rank[0] ? mf.rank[1] : mf.rank[0];
    uint16_t* slot = mf.slot;
    for (uint32_t k = 0; k < n; ++k) {
        slot[k] = static_cast<uint16_t>(k);
    }
    // A position whose second half starts past the end sorts first in its group (at most one
    // does: the others of its group are as long as h).
    const uint32_t short_from = n > h ? n - h : 0;
    for (uint32_t i = short_from; i < n; ++i) {
        next_order[slot[rank[i]]++] = static_cast<uint16_t>(i);
    }
    // The rest by their second half, which the current order gives.
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t j = order[k];
        if (j >= h) {
            const uint32_t i = j - h;
            next_order[slot[rank[i]]++] = static_cast<uint16_t>(i);
        }
    }
    uint32_t groups = 0;
    int32_t last_first = -1, last_second = -1;
    uint32_t group = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = next_order[k];
        const int32_t f = rank[i];
        const int32_t s = i + h < n ? rank[i + h] : -1;
        if (f != last_first || s != last_second) {
            group = k;
            ++groups;
            last_first = f;
            last_second = s;
        }
        next_rank[i] = static_cast<uint16_t>(group);
    }
    mf.order = next_order;
    mf.place = next_rank;
    return groups < n;
}

inline void add_member(rank_matchfinder& mf, uint32_t place) {
    mf.member[place >> 6] |= uint64_t{1} << (place & 63);
    mf.member_summary[place >> 12] |= uint64_t{1} << ((place >> 6) & 63);
}

inline void remove_member(rank_matchfinder& mf, uint32_t place) {
    uint64_t& w = mf.member[place >> 6];
    w &= ~(uint64_t{1} << (place & 63));
    if (w == 0) {
        mf.member_summary[place >> 12] &= ~(uint64_t{1} << ((place >> 6) & 63));
    }
}

constexpr uint32_t NONE = 0xFFFFFFFF;

// The window's nearest place below `place`, or NONE.
inline uint32_t member_before(const rank_matchfinder& mf, uint32_t place) {
    uint32_t w = place >> 6;
    const uint64_t below = mf.member[w] & ((uint64_t{1} << (place & 63)) - 1);
    if (below != 0) {
        return w << 6 | highest_bit(below);
    }
    uint32_t s = w >> 6;
    uint64_t words = mf.member_summary[s] & ((uint64_t{1} << (w & 63)) - 1);
    while (words == 0) {
        if (s == 0) {
            return NONE;
        }
        words = mf.member_summary[--s];
    }
    w = s << 6 | highest_bit(words);
    return w << 6 | highest_bit(mf.member[w]);
}

// The window's nearest place above `place`, or NONE.
inline uint32_t member_after(const rank_matchfinder& mf, uint32_t place) {
    uint32_t w = place >> 6;
    const uint64_t above = (place & 63) == 63 ? 0 : mf.member[w] & (~uint64_t{0} << ((place & 63) + 1));
    if (above != 0) {
        return w << 6 | lowest_bit(above);
    }
    uint32_t s = w >> 6;
    uint64_t words = (w & 63) == 63 ? 0 : mf.member_summary[s] & (~uint64_t{0} << ((w & 63) + 1));
    while (words == 0) {
        if (++s == WORDS / 64) {
            return NONE;
        }
        words = mf.member_summary[s];
    }
    w = s << 6 | lowest_bit(words);
    return w << 6 | lowest_bit(mf.member[w]);
}

}  // namespace rank_detail

// Sorts the positions from `from` - WINDOW_SIZE to `end` of `buf` (WINDOW_SIZE zero bytes, then
// the data; from >= WINDOW_SIZE) and finds the length of the match at every position from `from`
// on, as search_lz gives it, 0 where it is shorter than MIN_MATCH_LENGTH.
inline void rank_matchfinder_init(rank_matchfinder& mf, const uint8_t* buf, uint32_t from,
                                  uint32_t end) {
    using namespace rank_detail;
    mf.buf = buf;
    mf.first = from - WINDOW_SIZE;
    mf.end = end;
    mf.n = end - mf.first;
    const uint32_t n = mf.n;
    sort_first(mf);
    for (uint32_t h = FIRST_DEPTH; h < SORT_DEPTH && double_depth(mf, h); h *= 2) {
    }
    // From groups to places: the final order's index of each position.
    const uint16_t* order = mf.order;
    uint16_t* place = mf.place;
    for (uint32_t k = 0; k < n; ++k) {
        place[order[k]] = static_cast<uint16_t>(k);
    }
    // Agreements of neighbours, and their minimums over powers of two.
    mf.agree[0][0] = 0;
    for (uint32_t k = 1; k < n; ++k) {
        const uint32_t a = mf.first + order[k - 1];
        const uint32_t b = mf.first + order[k];
        const uint32_t later = a > b ? a : b;
        const uint32_t cap = end - later < MAX_MATCH_LENGTH ? end - later : MAX_MATCH_LENGTH;
        mf.agree[0][k] = static_cast<uint8_t>(match_length(buf + a, buf + b, 0, cap));
    }
    for (uint32_t j = 1; j < TABLE_LEVELS && (1u << j) <= n; ++j) {
        const uint8_t* lower = mf.agree[j - 1];
        uint8_t* upper = mf.agree[j];
        const uint32_t half = 1u << (j - 1);
        for (uint32_t k = 0; k + (1u << j) <= n; ++k) {
            const uint8_t x = lower[k], y = lower[k + half];
            upper[k] = x < y ? x : y;
        }
    }
    // The lengths, with the window's positions as bits over the order.
    std::memset(mf.member, 0, sizeof mf.member);
    std::memset(mf.member_summary, 0, sizeof mf.member_summary);
    for (uint32_t i = 0; i < WINDOW_SIZE; ++i) {
        add_member(mf, place[i]);
    }
    for (uint32_t i = WINDOW_SIZE; i < n; ++i) {
        const uint32_t r = place[i];
        uint32_t best = 0;
        const uint32_t before = member_before(mf, r);
        if (before != NONE) {
            best = agreement(mf, before, r);
        }
        const uint32_t after = member_after(mf, r);
        if (after != NONE) {
            const uint32_t a = agreement(mf, r, after);
            best = a > best ? a : best;
        }
        mf.length[i] = static_cast<uint8_t>(best >= MIN_MATCH_LENGTH ? best : 0);
        remove_member(mf, place[i - WINDOW_SIZE]);
        add_member(mf, r);
    }
}

// The match length at pos (from `from` on): search_lz's when it is MIN_MATCH_LENGTH or more, else 0.
inline uint32_t rank_matchfinder_length(const rank_matchfinder& mf, uint32_t pos) {
    return mf.length[pos - mf.first];
}

// Makes the offsets ready to be asked for, in increasing order of position.
inline void rank_matchfinder_offsets_begin(rank_matchfinder& mf, uint32_t& taken_out) {
    using namespace rank_detail;
    const uint32_t n = mf.n;
    uint32_t size = 1;
    while (size < n) {
        size *= 2;
    }
    mf.leaves = size;
    uint16_t* tree = mf.tree;
    for (uint32_t k = 0; k < size; ++k) {
        tree[size + k] = k < n ? mf.order[k] : NO_POSITION;
    }
    for (uint32_t v = size - 1; v >= 1; --v) {
        const uint16_t x = tree[2 * v], y = tree[2 * v + 1];
        tree[v] = x < y ? x : y;
    }
    taken_out = 0;
}

// The earliest window position at pos whose match has `length` bytes (as given by
// rank_matchfinder_length, at least 4). Calls come in increasing order of pos; `taken_out` is the
// state that rank_matchfinder_offsets_begin made.
inline uint32_t rank_matchfinder_offset(rank_matchfinder& mf, uint32_t pos, uint32_t length,
                                        uint32_t& taken_out) {
    using namespace rank_detail;
    const uint32_t n = mf.n;
    const uint32_t size = mf.leaves;
    uint16_t* tree = mf.tree;
    // Out of the tree: every position before the window's start.
    const uint32_t start = pos - WINDOW_SIZE - mf.first;
    for (; taken_out < start; ++taken_out) {
        uint32_t v = size + mf.place[taken_out];
        tree[v] = NO_POSITION;
        for (v >>= 1; v >= 1; v >>= 1) {
            const uint16_t x = tree[2 * v], y = tree[2 * v + 1];
            tree[v] = x < y ? x : y;
        }
    }
    // The places that share `length` bytes with pos: a range around its own.
    const uint32_t r = mf.place[pos - mf.first];
    uint32_t lo = r, hi = r;
    for (uint32_t j = TABLE_LEVELS; j-- > 0;) {
        const uint32_t step = 1u << j;
        if (lo >= step && mf.agree[j][lo - step + 1] >= length) {
            lo -= step;
        }
        if (hi + step < n && mf.agree[j][hi + 1] >= length) {
            hi += step;
        }
    }
    // The earliest position left in that range: the window's earliest, since one of the range's
    // window positions made the length.
    uint32_t best = NO_POSITION;
    for (uint32_t a = lo + size, b = hi + size + 1; a < b; a >>= 1, b >>= 1) {
        if (a & 1) {
            best = tree[a] < best ? tree[a] : best;
            ++a;
        }
        if (b & 1) {
            --b;
            best = tree[b] < best ? tree[b] : best;
        }
    }
    return mf.first + best;
}

}  // namespace vorlane

#endif

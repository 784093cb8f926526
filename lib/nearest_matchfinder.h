// The smallest parse's second finder, whose cost does not depend on the data: the same answers as
// bt_matchfinder.h (the longest match of up to FORMAT_MAX_MATCH_LENGTH bytes over window distances
// 1..4096, the nearest source of that length and of the length a short token takes), from the
// order of the block's suffixes. The smallest parse hands it the rest of a block where the trees'
// walks have used their budget.
//
// It is built as the exact compressor's second finder (rank_matchfinder.h): the suffixes sorted,
// the agreements of neighbours in a table of range minimums (capped at 274, two bytes each), and
// each position's longest match from its nearest window positions in the order. The sources
// differ: the nearest of a length is the latest position before the one searched in the range of
// the order that shares that length with it. Only the tokens the parse writes look for theirs,
// from the first to the last, over a tree of positions filled as the search goes: each position
// put in is the latest so far, so filling is a fixed number of stores.
#ifndef VORLANE_NEAREST_MATCHFINDER_H
#define VORLANE_NEAREST_MATCHFINDER_H

#include <cstdint>
#include <cstring>

#include "format.h"
#include "match_length.h"
#include "rank_matchfinder.h"
#include "suffix_sort.h"

namespace vorlane {

// Every table is written by a block before it reads it: nothing keeps from block to block.
struct nearest_matchfinder {
    const uint8_t* buf;
    uint32_t first;             // the first position sorted
    uint32_t end;               // one past the data's last byte
    uint32_t n;                 // end - first
    uint32_t held;              // the positions - first below this one are in the tree
    uint16_t order[DATA_SIZE];  // the positions - first, in order of their bytes
    uint16_t place[DATA_SIZE];  // per position - first: its index in the order
    union {
        suffix_sort_room sort;
        // agree[0][k]: how many bytes (at most 274) the positions at places k - 1 and k share;
        // agree[j][k]: the smallest of agree[0][k .. k + 2^j - 1].
        uint16_t agree[rank_detail::TABLE_LEVELS][DATA_SIZE];
    };
    uint64_t member[rank_detail::WORDS];               // the window's positions, by place
    uint64_t member_summary[rank_detail::WORDS / 64];  // bit w: member[w] is not 0
    uint64_t member_top;                               // bit s: member_summary[s] is not 0
    // The sources' tree over the order, 16 places a node: per node, the latest position held
    // below it (minus first), plus one; 0 for none. Its leaves are the order itself.
    uint16_t tree1[DATA_SIZE >> 4];
    uint16_t tree2[DATA_SIZE >> 8];
    uint16_t tree3[DATA_SIZE >> 12];
    uint16_t length[DATA_SIZE];  // per position - first: its longest match, 0 below 4
};

namespace nearest_detail {

using rank_detail::NONE;
using rank_detail::TABLE_LEVELS;
using rank_detail::TREE_FAN;
using rank_detail::TREE_FAN_BITS;
using rank_detail::TREE_LEVELS;

// The greatest of v[a .. b], and of `best`.
inline uint32_t greatest(const uint16_t* v, uint32_t a, uint32_t b, uint32_t best) {
    for (uint32_t k = a; k <= b; ++k) {
        best = v[k] > best ? v[k] : best;
    }
    return best;
}

// The greatest of the positions plus one at places a .. b that are before `held`, and of `best`.
inline uint32_t greatest_held(const uint16_t* order, uint32_t a, uint32_t b, uint32_t held,
                              uint32_t best) {
    for (uint32_t k = a; k <= b; ++k) {
        const uint32_t x = order[k] + 1u;
        best = x <= held && x > best ? x : best;
    }
    return best;
}

// The latest position before `held` at places lo .. hi, plus one (0: none).
inline uint32_t latest_held(const uint16_t* order, uint16_t* const* tree, uint32_t lo, uint32_t hi,
                            uint32_t held) {
    const uint32_t edge = TREE_FAN - 1;
    if (lo >> TREE_FAN_BITS == hi >> TREE_FAN_BITS) {
        return greatest_held(order, lo, hi, held, 0);
    }
    uint32_t best = greatest_held(order, lo, lo | edge, held, 0);
    best = greatest_held(order, hi & ~edge, hi, held, best);
    return rank_detail::above_leaves(tree, lo, hi, best, greatest);
}

}  // namespace nearest_detail

// Sorts the positions from max(`from` - WINDOW_SIZE, WINDOW_SIZE - 274) to `end` of `buf`
// (WINDOW_SIZE zero bytes, then the data; from >= WINDOW_SIZE: zero bytes farther back copy the
// same bytes from farther away, so they are never a nearest source) and finds the longest match at
// every position from `from` on that has 4 bytes before `end`.
inline void nearest_matchfinder_init(nearest_matchfinder& mf, const uint8_t* buf, uint32_t from,
                                     uint32_t end) {
    using namespace nearest_detail;
    constexpr uint32_t lowest = WINDOW_SIZE - FORMAT_MAX_MATCH_LENGTH;
    mf.buf = buf;
    mf.first = from - WINDOW_SIZE > lowest ? from - WINDOW_SIZE : lowest;
    mf.end = end;
    mf.n = end - mf.first;
    mf.held = 0;
    const uint32_t n = mf.n;
    const uint16_t* place = mf.place;
    rank_detail::sort_positions(mf);
    rank_detail::find_agreements(mf, FORMAT_MAX_MATCH_LENGTH);
    // The lengths, with the window's positions as bits over the order.
    std::memset(mf.member, 0, sizeof mf.member);
    std::memset(mf.member_summary, 0, sizeof mf.member_summary);
    mf.member_top = 0;
    const uint32_t searched = from - mf.first;
    for (uint32_t i = 0; i < searched; ++i) {
        rank_detail::add_member(mf, place[i]);
    }
    for (uint32_t i = searched; i < n; ++i) {
        const uint32_t r = place[i];
        const uint32_t before = rank_detail::member_before(mf, r);
        const uint32_t after = rank_detail::member_after(mf, r);
        const uint32_t x = before != NONE ? rank_detail::agreement(mf, before, r) : 0;
        const uint32_t y = after != NONE ? rank_detail::agreement(mf, r, after) : 0;
        const uint32_t best = x > y ? x : y;
        mf.length[i] = static_cast<uint16_t>(best >= MIN_MATCH_LENGTH ? best : 0);
        if (i >= WINDOW_SIZE) {
            rank_detail::remove_member(mf, place[i - WINDOW_SIZE]);
        }
        rank_detail::add_member(mf, r);
    }
    std::memset(mf.tree1, 0, sizeof mf.tree1);
    std::memset(mf.tree2, 0, sizeof mf.tree2);
    std::memset(mf.tree3, 0, sizeof mf.tree3);
}

// The longest match at pos (from `from` on): 0 below MIN_MATCH_LENGTH.
inline uint32_t nearest_matchfinder_length(const nearest_matchfinder& mf, uint32_t pos) {
    return mf.length[pos - mf.first];
}

// The distance to the nearest source of `length` bytes at pos (length at most the longest match
// there). Calls come with non-decreasing pos.
inline uint32_t nearest_matchfinder_distance(nearest_matchfinder& mf, uint32_t pos,
                                             uint32_t length) {
    using namespace nearest_detail;
    const uint32_t p = pos - mf.first;
    uint16_t* const tree[TREE_LEVELS] = {mf.tree1, mf.tree2, mf.tree3};
    for (; mf.held < p; ++mf.held) {
        const auto x = static_cast<uint16_t>(mf.held + 1);
        const uint32_t r = mf.place[mf.held];
        for (uint32_t level = 0; level < TREE_LEVELS; ++level) {
            tree[level][r >> (TREE_FAN_BITS * (level + 1))] = x;
        }
    }
    uint32_t lo, hi;
    rank_detail::sharing_range(mf, mf.place[p], length, lo, hi);
    // The latest held in that range lies in the window: a window position made the length.
    return p + 1 - latest_held(mf.order, tree, lo, hi, p);
}

}  // namespace vorlane

#endif

// The smallest parse's match finder: at a position of the working array (4096 zero bytes, then
// the data), the longest match over every window distance 1..4096, up to 274 bytes and never past
// the end of the data, with the nearest source of that length and the nearest source of the
// length a short token would take (at most 18).
//
// The positions with the same first two bytes form one binary tree ordered by the bytes that
// follow them, and the newest position is always the root: each position is put in at the root as
// the tree is searched for it, by splitting the old tree into the smaller and the larger part.
// So every path from the root goes from newer to older positions, and the newest position that
// agrees with the searched one in at least L bytes lies on the search path before every other
// such position: the first match of a length found on the path is the nearest of that length.
// Positions more than 4096 bytes back end the walk (everything below them is older still). A
// position that agrees with the searched one as far as allowed is replaced by it, subtrees and all:
// the newer one gives every later search the same bytes from nearer by.
#ifndef VORLANE_BT_MATCHFINDER_H
#define VORLANE_BT_MATCHFINDER_H

#include <algorithm>
#include <cstdint>

#include "format.h"

// Child slots for two windows of positions: a position's own slot must not be the one of the
// position exactly 4096 back, which is still a source for it.
constexpr uint32_t BT_SLOTS = 2 * WINDOW_SIZE;
constexpr int32_t BT_NONE = -(1 << 20);  // below every window's start

struct bt_matchfinder {
    int32_t root[1 << 16];        // per first two bytes: the newest position, or BT_NONE
    int32_t child[2 * BT_SLOTS];  // per position mod BT_SLOTS: the smaller, then the larger part
};

struct bt_match {
    uint16_t length;          // the longest match, 0 when it is shorter than MIN_MATCH_LENGTH
    uint16_t distance;        // the nearest source of `length` bytes
    uint16_t short_distance;  // the nearest source of min(length, SHORT_TOKEN_MAX_LENGTH) bytes
};

inline void bt_matchfinder_init(bt_matchfinder& mf) {
    std::fill(std::begin(mf.root), std::end(mf.root), BT_NONE);
}

// Searches position `cur` of `buf` and puts it in its tree. Requires cur + MIN_MATCH_LENGTH <=
// end; reads no byte at or beyond `end`. Every position that is to serve as a source must have
// been passed here, in increasing order.
inline bt_match bt_matchfinder_advance(bt_matchfinder& mf, const uint8_t* buf, uint32_t cur,
                                       uint32_t end) {
    const uint32_t cap = std::min<uint32_t>(FORMAT_MAX_MATCH_LENGTH, end - cur);
    const uint32_t key = buf[cur] | static_cast<uint32_t>(buf[cur + 1]) << 8;
    const auto here = static_cast<int32_t>(cur);
    const int32_t oldest = here - static_cast<int32_t>(WINDOW_SIZE);
    int32_t node = mf.root[key];
    mf.root[key] = here;
    int32_t* smaller = &mf.child[2 * (cur % BT_SLOTS)];  // where the next smaller node goes
    int32_t* larger = smaller + 1;
    // Lengths known to agree: every node of this tree shares the first two bytes, and every node
    // still to come sorts between the last smaller and the last larger one.
    uint32_t smaller_len = 2, larger_len = 2;
    uint32_t best = MIN_MATCH_LENGTH - 1;
    bt_match m{0, 0, 0};
    const uint8_t* const b = buf + cur;
    for (;;) {
        if (node < oldest) {
            *smaller = BT_NONE;
            *larger = BT_NONE;
            break;
        }
        const uint8_t* const a = buf + node;
        uint32_t len = std::min(smaller_len, larger_len);
        while (len < cap && a[len] == b[len]) {
            ++len;
        }
        if (len > best) {
            best = len;
            m.length = static_cast<uint16_t>(len);
            m.distance = static_cast<uint16_t>(here - node);
            if (m.short_distance == 0 && len >= SHORT_TOKEN_MAX_LENGTH) {
                m.short_distance = m.distance;
            }
        }
        int32_t* const pair = &mf.child[2 * (static_cast<uint32_t>(node) % BT_SLOTS)];
        if (len == cap) {
            *smaller = pair[0];
            *larger = pair[1];
            break;
        }
        if (a[len] < b[len]) {
            *smaller = node;
            smaller = pair + 1;
            smaller_len = len;
            node = pair[1];
        } else {
            *larger = node;
            larger = pair;
            larger_len = len;
            node = pair[0];
        }
    }
    if (m.short_distance == 0) {
        m.short_distance = m.distance;
    }
    return m;
}

#endif

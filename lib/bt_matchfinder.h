// The smallest parse's match finder: at a position of the working array (4096 zero bytes, then
// the data), the longest match over every window distance 1..4096, up to 274 bytes and never past
// the end of the data, with the nearest source of that length and the nearest source of the
// length a short token would take (at most 18).
//
// Positions are sorted into binary trees by the bytes that follow them, and a tree's newest
// position is always its root: each position is put in at the root as the tree is searched for
// it, by splitting the old tree into the smaller and the larger part. So every path from the root
// goes from newer to older positions, and the newest position that agrees with the searched one
// in at least L bytes lies on the search path before every other such position: the first match
// of a length found on the path is the nearest of that length. Positions more than 4096 bytes
// back end the walk (everything below them is older still). A position that agrees with the
// searched one as far as allowed is replaced by it, subtrees and all: the newer one gives every
// later search the same bytes from nearer by.
//
// Runs of one byte value would make such trees deep (the positions of a run differ only in where
// the run ends), so a position that opens a run of 4 or more bytes goes to a tree of its own byte
// value and exact run length; a match of no more than its run's length comes from the finished
// runs of that byte, kept per length, or from distance 1 inside a run. Every other position goes
// to a tree chosen by a hash of its first 4 bytes: a match of 4 bytes or more has the same ones.
#ifndef VORLANE_BT_MATCHFINDER_H
#define VORLANE_BT_MATCHFINDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "format.h"
#include "match_length.h"

namespace vorlane {

// Child slots for two windows of positions: a position's own slot must not be the one of the
// position exactly 4096 back, which is still a source for it.
constexpr uint32_t BT_SLOTS = 2 * WINDOW_SIZE;
// Tree links are positions (below DATA_SIZE - 3, since a position needs 4 bytes after it), in 16
// bits to keep the child table small; BT_NONE, which is no position, ends a path.
constexpr uint16_t BT_NONE = 0xFFFF;
constexpr int32_t BT_NO_RUN = -(1 << 20);  // below every window's start
constexpr uint32_t BT_HASH_BITS = 16;
constexpr uint32_t BT_RUN_LENGTHS = FORMAT_MAX_MATCH_LENGTH + 1;  // indexed by run length

struct bt_matchfinder {
    const uint8_t* buf;
    uint32_t first, end;
    uint32_t run_start, run_stop;  // the run that the latest position lies in
    // The walks' work: a node visited, and 8 bytes compared there. Each is a bounded amount of
    // code, so that a budget on it bounds the walks' cost.
    uint32_t work;
    uint16_t hash_root[1u << BT_HASH_BITS];
    uint16_t child[2 * BT_SLOTS];  // per position mod BT_SLOTS: the smaller, then the larger part
    // Per byte value, made ready when the value first opens a run of 4 or more:
    uint16_t run_root[256][BT_RUN_LENGTHS];  // trees of positions opening a run of exactly k
    int32_t run_end[256][BT_RUN_LENGTHS];    // per L: the end of the latest finished run of >= L
    bool run_ready[256];
};

struct bt_match {
    uint16_t length;          // the longest match, 0 when it is shorter than MIN_MATCH_LENGTH
    uint16_t distance;        // the nearest source of `length` bytes
    uint16_t short_distance;  // the nearest source of min(length, SHORT_TOKEN_MAX_LENGTH) bytes
};

// Prepares a search of the `end` bytes of `buf` whose first position is `first`.
inline void bt_matchfinder_init(bt_matchfinder& mf, const uint8_t* buf, uint32_t first,
                                uint32_t end) {
    mf.buf = buf;
    mf.first = first;
    mf.end = end;
    mf.run_start = mf.run_stop = first;
    mf.work = 0;
    std::fill(std::begin(mf.hash_root), std::end(mf.hash_root), BT_NONE);
    std::fill(std::begin(mf.run_ready), std::end(mf.run_ready), false);
}

namespace bt_detail {

inline void ready_runs(bt_matchfinder& mf, uint8_t v) {
    if (!mf.run_ready[v]) {
        std::fill(std::begin(mf.run_root[v]), std::end(mf.run_root[v]), BT_NONE);
        std::fill(std::begin(mf.run_end[v]), std::end(mf.run_end[v]), BT_NO_RUN);
        mf.run_ready[v] = true;
    }
}

// Searches the tree at `root` for position `cur` and puts cur in at the root. Every node agrees
// with cur in the first `known` bytes; only matches longer than `shorter` are reported.
inline bt_match walk(bt_matchfinder& mf, uint16_t* root, uint32_t cur, uint32_t cap, uint32_t known,
                     uint32_t shorter) {
    const uint8_t* const b = mf.buf + cur;
    uint32_t node = *root;
    *root = static_cast<uint16_t>(cur);
    // Where the next node smaller than cur goes, and the next larger one: slots of mf.child.
    uint32_t smaller = 2 * (cur % BT_SLOTS), larger = smaller + 1;
    // Every node still to come sorts between the last smaller and the last larger one, so it
    // agrees with cur at least as far as the shorter of the two did.
    uint32_t smaller_len = known, larger_len = known;
    uint32_t best = shorter;
    bt_match m{0, 0, 0};
    uint16_t* const child = mf.child;
    uint32_t work = 0;  // counted here, added to the finder's once
    // BT_NONE lies beyond cur, so its distance, as an unsigned number, is out of the window too.
    while (cur - node <= WINDOW_SIZE) {
        const uint8_t* const a = mf.buf + node;
        const uint32_t known_len = std::min(smaller_len, larger_len);
        const uint32_t len = match_length(a, b, known_len, cap);
        work += 1 + (len - known_len) / 8;
        // Without branches: which node wins, and which way the path goes, is as good as random.
        const auto distance = static_cast<uint16_t>(cur - node);
        const bool better = len > best;
        best = better ? len : best;
        m.distance = better ? distance : m.distance;
        m.short_distance =
            m.short_distance == 0 && len >= SHORT_TOKEN_MAX_LENGTH ? distance : m.short_distance;
        const uint32_t pair = 2 * (node % BT_SLOTS);
        if (len == cap) {
            child[smaller] = child[pair];
            child[larger] = child[pair + 1];
            m.length = static_cast<uint16_t>(len);
            mf.work += work;
            return m;
        }
        const bool node_larger = a[len] > b[len];
        child[node_larger ? larger : smaller] = static_cast<uint16_t>(node);
        // A smaller node's larger part, or a larger node's smaller part, is where the path goes on.
        const uint32_t next = node_larger ? pair : pair + 1;
        smaller = node_larger ? smaller : next;
        larger = node_larger ? next : larger;
        smaller_len = node_larger ? smaller_len : len;
        larger_len = node_larger ? len : larger_len;
        node = child[next];
    }
    child[smaller] = BT_NONE;
    child[larger] = BT_NONE;
    mf.work += work;
    m.length = static_cast<uint16_t>(best > shorter ? best : 0);
    return m;
}

// The nearest source before `cur` of at least `len` bytes of v (len <= cur's own run, so that
// every such source matches `len` bytes), as a distance; 0 when there is none in the window.
inline uint32_t nearest_run(const bt_matchfinder& mf, uint8_t v, uint32_t cur, uint32_t len) {
    if (cur > mf.first && mf.buf[cur - 1] == v) {
        return 1;
    }
    const int32_t from = mf.run_end[v][len] - static_cast<int32_t>(len);
    return from >= static_cast<int32_t>(cur) - static_cast<int32_t>(WINDOW_SIZE)
               ? cur - static_cast<uint32_t>(from)
               : 0;
}

// The longest match of at most `limit` bytes of v (limit <= cur's own run) at `cur`.
inline bt_match run_match(const bt_matchfinder& mf, uint8_t v, uint32_t cur, uint32_t limit) {
    uint32_t d = nearest_run(mf, v, cur, limit);
    if (d == 0) {
        // Sources of a length lie farther back the longer it is: the longest one in the window.
        uint32_t lo = MIN_MATCH_LENGTH - 1, hi = limit;  // lo has a source (or is 3), hi has none
        while (hi - lo > 1) {
            const uint32_t mid = (lo + hi) / 2;
            (nearest_run(mf, v, cur, mid) != 0 ? lo : hi) = mid;
        }
        if (lo < MIN_MATCH_LENGTH) {
            return bt_match{0, 0, 0};
        }
        limit = lo;
        d = nearest_run(mf, v, cur, limit);
    }
    const uint32_t ds =
        limit > SHORT_TOKEN_MAX_LENGTH ? nearest_run(mf, v, cur, SHORT_TOKEN_MAX_LENGTH) : d;
    return bt_match{static_cast<uint16_t>(limit), static_cast<uint16_t>(d),
                    static_cast<uint16_t>(ds)};
}

}  // namespace bt_detail

// The match at position `cur`, which also becomes a source for later positions. Call it for every
// position from `first` on, in increasing order, while cur + MIN_MATCH_LENGTH <= end. Reads no
// byte at or beyond `end`.
inline bt_match bt_matchfinder_advance(bt_matchfinder& mf, uint32_t cur) {
    using namespace bt_detail;
    const uint8_t* const buf = mf.buf;
    if (cur >= mf.run_stop) {
        // A new run starts here: the one before it is finished.
        const uint32_t finished = mf.run_stop - mf.run_start;
        if (finished >= MIN_MATCH_LENGTH) {
            const uint8_t u = buf[mf.run_start];
            ready_runs(mf, u);
            const uint32_t top = std::min<uint32_t>(finished, FORMAT_MAX_MATCH_LENGTH);
            for (uint32_t len = MIN_MATCH_LENGTH; len <= top; ++len) {
                mf.run_end[u][len] = static_cast<int32_t>(mf.run_stop);
            }
        }
        uint32_t stop = cur + 1;
        while (stop < mf.end && buf[stop] == buf[cur]) {
            ++stop;
        }
        mf.run_start = cur;
        mf.run_stop = stop;
    }
    const uint32_t cap = std::min<uint32_t>(FORMAT_MAX_MATCH_LENGTH, mf.end - cur);
    const uint32_t run = std::min(mf.run_stop - cur, cap);
    bt_match m;
    if (run < MIN_MATCH_LENGTH) {
        const uint32_t h = (load32(buf + cur) * 0x9E3779B1u) >> (32 - BT_HASH_BITS);
        m = walk(mf, &mf.hash_root[h], cur, cap, 0, MIN_MATCH_LENGTH - 1);
    } else {
        const uint8_t v = buf[cur];
        ready_runs(mf, v);
        if (run == cap) {
            // The run gives all a match may take. No later position opens a run of exactly this
            // length (one of 274 takes what any other would, one up to the end cannot recur), so
            // this position is no tree's.
            return run_match(mf, v, cur, cap);
        }
        // Longer than the run only from a position that opens a run of the same length.
        m = walk(mf, &mf.run_root[v][run], cur, cap, run, run);
        if (m.length == 0) {
            return run_match(mf, v, cur, run);
        }
        if (run >= SHORT_TOKEN_MAX_LENGTH) {
            m.short_distance =
                static_cast<uint16_t>(nearest_run(mf, v, cur, SHORT_TOKEN_MAX_LENGTH));
        }
    }
    if (m.short_distance == 0) {
        m.short_distance = m.distance;
    }
    return m;
}

}  // namespace vorlane

#endif

// Fast match finder for the compressor: the same answers as the exhaustive search_lz for every
// match of MIN_MATCH_LENGTH bytes or more (the earliest of the longest), found through hash chains.
//
// Why it is built this way:
// - The block's bytes depend on which of several equally long matches wins: the earliest. So the
//   chains link each position forward to the next position with the same hash, and a bucket is
//   walked oldest first from the window's start; a later candidate replaces the best only when it
//   is strictly longer, exactly as in the exhaustive scan.
// - There is one chain per prefix length (4, 8, 16, 32 and 64 bytes). Any candidate that can beat
//   a best match of b bytes shares at least b bytes with the current position, so once b reaches
//   a level's length the walk continues along that level's chain from the best candidate itself,
//   skipping every candidate that agrees on fewer bytes. On highly repetitive data (2-letter
//   alphabets, tile data) this keeps the walks short.
// - The search starts on the 4-byte chain with its oldest true candidate and climbs: a longer
//   chain is needed only once a match reaches its length. The 4-byte chains take every position
//   as it comes; a longer chain is brought up to date only when a search needs it, and then only
//   over the window, since older positions can never be candidates again. On incompressible data
//   the longer chains are hardly ever built.
// - On runs and periodic data the oldest candidate in the window already reaches 96 bytes, and
//   the walk stops there at once.
// - Chains live in rings of RING_SIZE entries: only positions within the last WINDOW_SIZE are ever
//   followed, and the heads are kept inside the window when positions are added, so a ring of
//   twice the window never hands out a link that has been overwritten.
//
// The finder's tables belong to one compress call (about 400 KiB on the stack); nothing is
// allocated and nothing survives the call.
#ifndef VORLANE_HC_MATCHFINDER_H
#define VORLANE_HC_MATCHFINDER_H

#include <cstdint>
#include <cstring>

#include "compress.h"

namespace hc_detail {

constexpr int NUM_LEVELS = 5;
constexpr uint32_t LEVEL_LENGTH[NUM_LEVELS] = {4, 8, 16, 32, 64};
constexpr int HASH_BITS = 14;
constexpr uint32_t NUM_BUCKETS = 1u << HASH_BITS;
constexpr uint32_t RING_SIZE = 2 * WINDOW_SIZE;
// An empty bucket's tail. No position reaches it (the last one hashed is 65532), and
// `n - EMPTY > WINDOW_SIZE` holds for every n, so an empty bucket reads as one that has left the
// window: one comparison tests both.
constexpr uint16_t EMPTY = 0xFFFF;

inline bool outside_window(uint32_t pos, uint16_t entry) {
    return pos - entry > WINDOW_SIZE;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Each level's hash is a polynomial over its prefix bytes, rolled forward one byte at a time as
// positions are added, so that a 64-byte prefix costs no more to hash than a 4-byte one.
constexpr uint64_t ROLL_BASE = 0x100000001B3ull;
constexpr uint64_t MIX = 0x9E3779B97F4A7C15ull;

constexpr uint64_t power(uint64_t base, uint32_t exp) {
    uint64_t r = 1;
    for (uint32_t i = 0; i < exp; ++i) {
        r *= base;
    }
    return r;
}

// ROLL_BASE^(length - 1): the weight of the byte that leaves a level's prefix.
inline uint64_t leaving_weight(int level) {
    static_assert(NUM_LEVELS <= 8, "one weight per level below");
    constexpr uint64_t WEIGHTS[8] = {power(ROLL_BASE, LEVEL_LENGTH[0] - 1),
                                     power(ROLL_BASE, LEVEL_LENGTH[NUM_LEVELS > 1 ? 1 : 0] - 1),
                                     power(ROLL_BASE, LEVEL_LENGTH[NUM_LEVELS > 2 ? 2 : 0] - 1),
                                     power(ROLL_BASE, LEVEL_LENGTH[NUM_LEVELS > 3 ? 3 : 0] - 1),
                                     power(ROLL_BASE, LEVEL_LENGTH[NUM_LEVELS > 4 ? 4 : 0] - 1),
                                     power(ROLL_BASE, LEVEL_LENGTH[NUM_LEVELS > 5 ? 5 : 0] - 1),
                                     power(ROLL_BASE, LEVEL_LENGTH[NUM_LEVELS > 6 ? 6 : 0] - 1),
                                     power(ROLL_BASE, LEVEL_LENGTH[NUM_LEVELS > 7 ? 7 : 0] - 1)};
    return WEIGHTS[level];
}

inline uint32_t bucket_of(uint64_t rolled) {
    return static_cast<uint32_t>((rolled * MIX) >> (64 - HASH_BITS));
}

}  // namespace hc_detail

struct hc_matchfinder {
    const uint8_t* buf;  // the compressor's working array: zero bytes, then the data
    uint32_t end;        // one past the data's last byte
    // Per chain: every position from the window's start up to frontier is in it, and rolled is
    // the hash of the prefix at frontier.
    uint32_t frontier[hc_detail::NUM_LEVELS];
    uint64_t rolled[hc_detail::NUM_LEVELS];
    // A bucket's oldest and newest position, side by side: one cache line per look-up.
    struct bucket {
        uint16_t head;
        uint16_t tail;
    } buckets[hc_detail::NUM_LEVELS][hc_detail::NUM_BUCKETS];
    uint16_t next[hc_detail::NUM_LEVELS][hc_detail::RING_SIZE];
};

inline void hc_matchfinder_init(hc_matchfinder& mf, const uint8_t* buf, uint32_t end) {
    mf.buf = buf;
    mf.end = end;
    for (int level = 0; level < hc_detail::NUM_LEVELS; ++level) {
        mf.frontier[level] = 0;
        mf.rolled[level] = 0;
        for (uint32_t k = 0; k < hc_detail::LEVEL_LENGTH[level] && k < end; ++k) {
            mf.rolled[level] = mf.rolled[level] * hc_detail::ROLL_BASE + buf[k];
        }
    }
    std::memset(mf.buckets, 0xFF, sizeof mf.buckets);  // every tail EMPTY
}

namespace hc_detail {

// Brings one chain up to pos: adds the positions from its frontier (or, if that is older, from
// the window's start) up to pos - 1, as far as its prefix fits in the data.
inline void catch_up(hc_matchfinder& mf, int level, uint32_t pos) {
    const uint8_t* buf = mf.buf;
    const uint32_t len = LEVEL_LENGTH[level];
    uint32_t n = mf.frontier[level];
    if (n >= pos) {
        return;
    }
    uint64_t rolled = mf.rolled[level];
    if (pos > n + WINDOW_SIZE) {  // skip what has left the window: hash afresh where we land
        n = pos - WINDOW_SIZE;
        rolled = 0;
        for (uint32_t k = 0; k < len && n + k < mf.end; ++k) {
            rolled = rolled * ROLL_BASE + buf[n + k];
        }
    }
    hc_matchfinder::bucket* const buckets = mf.buckets[level];
    uint16_t* const next = mf.next[level];
    const uint64_t leaving = leaving_weight(level);
    const uint32_t last = mf.end >= len ? mf.end - len : 0;  // the last position whose prefix fits
    const uint32_t stop = pos <= last + 1 ? pos : last + 1;
    for (; n < stop; ++n) {
        const uint32_t h = bucket_of(rolled);
        uint16_t& head = buckets[h].head;
        uint16_t& tail = buckets[h].tail;
        if (outside_window(n, tail)) {
            head = static_cast<uint16_t>(n);
        } else {
            // Heads stay inside the window, so no link older than the ring is ever followed.
            while (head + WINDOW_SIZE < n) {
                head = next[head % RING_SIZE];
            }
            next[tail % RING_SIZE] = static_cast<uint16_t>(n);
        }
        tail = static_cast<uint16_t>(n);
        if (n + len < mf.end) {
            rolled = (rolled - buf[n] * leaving) * ROLL_BASE + buf[n + len];
        }
    }
    mf.frontier[level] = pos;
    mf.rolled[level] = rolled;
}

// Bytes that agree from c and pos on, up to limit.
inline uint32_t match_length(const uint8_t* buf, uint32_t c, uint32_t pos, uint32_t limit) {
    uint32_t len = 0;
    while (len + 8 <= limit) {
        const uint64_t diff = load64(buf + c + len) ^ load64(buf + pos + len);
        if (diff != 0) {
#if defined(__GNUC__) || defined(__clang__)
            return len + static_cast<uint32_t>(__builtin_ctzll(diff)) / 8;  // little-endian
#else
            break;
#endif
        }
        len += 8;
    }
    while (len < limit && buf[c + len] == buf[pos + len]) {
        ++len;
    }
    return len;
}

inline int level_for(uint32_t length) {
    int level = 0;
    while (level + 1 < NUM_LEVELS && LEVEL_LENGTH[level + 1] <= length) {
        ++level;
    }
    return level;
}

}  // namespace hc_detail

// The match at pos, as search_lz(pos, buf, end) gives it when its length is MIN_MATCH_LENGTH or
// more; length 0 otherwise. Calls must come with non-decreasing pos, each at WINDOW_SIZE or above.
inline lz_t hc_matchfinder_find(hc_matchfinder& mf, uint32_t pos) {
    using namespace hc_detail;
    if (pos + MIN_MATCH_LENGTH > mf.end) {
        return lz_t{};
    }
    const uint8_t* buf = mf.buf;
    const uint32_t win_start = pos - WINDOW_SIZE;
    const uint32_t left = mf.end - pos;
    const uint32_t limit = left < MAX_MATCH_LENGTH ? left : MAX_MATCH_LENGTH;

    // The oldest true candidate on the 4-byte chain; none means no match at all.
    catch_up(mf, 0, pos);
    const uint32_t h4 = bucket_of(mf.rolled[0]);
    const uint16_t tail4 = mf.buckets[0][h4].tail;
    if (outside_window(pos, tail4)) {
        return lz_t{};
    }
    const uint16_t* next4 = mf.next[0];
    uint16_t& head4 = mf.buckets[0][h4].head;
    while (head4 < win_start) {
        head4 = next4[head4 % RING_SIZE];
    }
    uint32_t best = 0;
    uint32_t best_i = 0;
    for (uint32_t c = head4;; c = next4[c % RING_SIZE]) {
        const uint32_t m = match_length(buf, c, pos, limit);
        if (m >= MIN_MATCH_LENGTH) {
            best = m;
            best_i = c;
            break;
        }
        if (c == tail4) {
            return lz_t{};  // only hash collisions
        }
    }

    // Walk on from the best candidate; only a strictly longer one replaces it, and each new best
    // moves the walk to the longest chain that every better candidate must be on.
    while (best < limit) {
        const int level = level_for(best);
        catch_up(mf, level, pos);
        const uint16_t tail = mf.buckets[level][bucket_of(mf.rolled[level])].tail;
        const uint16_t* next = mf.next[level];
        bool improved = false;
        for (uint32_t c = best_i; c != tail;) {
            c = next[c % RING_SIZE];
            if (buf[c + best] != buf[pos + best]) {
                continue;
            }
            const uint32_t m = match_length(buf, c, pos, limit);
            if (m > best) {
                best = m;
                best_i = c;
                improved = true;
                break;
            }
        }
        if (!improved) {
            break;
        }
    }
    return lz_t{static_cast<uint16_t>(best), static_cast<uint16_t>(best_i),
                static_cast<uint16_t>(pos - best_i)};
}

#endif

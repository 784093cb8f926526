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
// - The search starts at the longest level that can apply and steps down only when that level
//   holds no true match: the first true candidate found is then the earliest that can be longest.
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
constexpr uint16_t EMPTY = 0xFFFF;  // no position reaches this: the last one hashed is 65532

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t finish(uint64_t h) { return static_cast<uint32_t>(h >> (64 - HASH_BITS)); }

// Hash of the LEVEL_LENGTH[level] bytes at p. Longer prefixes fold in one 8-byte word at a time.
inline uint32_t hash_at(int level, const uint8_t* p) {
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    if (level == 0) {
        return finish(load32(p) * K);
    }
    uint64_t h = 0;
    const uint32_t words = LEVEL_LENGTH[level] / 8;
    for (uint32_t w = 0; w < words; ++w) {
        h = (h ^ load64(p + 8 * w)) * K;
        h ^= h >> 29;
    }
    return finish(h * K + static_cast<uint64_t>(level));
}

}  // namespace hc_detail

struct hc_matchfinder {
    const uint8_t* buf;  // the compressor's working array: zero bytes, then the data
    uint32_t end;        // one past the data's last byte
    uint32_t next_insert;
    uint16_t head[hc_detail::NUM_LEVELS][hc_detail::NUM_BUCKETS];
    uint16_t tail[hc_detail::NUM_LEVELS][hc_detail::NUM_BUCKETS];
    uint16_t next[hc_detail::NUM_LEVELS][hc_detail::RING_SIZE];
};

inline void hc_matchfinder_init(hc_matchfinder& mf, const uint8_t* buf, uint32_t end) {
    mf.buf = buf;
    mf.end = end;
    mf.next_insert = 0;
    std::memset(mf.tail, 0xFF, sizeof mf.tail);  // every bucket EMPTY
}

namespace hc_detail {

// Appends position n to its bucket at one level. Heads are moved past positions that have left
// the window, so that no link older than the ring is ever followed.
inline void insert(hc_matchfinder& mf, int level, uint32_t n) {
    const uint32_t h = hash_at(level, mf.buf + n);
    uint16_t& head = mf.head[level][h];
    uint16_t& tail = mf.tail[level][h];
    if (tail == EMPTY || tail + WINDOW_SIZE < n) {
        head = static_cast<uint16_t>(n);
    } else {
        uint16_t* next = mf.next[level];
        while (head + WINDOW_SIZE < n) {
            head = next[head % RING_SIZE];
        }
        next[tail % RING_SIZE] = static_cast<uint16_t>(n);
    }
    tail = static_cast<uint16_t>(n);
}

// Adds every position before pos to each chain whose prefix fits in the data.
inline void insert_until(hc_matchfinder& mf, uint32_t pos) {
    for (uint32_t n = mf.next_insert; n < pos; ++n) {
        for (int level = 0; level < NUM_LEVELS && n + LEVEL_LENGTH[level] <= mf.end; ++level) {
            insert(mf, level, n);
        }
    }
    if (pos > mf.next_insert) {
        mf.next_insert = pos;
    }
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
    insert_until(mf, pos);
    const uint8_t* buf = mf.buf;
    const uint32_t win_start = pos - WINDOW_SIZE;
    const uint32_t left = mf.end - pos;
    const uint32_t limit = left < MAX_MATCH_LENGTH ? left : MAX_MATCH_LENGTH;

    // Find the earliest candidate at the longest level that holds a true match.
    uint32_t best = 0;
    uint32_t best_i = 0;
    int level = NUM_LEVELS - 1;
    for (; level >= 0 && best == 0; --level) {
        const uint32_t len = LEVEL_LENGTH[level];
        if (len > limit) {
            continue;
        }
        const uint32_t h = hash_at(level, buf + pos);
        const uint16_t tail = mf.tail[level][h];
        if (tail == EMPTY || tail < win_start) {
            continue;
        }
        const uint16_t* next = mf.next[level];
        uint16_t& head = mf.head[level][h];
        while (head < win_start) {
            head = next[head % RING_SIZE];
        }
        for (uint32_t c = head;; c = next[c % RING_SIZE]) {
            const uint32_t m = match_length(buf, c, pos, limit);
            if (m >= len) {
                best = m;
                best_i = c;
                break;
            }
            if (c == tail) {
                break;
            }
        }
    }
    if (best == 0) {
        return lz_t{};
    }

    // Walk on from the best candidate; only a strictly longer one replaces it, and each new best
    // moves the walk to the longest chain that every better candidate must be on.
    while (best < limit) {
        const int lv = level_for(best);
        const uint16_t tail = mf.tail[lv][hash_at(lv, buf + pos)];
        const uint16_t* next = mf.next[lv];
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

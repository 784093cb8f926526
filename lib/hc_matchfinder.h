// Fast match finder for the compressor: the same answers as the exhaustive search_lz for every
// match of MIN_MATCH_LENGTH bytes or more (the earliest of the longest), found through hash chains.
//
// Why it is built this way:
// - The block's bytes depend on which of several equally long matches wins: the earliest. So each
//   chain links a position forward to the next position with the same hash, and chains are walked
//   oldest first; a later candidate replaces the best only when it is strictly longer, exactly as
//   in the exhaustive scan.
// - A candidate that beats a best match of b bytes agrees with the current position on its first
//   b + 1 bytes, so for every offset k with k + 4 <= b + 1 its 4-byte piece at c + k is that of
//   pos + k, and the walk may follow any of those chains. Of two, the one with fewer positions is
//   taken (each bucket counts its positions): the piece at pos, whose walk starts at the best match
//   itself, or the piece that takes in the byte after the best match, walked from its oldest
//   position, which is rare in text after most words and in a run of zeros after the run.
// - Where even that piece is common (small alphabets, repetitive graphics), chains by
//   8-byte prefix take over: their oldest true candidate is where the longest match can first
//   stand, and if there is none no match reaches 8 bytes, which ends the 4-byte walk at 7. These
//   chains are only brought up to date when a search needs them, and then only over the window.
// - Where the piece is a run of one byte value, the positions of one run of a candidate follow
//   each other on its chain, and at most two of them can beat the best; the walk passes over the
//   rest of that run at once, so long zero runs in graphics do not make it crawl.
// - On runs and periodic data the oldest candidate in the window already reaches 96 bytes, and
//   the search stops there at once. On incompressible data most positions have no 4-byte copy at
//   all; hc_matchfinder_skip passes over them in a tight loop.
// - Walks look up to MAX_MATCH_LENGTH positions ahead of the current one, so positions are added
//   that far ahead. Every buffer index has its own link, so no link is ever overwritten.
//
// The finder's tables belong to one compress call (448 KiB on the stack); nothing is allocated
// and nothing survives the call.
#ifndef VORLANE_HC_MATCHFINDER_H
#define VORLANE_HC_MATCHFINDER_H

#include <cstdint>
#include <cstring>

#include "compress.h"

namespace hc_detail {

constexpr int NUM_LEVELS = 2;
constexpr uint32_t LEVEL_LENGTH[NUM_LEVELS] = {4, 8};
constexpr int HASH_BITS = 14;
constexpr uint32_t NUM_BUCKETS = 1u << HASH_BITS;
// A position added now may still be searched from this many positions back.
constexpr uint32_t LIVE_SPAN = WINDOW_SIZE + MAX_MATCH_LENGTH;
// An empty bucket's tail: no position reaches it (the last one hashed is 65532), and
// `n - EMPTY > LIVE_SPAN` holds for every n, so an empty bucket reads as one that has died out.
constexpr uint16_t EMPTY = 0xFFFF;
// A 4-byte chain longer than this is worth the 8-byte chains.
constexpr uint32_t COMMON_CHAIN = 32;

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

// A level's prefix bytes at p as one number (the 4-byte one zero-extended).
inline uint64_t prefix(int level, const uint8_t* p) {
    return level == 0 ? load32(p) : load64(p);
}

inline uint32_t bucket_of(int level, const uint8_t* p) {
    if (level == 0) {
        return (load32(p) * 0x9E3779B1u) >> (32 - HASH_BITS);
    }
    return static_cast<uint32_t>((load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}

}  // namespace hc_detail

struct hc_matchfinder {
    const uint8_t* buf;  // the compressor's working array: zero bytes, then the data
    uint32_t end;        // one past the data's last byte
    uint32_t frontier[hc_detail::NUM_LEVELS];  // every live position before it is on its chain
    struct bucket {
        uint16_t head;   // oldest position on the chain (some may have left the window)
        uint16_t tail;   // newest
        uint16_t count;  // positions from head to tail: how common the prefix is
    } buckets[hc_detail::NUM_LEVELS][hc_detail::NUM_BUCKETS];
    uint16_t next[hc_detail::NUM_LEVELS][DATA_SIZE];  // the next position on the same chain
};

inline void hc_matchfinder_init(hc_matchfinder& mf, const uint8_t* buf, uint32_t end) {
    mf.buf = buf;
    mf.end = end;
    for (uint32_t& f : mf.frontier) {
        f = 0;
    }
    for (auto& level : mf.buckets) {
        for (auto& b : level) {
            b.tail = hc_detail::EMPTY;
        }
    }
}

namespace hc_detail {

// Appends position n (the newest so far) to its chain; a chain whose newest position no search to
// come can reach starts afresh.
inline void insert_one(hc_matchfinder& mf, int level, uint32_t n) {
    hc_matchfinder::bucket& b = mf.buckets[level][bucket_of(level, mf.buf + n)];
    if (n - b.tail > LIVE_SPAN) {
        b.head = static_cast<uint16_t>(n);
        b.count = 1;
    } else {
        const uint16_t* next = mf.next[level];
        while (n - b.head > LIVE_SPAN) {  // keeps count to the positions a search can still use
            b.head = next[b.head];
            --b.count;
        }
        mf.next[level][b.tail] = static_cast<uint16_t>(n);
        ++b.count;
    }
    b.tail = static_cast<uint16_t>(n);
}

// Adds the positions from a chain's frontier up to (not including) pos, as far as the prefix
// fits in the data. Positions that no search to come can reach are skipped.
inline void catch_up(hc_matchfinder& mf, int level, uint32_t pos) {
    uint32_t n = mf.frontier[level];
    if (n >= pos) {
        return;  // the common case: nothing to add
    }
    const uint32_t len = LEVEL_LENGTH[level];
    const uint32_t stop = mf.end >= len && pos > mf.end - len + 1 ? mf.end - len + 1 : pos;
    if (n >= stop) {
        return;
    }
    if (stop > n + LIVE_SPAN) {
        n = stop - LIVE_SPAN;
    }
    for (; n < stop; ++n) {
        insert_one(mf, level, n);
    }
    mf.frontier[level] = stop;
}

// Bytes that agree from c and pos on, up to limit.
inline uint32_t match_length(const uint8_t* buf, uint32_t c, uint32_t pos, uint32_t limit) {
    uint32_t len = 0;
    while (len + 8 <= limit) {
        const uint64_t diff = load64(buf + c + len) ^ load64(buf + pos + len);
        if (diff != 0) {
#if (defined(__GNUC__) || defined(__clang__)) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The lowest set bit is in the first byte that differs.
            return len + static_cast<uint32_t>(__builtin_ctzll(diff)) / 8;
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

// Moves a chain's head past the positions before win_start, which no search to come can use. The
// caller makes sure that the tail is at win_start or later, so the walk stops there at the latest.
inline void drop_before(hc_matchfinder& mf, int level, hc_matchfinder::bucket& b,
                        uint32_t win_start) {
    const uint16_t* next = mf.next[level];
    while (b.head < win_start) {
        b.head = next[b.head];
        --b.count;
    }
}

// How many bytes from p on, up to limit, equal p[0].
inline uint32_t run_length(const uint8_t* p, uint32_t limit) {
    const uint64_t pattern = 0x0101010101010101ull * p[0];
    uint32_t len = 0;
    while (len + 8 <= limit && load64(p + len) == pattern) {
        len += 8;
    }
    while (len < limit && p[len] == p[0]) {
        ++len;
    }
    return len;
}

// The oldest candidate in pos's window that truly shares the chain's whole prefix with pos (not
// just its hash), with the bytes it agrees on; false if there is none.
inline bool oldest_true_candidate(hc_matchfinder& mf, int level, uint32_t pos, uint32_t limit,
                                  uint32_t& cand, uint32_t& length) {
    catch_up(mf, level, pos);
    hc_matchfinder::bucket& b = mf.buckets[level][bucket_of(level, mf.buf + pos)];
    const uint32_t win_start = pos - WINDOW_SIZE;
    if (b.tail == EMPTY || b.tail < win_start) {
        return false;
    }
    const uint16_t* next = mf.next[level];
    drop_before(mf, level, b, win_start);
    for (uint32_t c = b.head; c < pos; c = next[c]) {
        const uint32_t m = match_length(mf.buf, c, pos, limit);
        if (m >= LEVEL_LENGTH[level]) {
            cand = c;
            length = m;
            return true;
        }
        if (c == b.tail) {
            break;
        }
    }
    return false;
}

// Where the walk for a candidate longer than `best` bytes goes: the offset k of a piece that such
// a candidate must share with pos + k. Two are weighed by their chains' counts: the piece at pos
// itself (k = 0), whose chain best_i is on, so that the walk starts at the best match; and the one
// that takes in the byte a longer candidate must add (k = best - length + 1), walked from its
// oldest position, which is rare wherever the match ends in something uncommon: a rare word, the
// end of a run. Weighing more offsets in between was measured to cost more than it saves.
inline uint32_t rarest_offset(const hc_matchfinder& mf, int level, uint32_t pos, uint32_t best) {
    const uint8_t* p = mf.buf + pos;
    const uint32_t last = best - LEVEL_LENGTH[level] + 1;
    if (prefix(level, p + last) == prefix(level, p)) {
        return 0;  // the same piece, on the same chain (inside a run, say)
    }
    const hc_matchfinder::bucket* buckets = mf.buckets[level];
    return buckets[bucket_of(level, p + last)].count <= buckets[bucket_of(level, p)].count ? last
                                                                                           : 0;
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
    const uint32_t left = mf.end - pos;
    const uint32_t limit = left < MAX_MATCH_LENGTH ? left : MAX_MATCH_LENGTH;

    uint32_t best = 0;
    uint32_t best_i = 0;
    if (!oldest_true_candidate(mf, 0, pos, limit, best_i, best)) {
        return lz_t{};
    }
    int level = 0;
    uint32_t cap = limit;
    if (best == limit) {
        return lz_t{static_cast<uint16_t>(best), static_cast<uint16_t>(best_i),
                    static_cast<uint16_t>(pos - best_i)};
    }
    uint32_t k = rarest_offset(mf, 0, pos, best);
    bool k_chosen = true;
    // The 8-byte chains are for matches whose 4-byte pieces are common (small alphabets,
    // repetitive graphics): where the chosen piece is rare, the 4-byte walk is short already.
    if (LEVEL_LENGTH[1] <= limit &&
        mf.buckets[0][bucket_of(0, buf + pos + k)].count > COMMON_CHAIN) {
        uint32_t c, m;
        if (oldest_true_candidate(mf, 1, pos, limit, c, m)) {
            best = m;
            best_i = c;
            level = 1;
            k_chosen = false;
        } else {
            cap = LEVEL_LENGTH[1] - 1;
        }
    }

    // Walk on from the best candidate along the rarest chain that every longer candidate is on;
    // only a strictly longer one replaces it, and then the chain is chosen again.
    const uint16_t* next = mf.next[level];
    const uint32_t win_start = pos - WINDOW_SIZE;
    while (best < cap) {
        if (!k_chosen) {
            k = rarest_offset(mf, level, pos, best);
        }
        k_chosen = false;
        catch_up(mf, level, pos + k);
        hc_matchfinder::bucket& b = mf.buckets[level][bucket_of(level, buf + pos + k)];
        const uint32_t after = best_i + k;  // chain entries up to here are not candidates
        if (b.tail == EMPTY || b.tail <= after) {
            break;
        }
        uint32_t ck = after;
        if (k + LEVEL_LENGTH[level] > best) {  // a chain best_i is not on: start at its oldest
            drop_before(mf, level, b, win_start);
            ck = b.head;
            while (ck <= after) {
                ck = next[ck];
            }
        } else {
            ck = next[ck];
        }
        // Runs of one byte value: where the chain's prefix is such a run, the positions inside one
        // run of the candidates follow each other on the chain, and at most two of them can beat
        // the best (see below), so the walk passes over the rest of that run at once.
        const uint32_t len = LEVEL_LENGTH[level];
        const uint8_t v = buf[pos + k];
        const uint64_t run_of_v = (level == 0 ? 0x01010101ull : 0x0101010101010101ull) * v;
        const bool run_prefix = prefix(level, buf + pos + k) == run_of_v;
        const uint32_t pos_run = run_prefix ? run_length(buf + pos + k, limit - k) : 0;
        // The run at pos + k ends inside the bytes a better match must have: only the candidate
        // whose own run ends at the same place can agree past it.
        const bool run_ends_inside = run_prefix && pos_run <= best - k;
        // Without an offset, the longest run of a candidate run is also a candidate.
        const bool run_from_start = run_prefix && !run_ends_inside && k == 0;
        bool improved = false;
        auto try_candidate = [&](uint32_t c) {
            if (buf[c + best] != buf[pos + best]) {
                return false;
            }
            const uint32_t m = match_length(buf, c, pos, limit);
            if (m <= best) {
                return false;
            }
            best = m;
            best_i = c;
            return true;
        };
        if (!run_ends_inside && !run_from_start) {
            for (;; ck = next[ck]) {
                if (ck >= pos + k) {
                    break;
                }
                if (try_candidate(ck - k)) {
                    improved = true;
                    break;
                }
                if (ck == b.tail) {
                    break;
                }
            }
        } else {
            for (;; ck = next[ck]) {
                if (ck >= pos + k) {
                    break;
                }
                // A longer run than this only places the aligned candidate at pos + k or later.
                const uint32_t cand_run =
                    buf[ck] == v ? run_length(buf + ck, pos + k - ck + pos_run) : 0;
                if (cand_run >= len) {
                    // ck .. ck + cand_run - 1 hold v, so positions ck .. ck + cand_run - len are
                    // the next entries of this chain. The candidate at ck + j agrees with pos + k
                    // on a run of cand_run - j bytes of v: unless that is exactly pos_run, it
                    // differs at or before byte pos_run, which lies inside the best match when the
                    // run ends inside. From the start, j = 0 has the longest run, the rest shorter.
                    uint32_t last = ck + cand_run - len;  // this run's last entry on the chain
                    if (last > pos + k - 1) {
                        last = pos + k - 1;
                    }
                    if (run_from_start && try_candidate(ck - k)) {
                        improved = true;
                        break;
                    }
                    if (cand_run >= pos_run && (cand_run > pos_run || !run_from_start)) {
                        const uint32_t aligned = ck + cand_run - pos_run;
                        if (aligned <= last && try_candidate(aligned - k)) {
                            improved = true;
                            break;
                        }
                    }
                    ck = last;
                } else if (try_candidate(ck - k)) {  // a hash collision: it fails the usual way
                    improved = true;
                    break;
                }
                if (ck == b.tail) {
                    break;
                }
            }
        }
        if (!improved) {
            break;
        }
    }
    return lz_t{static_cast<uint16_t>(best), static_cast<uint16_t>(best_i),
                static_cast<uint16_t>(pos - best_i)};
}

// The first position from pos on (below stop, which may not exceed end - MIN_MATCH_LENGTH + 1)
// that can have a match: one whose 4-byte chain holds a position of its window. Every position
// before it has none, and is added to the chains on the way. This is the whole search on
// incompressible data, so it is kept to a few instructions a byte.
inline uint32_t hc_matchfinder_skip(hc_matchfinder& mf, uint32_t pos, uint32_t stop) {
    using namespace hc_detail;
    catch_up(mf, 0, pos);
    const uint8_t* buf = mf.buf;
    for (uint32_t q = pos; q < stop; ++q) {
        const hc_matchfinder::bucket& b = mf.buckets[0][bucket_of(0, buf + q)];
        const uint32_t tail = b.tail;
        if (tail != EMPTY && tail + WINDOW_SIZE >= q) {
            // A chain of one earlier position that only shares the hash holds no match either.
            const bool lone_collision =
                b.head == tail && tail < q && load32(buf + tail) != load32(buf + q);
            if (!lone_collision) {
                return q;
            }
        }
        if (mf.frontier[0] == q) {
            insert_one(mf, 0, q);
            mf.frontier[0] = q + 1;
        }
    }
    return stop;
}

#endif

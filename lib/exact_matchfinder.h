// Fast match finder for the compressor: the same answers as the exhaustive search_lz for every
// match of MIN_MATCH_LENGTH bytes or more (the earliest of the longest), found through chains of
// positions that share their exact leading 4 or 8 bytes.
//
// Why it is built this way:
// - Chains are exact: a chain holds the positions of one 4-byte string (or 8-byte string), in
//   increasing order, so a walk never visits a position whose leading bytes differ from the ones
//   searched for, whatever the data. At the start of a block each position's string is looked up
//   in an open-addressed table whose keys are the strings themselves, so a collision costs a probe
//   and never a walk. Each position is linked behind the newest one of its string as it is met,
//   so the table's one pass makes the chains. Since any fixed hash can be crowded by data built
//   for it, a block whose strings take more than a few probes a position goes whole to the finder
//   whose cost does not depend on the data (rank_matchfinder.h). The 8-byte chains come from the
//   4-byte ones by counting sorts, the first time a walk needs them.
// - The block's bytes depend on which of several equally long matches wins: the earliest. Chains
//   are walked oldest first; a later candidate replaces the best only when it is strictly longer,
//   exactly as in the exhaustive scan.
// - A candidate that beats a best match of b bytes agrees with the current position on its first
//   b + 1 bytes, so for every offset k with k + 4 <= b + 1 its 4-byte piece at c + k is that of
//   pos + k, and the walk may follow any of those chains. It takes the one with the fewest
//   entries left to walk, of four weighed: three pieces inside the best match (at its start, its
//   middle and its end), where a walk starts right after best_i and the entries left are known
//   exactly, and the piece that takes in the byte after the best match, walked from its oldest
//   position in the window, which is rare in text after most words and in a run of zeros after
//   the run.
// - Where even that piece is common (small alphabets, repetitive graphics), the 8-byte chains
//   take over: their oldest candidate is where the longest match can first stand, and if there is
//   none no match reaches 8 bytes, which ends the 4-byte walk at 7.
// - Where the piece is a run of one byte value, the positions of one run of a candidate follow
//   each other on its chain, and at most two of them can beat the best; the walk passes over the
//   rest of that run at once, so long zero runs in graphics do not make it crawl.
// - On runs and periodic data the oldest candidate in the window already reaches 96 bytes, and
//   the search stops there at once. On incompressible data most positions have no 4-byte copy in
//   their window at all; the grouping marks them, and exact_matchfinder_skip passes over them.
//
// The tables (some 1.6 MiB, and the 1 MiB table of strings) live in the compressor's workspace;
// each call writes every entry it later reads, over the positions of its own block, so the cost of
// a call follows its size. What keeps from block to block (the table of strings, whose entries
// carry the mark of their block; the links of the zero bytes in front) is made ready the first time
// a block needs it: a new workspace's table comes zeroed, and a small block clears nothing sized
// for a large one.
#ifndef VORLANE_EXACT_MATCHFINDER_H
#define VORLANE_EXACT_MATCHFINDER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "format.h"
#include "match_length.h"

// For code that runs once in a while beside a hot loop: inlined, it costs the loop registers.
#if defined(_MSC_VER) && !defined(__clang__)
#define VORLANE_NOINLINE __declspec(noinline)
#elif defined(__GNUC__) || defined(__clang__)
#define VORLANE_NOINLINE __attribute__((noinline))
#else
#define VORLANE_NOINLINE
#endif

namespace vorlane {

namespace exact_detail {

constexpr int NUM_LEVELS = 2;
constexpr uint32_t LEVEL_LENGTH[NUM_LEVELS] = {4, 8};
// A 4-byte chain with more positions than this in the window is worth the 8-byte chains.
constexpr uint32_t COMMON_CHAIN = 8;
// Building them costs a few passes over the block; they are built once the 4-byte walks have taken
// this many chain entries per position searched so far (plus a start of one window's worth).
constexpr uint32_t WALKED_PER_POSITION = 2;
// The table of 4-byte strings: twice as many slots as a block has positions, at most.
constexpr uint32_t STRING_TABLE_BITS = 17;
constexpr uint32_t STRING_TABLE_SLOTS = 1u << STRING_TABLE_BITS;
// A block whose strings take more probes than this per position (plus a few) goes to the other
// finder.
constexpr uint32_t PROBES_PER_POSITION = 4;
// The searches' budget: units per position of the block so far, plus a start. A search costs
// SEARCH_UNITS, each walk along a chain WALK_UNITS, a chain entry taken one, a candidate compared
// in full one more for every 8 bytes it agrees on, building the 8-byte chains 1.5 a position of
// the block. Each of them is a bounded amount of code, so the units bound the searches' cost.
// The budget is looked at before each search and each walk, which takes at most the window's
// entries.
constexpr uint32_t WORK_PER_POSITION = 6;
constexpr uint32_t WORK_START = WINDOW_SIZE / 2;
// Less for the first positions, while the window still reaches the zero bytes in front that the
// other finder does not sort: handed over there, it sorts as much of the block as from its start,
// so that the walks' work before is not work it is spared.
constexpr uint32_t EARLY_POSITIONS = WINDOW_SIZE - MAX_MATCH_LENGTH - 1;
constexpr uint32_t EARLY_WORK_PER_POSITION = 2;
constexpr uint32_t SEARCH_UNITS = 4;
constexpr uint32_t WALK_UNITS = 4;  // choosing the chain and finding where to start on it

// Where the table of 2^bits slots starts looking for the 4-byte string v (little-endian).
inline uint32_t string_slot(uint32_t v, uint32_t bits) {
    return (v * 0x9E3779B1u) >> (32 - bits);
}

// The first `length` bytes at p (4 or 8) as one number.
inline uint64_t prefix(uint32_t length, const uint8_t* p) {
    return length == 4 ? load32(p) : load64(p);
}

// The positions whose first `length` bytes lie in the data or the zero bytes before it, grouped
// by those bytes. A group is a chain: its positions in increasing order, each linked to the next.
// Positions before `first` (= WINDOW_SIZE + 1 - length) hold only zero bytes; they form the start
// of group 0, which is the group of the all-zero string, and are not sorted.
struct chain_level {
    uint16_t next[DATA_SIZE];    // the next position of the same group (none after the newest)
    uint16_t rank[DATA_SIZE];    // how many positions of its group come before a position
    uint16_t group[DATA_SIZE];   // each position's group
    uint16_t head[DATA_SIZE];    // a group's oldest position that may still be in a search's window
    uint16_t sorted[DATA_SIZE];  // the sorts' output: the positions, group after group
    uint32_t groups;
};

}  // namespace exact_detail

// Only the few fields with an initializer are set when the finder is made: every table is written
// by a block before it reads it, or (the table of strings, the sort's bucket counts and the links
// of the zero bytes in front, all of which keep from block to block) made ready the first time a
// block needs it, so that a small block pays for what it uses.
struct exact_matchfinder {
    const uint8_t* buf;  // the compressor's working array: zero bytes, then the data
    uint32_t end;        // one past the data's last byte
    uint32_t walked;     // chain entries the walks have taken
    // The budget of the searches: `work` counts their units (WORK_PER_POSITION); past the
    // allowance or `work_limit` a search gives up and sets `spent`, and the rest of the block is
    // left to the finder whose cost does not depend on the data (rank_matchfinder.h). `spent` is
    // also set by a block that the table of strings cannot take.
    uint32_t work;
    uint32_t work_limit;
    uint32_t work_rate;   // units allowed a position: WORK_PER_POSITION (at most 65535)
    uint32_t early_rate;  // and the first EARLY_POSITIONS: EARLY_WORK_PER_POSITION
    // The table of strings has taken the positions before table_end, of those before table_stop,
    // and may still probe probes_left times.
    uint32_t table_end;
    uint32_t table_stop;
    uint32_t table_bits;
    uint32_t probes_left;
    bool spent;
    bool long_chains;  // the 8-byte level is built for this block
    exact_detail::chain_level level[exact_detail::NUM_LEVELS];
    // 1 where the 4-byte string at a position also occurs in its window: a match is there. 0 at
    // the last 3 positions of the data and at its end, whose 4 bytes run past it.
    uint8_t has_match[DATA_SIZE + 1];
    // Scratch for the 8-byte level's sort: its order, and its bucket counts.
    uint16_t scratch[DATA_SIZE];
    uint16_t bucket[DATA_SIZE];  // counts and starts, up to MAX_INPUT_SIZE
    // The 4-byte strings met so far in the block and their groups, open-addressed by a hash of the
    // string. An entry belongs to the block whose mark it has; marks run 1, 2, ... from block to
    // block, so the table is cleared only when they wrap.
    // The table has STRING_TABLE_SLOTS entries and belongs to whoever made the finder, apart from
    // the rest: made with calloc, it is zero at no cost where the memory is new.
    struct string_entry {
        uint32_t string;
        uint16_t group;
        uint16_t mark;
    }* strings = nullptr;
    uint32_t strings_ready = 0;  // the slots below this one hold a mark: 0 or an earlier block's
    uint16_t mark = 0;
    // Per level: the links and ranks of the zero bytes in front (but the last, whose link changes
    // from block to block) are in place. They are the same for every block.
    bool front_ready[exact_detail::NUM_LEVELS] = {};
};

namespace exact_detail {

inline uint32_t first_position(uint32_t length) {
    return WINDOW_SIZE + 1 - length;
}

// Sorts the n data positions of the 8-byte level into `out`: by_second (the 4-byte level's data
// positions in group order) orders them, less 4, by the group of their second half already, and a
// stable counting sort by the group of the first half (0 for the zero bytes in front) orders
// them by the whole string.
inline void sort_by_first_half(exact_matchfinder& mf, uint32_t n, const uint16_t* by_second,
                               uint16_t* out) {
    const chain_level& lv4 = mf.level[0];
    const uint16_t* group4 = lv4.group;
    uint16_t* bucket = mf.bucket;
    std::memset(bucket, 0, (lv4.groups + 1) * sizeof bucket[0]);
    const uint32_t first = first_position(8);
    for (uint32_t p = first; p < first + n; ++p) {
        ++bucket[group4[p] + 1];
    }
    for (uint32_t g = 1; g <= lv4.groups; ++g) {
        bucket[g] += bucket[g - 1];
    }
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t p = by_second[j] - 4u;
        out[bucket[group4[p]]++] = static_cast<uint16_t>(p);
    }
}

// The 4-byte level's data positions in group order, into `out`, from the group sizes that
// group_by_table leaves in the bucket counts.
inline void order_by_group(exact_matchfinder& mf, uint32_t n, uint16_t* out) {
    const chain_level& lv4 = mf.level[0];
    uint16_t* start = mf.bucket;
    const uint32_t first = first_position(4);
    uint32_t sum = 0;
    for (uint32_t g = 0; g < lv4.groups; ++g) {
        const uint32_t c = g == 0 ? start[0] - first : start[g];
        start[g] = static_cast<uint16_t>(sum);
        sum += c;
    }
    for (uint32_t p = first; p < first + n; ++p) {
        out[start[lv4.group[p]]++] = static_cast<uint16_t>(p);
    }
}

// Links the zero bytes in front of the data, the first positions of group 0, in order. Only the
// last one's link differs from block to block (to the group's first data position, if any); the
// rest are made once.
inline void link_front(exact_matchfinder& mf, int level) {
    chain_level& lv = mf.level[level];
    const uint32_t first = first_position(LEVEL_LENGTH[level]);
    if (!mf.front_ready[level]) {
        for (uint32_t p = 0; p < first; ++p) {
            lv.next[p] = static_cast<uint16_t>(p + 1);
            lv.rank[p] = static_cast<uint16_t>(p);
        }
        mf.front_ready[level] = true;
    }
    lv.next[first - 1] = static_cast<uint16_t>(first);
}

// Numbers the groups of a level whose sorted data positions are in place, the all-zero string
// first (it is group 0 even when no data position holds it, since the zero bytes in front do),
// and links each group's positions.
inline void number_groups(exact_matchfinder& mf, int level, uint32_t n) {
    chain_level& lv = mf.level[level];
    const uint32_t length = LEVEL_LENGTH[level];
    const uint32_t first = first_position(length);
    link_front(mf, level);
    for (uint32_t p = first - length; p < first; ++p) {
        lv.group[p] = 0;  // read by the next level's sort
    }
    lv.head[0] = 0;
    uint32_t g = 0;
    uint64_t key = 0;
    uint32_t before = first - 1;
    for (uint32_t i = first; i < first + n; ++i) {
        const uint32_t p = lv.sorted[i];
        const uint64_t k = prefix(length, mf.buf + p);
        const bool same = k == key;
        if (same) {
            lv.next[before] = static_cast<uint16_t>(p);
            lv.rank[p] = static_cast<uint16_t>(lv.rank[before] + 1);
        } else {
            key = k;
            ++g;
            lv.head[g] = static_cast<uint16_t>(p);
            lv.rank[p] = 0;
        }
        lv.group[p] = static_cast<uint16_t>(g);
        before = p;
    }
    lv.groups = g + 1;
}

// The 4-byte chains through the table of strings: each data position's string is looked up (or
// entered, with the next group number) and linked behind its group's newest position. The table
// takes the positions a stretch at a time, just ahead of the searches, so that a block handed to
// the other finder has not paid for the table past that point. Where the strings take more than
// PROBES_PER_POSITION probes a position, the finder gives up (`spent`): data can be built to crowd
// one part of any fixed hash.
inline void start_table(exact_matchfinder& mf, uint32_t n) {
    chain_level& lv = mf.level[0];
    const uint32_t first = first_position(4);
    if (++mf.mark == 0) {  // the marks wrapped: old entries could pass for this block's
        std::memset(mf.strings, 0, mf.strings_ready * sizeof mf.strings[0]);
        mf.mark = 1;
    }
    uint32_t bits = 10;
    while (bits < STRING_TABLE_BITS && (1u << bits) < 2 * n) {
        ++bits;
    }
    if (mf.strings_ready < 1u << bits) {  // slots no block has used yet
        std::memset(mf.strings + mf.strings_ready, 0,
                    ((1u << bits) - mf.strings_ready) * sizeof mf.strings[0]);
        mf.strings_ready = 1u << bits;
    }
    mf.table_bits = bits;
    // The zero string is group 0, whose first positions are the zero bytes in front.
    mf.strings[string_slot(0, bits)] = {0, 0, mf.mark};
    link_front(mf, 0);
    for (uint32_t p = first - 4; p < first; ++p) {
        lv.group[p] = 0;  // read by the 8-byte level's sort
    }
    lv.head[0] = 0;
    mf.bucket[0] = static_cast<uint16_t>(first);       // each group's positions so far
    mf.scratch[0] = static_cast<uint16_t>(first - 1);  // and the newest of them
    lv.groups = 1;
    mf.table_end = first;
    mf.table_stop = first + n;
    mf.probes_left = 64;
}

// The table takes the positions up to `upto` (at most table_stop). Out of line: it runs once a
// stretch.
VORLANE_NOINLINE inline void extend_table(exact_matchfinder& mf, uint32_t upto) {
    if (mf.spent) {
        return;
    }
    chain_level& lv = mf.level[0];
    const uint8_t* buf = mf.buf;
    const uint16_t mark = mf.mark;
    const uint32_t bits = mf.table_bits;
    const uint32_t mask = (1u << bits) - 1;
    uint16_t* count = mf.bucket;  // kept for order_by_group
    uint16_t* last = mf.scratch;
    uint32_t groups = lv.groups;
    const uint32_t stop = upto < mf.table_stop ? upto : mf.table_stop;
    uint32_t probes_left = mf.probes_left + PROBES_PER_POSITION * (stop - mf.table_end);
    for (uint32_t p = mf.table_end; p < stop; ++p) {
        const uint32_t v = load32(buf + p);
        uint32_t h = string_slot(v, bits);
        for (;;) {
            exact_matchfinder::string_entry& e = mf.strings[h];
            if (e.mark != mark) {  // a new string: a group of its own so far
                const uint32_t g = groups++;
                e = {v, static_cast<uint16_t>(g), mark};
                lv.group[p] = static_cast<uint16_t>(g);
                lv.rank[p] = 0;
                lv.head[g] = static_cast<uint16_t>(p);
                count[g] = 1;
                last[g] = static_cast<uint16_t>(p);
                mf.has_match[p] = 0;
                break;
            }
            if (e.string == v) {
                const uint32_t g = e.group;
                const uint32_t before = last[g];
                lv.group[p] = static_cast<uint16_t>(g);
                lv.rank[p] = count[g]++;
                lv.next[before] = static_cast<uint16_t>(p);
                mf.has_match[p] = p - before <= WINDOW_SIZE;
                last[g] = static_cast<uint16_t>(p);
                break;
            }
            if (--probes_left == 0) {
                mf.spent = true;
                return;
            }
            h = (h + 1) & mask;
        }
    }
    lv.groups = groups;
    mf.table_end = stop;
    mf.probes_left = probes_left;
}

// Positions past a search's own that it reads: its pieces and the marks of its match's end.
constexpr uint32_t TABLE_AHEAD = 128;
// The stretch the table takes at once.
constexpr uint32_t TABLE_STRETCH = 2048;

// The table made ready for a search at pos; false if it gave up.
inline bool table_ready(exact_matchfinder& mf, uint32_t pos) {
    if (pos + TABLE_AHEAD > mf.table_end) {
        extend_table(mf, pos + TABLE_AHEAD + TABLE_STRETCH);
    }
    return !mf.spent;
}

// What building the 8-byte chains costs, in units: a few passes over the block.
inline uint32_t long_chain_units(const exact_matchfinder& mf) {
    const uint32_t n = mf.end - WINDOW_SIZE;
    return n + n / 2 + (mf.table_stop - mf.table_end);  // and the rest of the table first
}

// The 8-byte chains, from the 4-byte ones; made the first time a search needs them.
inline bool build_long_chains(exact_matchfinder& mf) {
    const uint32_t n = mf.end - WINDOW_SIZE;
    extend_table(mf, mf.table_stop);
    if (mf.spent) {
        return false;
    }
    order_by_group(mf, n, mf.scratch);
    sort_by_first_half(mf, n, mf.scratch, mf.level[1].sorted + first_position(8));
    number_groups(mf, 1, n);
    return true;
}

// Moves a group's head past the positions before win_start and returns it. The group holds a
// position at win_start or later (the one searched from), so the walk stops there at the latest.
inline uint32_t window_head(chain_level& lv, uint32_t g, uint32_t win_start) {
    uint32_t h = lv.head[g];
    while (h < win_start) {
        h = lv.next[h];
    }
    lv.head[g] = static_cast<uint16_t>(h);
    return h;
}

// Positions of the chain of the piece at q that lie in the window and before q.
inline uint32_t window_count(chain_level& lv, uint32_t q, uint32_t win_start) {
    return lv.rank[q] - lv.rank[window_head(lv, lv.group[q], win_start)];
}

// The best match so far and what the search knows.
struct search {
    uint32_t pos;
    uint32_t limit;      // the longest match that fits: MAX_MATCH_LENGTH or up to the data's end
    uint32_t win_start;  // the oldest position of pos's window
    uint32_t best;       // length of the best match
    uint32_t best_i;     // and where it starts
    uint32_t compared;   // units of the candidates compared in full
};

// The oldest position in pos's window that shares the level's whole prefix with pos, as the best
// match; false if there is none.
inline bool oldest_candidate(exact_matchfinder& mf, int level, search& s) {
    chain_level& lv = mf.level[level];
    const uint32_t c = window_head(lv, lv.group[s.pos], s.win_start);
    if (c >= s.pos) {
        return false;
    }
    s.best = match_length(mf.buf + c, mf.buf + s.pos, 0, s.limit);
    s.best_i = c;
    s.compared += s.best / 8;  // charged as a comparison's bytes, beyond the search's units
    return true;
}

// Where the walk for a candidate longer than `best` bytes goes: the offset k of a piece that such
// a candidate must share with pos + k. Weighed: the pieces inside the best match at its start
// (k = 0), middle and end, whose chains best_i + k is on, so that the walk starts right after it
// with a known number of entries left; and the one that takes in the byte a longer candidate must
// add (k = best - length + 1), walked from its oldest position in the window, which is rare
// wherever the match ends in something uncommon: a rare word, the end of a run. Weighing more
// pieces was measured to cost more than it saves.
inline uint32_t choose_offset(exact_matchfinder& mf, int level, const search& s) {
    const uint32_t length = LEVEL_LENGTH[level];
    const uint8_t* p = mf.buf + s.pos;
    const uint32_t last = s.best - length + 1;
    if (prefix(length, p + last) == prefix(length, p)) {
        return 0;  // the same piece, on the same chain (inside a run, say)
    }
    chain_level& lv = mf.level[level];
    // Inside the best match the walk would start right after best_i + k: what is left of the
    // chain is known exactly.
    uint32_t k_best = 0;
    uint32_t left_best = lv.rank[s.pos] - lv.rank[s.best_i];
    for (uint32_t k : {(last - 1) / 2, last - 1}) {
        const uint32_t left = lv.rank[s.pos + k] - lv.rank[s.best_i + k];
        if (left < left_best) {
            left_best = left;
            k_best = k;
        }
    }
    if (left_best <= 1) {
        return k_best;  // at most one entry left: not worth weighing the last piece
    }
    // The head may lag behind the window: the count can only be too high.
    const uint32_t q = s.pos + last;
    const uint32_t entries = lv.rank[q] - lv.rank[lv.head[lv.group[q]]];
    return entries <= left_best ? last : k_best;
}

// What the searches may have taken by pos: WORK_PER_POSITION units for each position before it
// (EARLY_WORK_PER_POSITION for the first ones) and WORK_START, at most work_limit in all. Where
// they would take more, the rest of the block goes to the other finder.
inline uint32_t allowance(const exact_matchfinder& mf, uint32_t pos) {
    const uint32_t x = pos - WINDOW_SIZE;
    const uint32_t running =
        x < EARLY_POSITIONS
            ? mf.early_rate * x + WORK_START
            : mf.early_rate * EARLY_POSITIONS + mf.work_rate * (x - EARLY_POSITIONS) + WORK_START;
    return running < mf.work_limit ? running : mf.work_limit;
}

// What they may still take.
inline uint32_t work_left(const exact_matchfinder& mf, uint32_t allowed) {
    return mf.work < allowed ? allowed - mf.work : 0;
}

// The first position on the chain of pos + k that can belong to a candidate longer than the best:
// the one after best_i + k, which is on that chain when the piece lies inside the best match, or
// else the first one past it from the chain's head in the window.
inline uint32_t walk_start(exact_matchfinder& mf, int level, const search& s, uint32_t k) {
    chain_level& lv = mf.level[level];
    const uint32_t after = s.best_i + k;
    if (k + LEVEL_LENGTH[level] <= s.best) {
        return lv.next[after];
    }
    uint32_t c = window_head(lv, lv.group[s.pos + k], s.win_start);
    uint32_t taken = 0;
    while (c <= after) {
        c = lv.next[c];
        ++taken;
    }
    mf.work += taken;
    return c;
}

// Takes candidate c as the best match if it is longer. A longer one agrees with pos on every byte
// up to the best match's length. The byte after the match turns most candidates away; on a small
// alphabet, where it lets half of them through, the first 8 bytes and the 8 before that byte turn
// away nearly all the rest (a walk follows the chain of one piece, so candidates agree there and
// differ, when they do, mostly at the start) before a whole comparison.
inline bool try_candidate(const uint8_t* buf, search& s, uint32_t c) {
    const uint8_t* const a = buf + c;
    const uint8_t* const b = buf + s.pos;
    if (a[s.best] != b[s.best]) {
        return false;
    }
    uint32_t known = 0;
    if (s.best >= 8) {
        if (load64(a) != load64(b) || load64(a + s.best - 8) != load64(b + s.best - 8)) {
            return false;
        }
        known = 8;
    }
    const uint32_t m = match_length(a, b, known, s.limit);
    s.compared += 1 + (m - known) / 8;
    if (m <= s.best) {
        return false;
    }
    s.best = m;
    s.best_i = c;
    return true;
}

// Walks the chain of the piece at pos + k from its entry `start` on, up to pos + k, until a
// candidate beats the best match; returns whether one did.
//
// Where the piece is a run of v (one byte value), every entry of the chain starts a run of v, and
// the entries inside one run of a candidate follow each other. A candidate at ck + j of a run of
// cand_run bytes agrees with pos + k on a run of cand_run - j bytes of v, so it differs from pos's
// own run (pos_run bytes) at or before its end unless the two runs are exactly as long. Where
// pos's run ends inside the bytes a better match must have, only that aligned candidate can win,
// and the walk takes one entry per run. Without an offset, the first entry of each run (the
// longest run) is tried as well, so that covers a run that reaches past the best match too.
inline bool walk_runs(exact_matchfinder& mf, int level, search& s, uint32_t k, uint32_t start,
                      uint32_t pos_run, uint32_t room) {
    const uint8_t* buf = mf.buf;
    const uint16_t* next = mf.level[level].next;
    const uint32_t length = LEVEL_LENGTH[level];
    const uint32_t stop = s.pos + k;
    const bool from_start = pos_run > s.best - k && k == 0;
    uint32_t taken = 0;
    for (uint32_t ck = start; ck < stop;) {
        if (taken + s.compared > room) {
            mf.spent = true;
            break;
        }
        // A longer run than this only places the aligned candidate at pos + k or later.
        const uint32_t cand_run = run_length(buf + ck, stop - ck + pos_run);
        taken += 1 + cand_run / 32;  // the run's length is read 8 bytes at a time
        // ck .. ck + cand_run - length hold the piece too: the next entries of this chain.
        uint32_t last = ck + cand_run - length;
        if (last > stop - 1) {
            last = stop - 1;
        }
        if (from_start && try_candidate(buf, s, ck - k)) {
            mf.work += taken;
            return true;
        }
        if (cand_run >= pos_run && (cand_run > pos_run || !from_start)) {
            const uint32_t aligned = ck + cand_run - pos_run;
            if (aligned <= last && try_candidate(buf, s, aligned - k)) {
                mf.work += taken;
                return true;
            }
        }
        ck = next[last];
    }
    mf.work += taken;
    return false;
}

// The walk itself, within `room` units with the search's comparisons; a piece that is a run goes
// to walk_runs.
inline bool walk_chain(exact_matchfinder& mf, int level, search& s, uint32_t k, uint32_t start,
                       uint32_t room) {
    const uint8_t* buf = mf.buf;
    const uint32_t length = LEVEL_LENGTH[level];
    const uint32_t stop = s.pos + k;
    const uint64_t run_of_v = (level == 0 ? 0x01010101ull : 0x0101010101010101ull) * buf[stop];
    if (prefix(length, buf + stop) == run_of_v) {
        const uint32_t pos_run = run_length(buf + stop, s.limit - k);
        if (pos_run <= s.best - k || k == 0) {
            return walk_runs(mf, level, s, k, start, pos_run, room);
        }
    }
    const uint16_t* next = mf.level[level].next;
    // The budget holds inside a walk too, so that one walk cannot overrun it by a window's worth.
    uint32_t walked = 0;
    uint32_t ck = start;
    for (; ck < stop; ck = next[ck], ++walked) {
        if (walked + s.compared > room) {
            mf.spent = true;
            break;
        }
        if (try_candidate(buf, s, ck - k)) {
            break;
        }
    }
    mf.walked += walked;
    mf.work += walked;
    return ck < stop && !mf.spent;
}

}  // namespace exact_detail

// Prepares the finder for one block: `buf` holds WINDOW_SIZE zero bytes, then the data up to
// `end` (at least WINDOW_SIZE). Sorts the block's positions into their 4-byte chains.
inline void exact_matchfinder_init(exact_matchfinder& mf, const uint8_t* buf, uint32_t end) {
    using namespace exact_detail;
    mf.buf = buf;
    mf.end = end;
    mf.long_chains = false;
    mf.walked = 0;
    mf.work = 0;
    mf.work_limit = 0xFFFFFFFF;  // only the running budget
    mf.work_rate = WORK_PER_POSITION;
    mf.early_rate = EARLY_WORK_PER_POSITION;
    mf.spent = false;
    // The positions whose 4 bytes run past the data have no match: so marked, they need no test
    // of their own.
    const uint32_t tail = end + 1 - MIN_MATCH_LENGTH;
    std::memset(mf.has_match + tail, 0, end + 1 - tail);
    const uint32_t n = end - WINDOW_SIZE;
    if (n == 0) {
        return;
    }
    start_table(mf, n);
}

// False when no match at pos can be longer than `length` bytes (MIN_MATCH_LENGTH or more): such a
// match would bring a copy, in its window, of the 4-byte piece that ends at its byte `length`,
// and that piece has none (or does not fit in the data). True says only that one may exist.
inline bool exact_matchfinder_may_exceed(const exact_matchfinder& mf, uint32_t pos,
                                         uint32_t length) {
    const uint32_t last_piece = pos + length + 1 - MIN_MATCH_LENGTH;
    return mf.has_match[last_piece];
}

namespace exact_detail {

// The search of exact_matchfinder_find where pos's 4-byte string occurs in its window.
inline lz_t find_match(exact_matchfinder& mf, uint32_t pos) {
    const uint32_t allowed = allowance(mf, pos);  // the same for the whole search
    if (work_left(mf, allowed) == 0) {
        mf.spent = true;
        return lz_t{};
    }
    mf.work += SEARCH_UNITS;
    const uint32_t left = mf.end - pos;
    search s{pos, left < MAX_MATCH_LENGTH ? left : MAX_MATCH_LENGTH, pos - WINDOW_SIZE, 0, 0, 0};
    oldest_candidate(mf, 0, s);
    uint32_t cap = s.limit;
    if (s.best == s.limit || !exact_matchfinder_may_exceed(mf, pos, s.best)) {
        mf.work += s.compared;
        return lz_t{static_cast<uint16_t>(s.best), static_cast<uint16_t>(s.best_i)};
    }
    // The 8-byte chains are for matches whose 4-byte pieces are common (small alphabets,
    // repetitive graphics): where the chosen piece is rare, the 4-byte walk is short already.
    int level = 0;
    uint32_t k = choose_offset(mf, 0, s);
    bool chosen = true;  // k is the choice for the best match as it stands
    if (LEVEL_LENGTH[1] <= s.limit &&
        (mf.long_chains || mf.walked > WALKED_PER_POSITION * (pos - WINDOW_SIZE) + WINDOW_SIZE) &&
        window_count(mf.level[0], pos + k, s.win_start) > COMMON_CHAIN &&
        (mf.long_chains || work_left(mf, allowed) >= long_chain_units(mf))) {
        if (!mf.long_chains) {
            // Charged like the searches; until the allowance has room for it, the 4-byte walks go
            // on without.
            mf.work += long_chain_units(mf);
            if (!build_long_chains(mf)) {
                return lz_t{};
            }
            mf.long_chains = true;
        }
        search s8 = s;
        if (oldest_candidate(mf, 1, s8)) {
            s = s8;
            level = 1;
            chosen = false;
        } else {
            cap = LEVEL_LENGTH[1] - 1;
        }
    }
    // Walk on along the rarest chain that every longer candidate is on; only a strictly longer
    // one replaces the best, and then the chain is chosen again. A walk is not started where no
    // longer match can exist.
    while (s.best < cap && exact_matchfinder_may_exceed(mf, pos, s.best)) {
        // The budget is looked at before each walk, with this search's comparisons so far.
        const uint32_t room = work_left(mf, allowed);
        if (room <= s.compared + WALK_UNITS) {
            mf.spent = true;
            break;
        }
        mf.work += WALK_UNITS;
        if (!chosen) {
            k = choose_offset(mf, level, s);
        }
        chosen = false;
        if (!walk_chain(mf, level, s, k, walk_start(mf, level, s, k), room - WALK_UNITS)) {
            break;
        }
    }
    mf.work += s.compared;
    return lz_t{static_cast<uint16_t>(s.best), static_cast<uint16_t>(s.best_i)};
}

}  // namespace exact_detail

// The match at pos, as search_lz(pos, buf, end) gives it when its length is MIN_MATCH_LENGTH or
// more; length 0 otherwise. Calls must come with non-decreasing pos, each at WINDOW_SIZE or above.
// Most positions of incompressible data end at the first test, without a call.
inline lz_t exact_matchfinder_find(exact_matchfinder& mf, uint32_t pos) {
    if (!exact_detail::table_ready(mf, pos) || !mf.has_match[pos]) {
        return lz_t{};
    }
    return exact_detail::find_match(mf, pos);
}

// The first position from pos on, below stop (at most end - MIN_MATCH_LENGTH + 1), whose 4-byte
// string occurs in its window: the first one with a match. This is the whole search on
// incompressible data.
inline uint32_t exact_matchfinder_skip(exact_matchfinder& mf, uint32_t pos, uint32_t stop) {
    // A stretch of the table at a time, as far as it has taken the positions. If the table gives
    // up, the positions before the one returned still have no match, and the next search says so.
    while (pos < stop) {
        if (!exact_detail::table_ready(mf, pos)) {
            return pos;
        }
        const uint32_t known = stop < mf.table_end ? stop : mf.table_end;
        const void* hit = std::memchr(mf.has_match + pos, 1, known - pos);
        if (hit) {
            return static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - mf.has_match);
        }
        pos = known;
    }
    return stop;
}

}  // namespace vorlane

#endif

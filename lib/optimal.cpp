// The smallest parse: the shortest token stream that decodes to the data, over every length
// 4..274 and every window distance.
//
// Let cost[j] be the fewest stream bytes for the data from j on. Any stream for the data from j
// gives one for the data from j + 1 that is no longer: drop a leading literal, or start a leading
// match one byte later at the same distance (one byte shorter, a 4-byte match becoming three
// literals). So cost never grows with j, and at each position only the longest match there, M,
// counts: a short token is best taken as long as it may be (min(M, 18) bytes), a long token as M
// bytes. cost[j] = min(1 + cost[j + 1], 3 + cost[j + min(M, 18)], 4 + cost[j + M]).
//
// Of equally short streams the walk from the front takes, at each position, a long token before a
// short token before a literal; a token copies from its nearest source of its length.
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include "bt_matchfinder.h"
#include "compress.h"
#include "nearest_matchfinder.h"

namespace vorlane {

namespace {

enum : uint8_t { TAKE_LITERAL, TAKE_SHORT, TAKE_LONG };

// The trees' budget: units (bt_matchfinder's work) per data position so far, plus a start. Past
// it, the rest of the block's matches come from the finder whose cost does not depend on the data.
constexpr uint32_t TREE_WORK_PER_POSITION = 4;
constexpr uint32_t TREE_WORK_START = 2 * WINDOW_SIZE;

// About 3.7 MiB (3,835,376 bytes on x86-64) on the heap for the call.
struct smallest_workspace {
    uint8_t buf[DATA_SIZE];  // the zero bytes of the window, then the data
    bt_matchfinder mf;
    nearest_matchfinder nearest;
    bt_match match[MAX_INPUT_SIZE];     // per data position
    uint32_t cost[MAX_INPUT_SIZE + 1];  // per data position, and 0 at the end
    uint8_t take[MAX_INPUT_SIZE];
    // The data positions from here on have their matches from `nearest`, their sources looked up
    // as the tokens are written (n: none).
    uint32_t handed_over;
    uint32_t tree_work_limit;  // the trees' units in all, besides the running budget
};

// The bytes a short token copies where the longest match is `m`: as many as it may hold. The cost
// and the emitting step both take it from here, so that the block written is the one costed.
uint32_t short_length(const bt_match& m) {
    return std::min<uint32_t>(m.length, SHORT_TOKEN_MAX_LENGTH);
}

// Find: the longest match at every data position, with its nearest sources.
void find_matches(smallest_workspace& ws, uint32_t n) {
    const uint32_t end = WINDOW_SIZE + n;
    // Zero bytes more than 274 in front of the data copy the same 274 zero bytes as the one 274 in
    // front, and from farther away: only the last 274 of them can be a nearest source.
    const uint32_t first = WINDOW_SIZE - FORMAT_MAX_MATCH_LENGTH;
    bt_matchfinder_init(ws.mf, ws.buf, first, end);
    for (uint32_t p = first; p < WINDOW_SIZE; ++p) {
        if (p + MIN_MATCH_LENGTH <= end) {
            bt_matchfinder_advance(ws.mf, p);
        }
    }
    ws.handed_over = n;
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t p = WINDOW_SIZE + j;
        const uint32_t running = TREE_WORK_PER_POSITION * j + TREE_WORK_START;
        if (ws.mf.work > running || ws.mf.work >= ws.tree_work_limit) {
            // The walks have used their budget: the rest of the block goes to the other finder.
            ws.handed_over = j;
            nearest_matchfinder_init(ws.nearest, ws.buf, p, end);
            for (uint32_t k = j; k < n; ++k) {
                const auto length =
                    static_cast<uint16_t>(nearest_matchfinder_length(ws.nearest, WINDOW_SIZE + k));
                ws.match[k] = bt_match{length, 0, 0};
            }
            return;
        }
        ws.match[j] = p + MIN_MATCH_LENGTH <= end ? bt_matchfinder_advance(ws.mf, p) : bt_match{};
    }
}

// Cost: cost[j] and the choice that gives it, from the end of the data to the front. `<=` makes a
// long token win a tie with a short token or a literal, and a short token one with a literal.
void choose_items(smallest_workspace& ws, uint32_t n) {
    uint32_t* const cost = ws.cost;
    cost[n] = 0;
    for (uint32_t j = n; j-- > 0;) {
        const bt_match& m = ws.match[j];
        uint32_t best = 1 + cost[j + 1];
        uint8_t take = TAKE_LITERAL;
        if (m.length >= MIN_MATCH_LENGTH && SHORT_TOKEN_SIZE + cost[j + short_length(m)] <= best) {
            best = SHORT_TOKEN_SIZE + cost[j + short_length(m)];
            take = TAKE_SHORT;
        }
        if (m.length >= LONG_TOKEN_BASE && LONG_TOKEN_SIZE + cost[j + m.length] <= best) {
            best = LONG_TOKEN_SIZE + cost[j + m.length];
            take = TAKE_LONG;
        }
        cost[j] = best;
        ws.take[j] = take;
    }
}

// Writes the token that copies `length` bytes to buffer position `p` from `distance` back.
uint32_t write_match(uint8_t* out_buf, uint32_t out_pos, uint8_t code, uint32_t p, uint32_t length,
                     uint32_t distance) {
    lz_t lz{};
    lz.length = static_cast<uint16_t>(length);
    lz.offset = static_cast<uint16_t>(p - distance);
    return write_lz(out_buf, out_pos, code, lz);
}

// Emit: the chosen items from the front, into the token stream from out_buf[3] on. Returns the
// block's length.
uint32_t emit_items(smallest_workspace& ws, uint32_t n, uint8_t code, uint8_t* out_buf) {
    uint32_t out_pos = HEADER_SIZE;
    for (uint32_t j = 0; j < n;) {
        const bt_match& m = ws.match[j];
        const uint32_t p = WINDOW_SIZE + j;
        switch (ws.take[j]) {
            case TAKE_LITERAL:
                out_buf[out_pos++] = ws.buf[p];
                ++j;
                break;
            case TAKE_SHORT: {
                const uint32_t length = short_length(m);
                const uint32_t distance = j < ws.handed_over
                                              ? m.short_distance
                                              : nearest_matchfinder_distance(ws.nearest, p, length);
                out_pos += write_match(out_buf, out_pos, code, p, length, distance);
                j += length;
                break;
            }
            default: {
                const uint32_t distance =
                    j < ws.handed_over ? m.distance
                                       : nearest_matchfinder_distance(ws.nearest, p, m.length);
                out_pos += write_match(out_buf, out_pos, code, p, m.length, distance);
                j += m.length;
                break;
            }
        }
    }
    return out_pos;
}

}  // namespace

namespace {

uint32_t smallest_with_limit(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                             std::ostream* progress, uint32_t tree_work_limit) {
    // The workspace is made only for a block that can be made.
    auto parse = [](void* limit, const uint8_t* in, size_t n, uint8_t code, uint8_t* out) {
        const std::unique_ptr<smallest_workspace> ws(new smallest_workspace);
        ws->tree_work_limit = *static_cast<const uint32_t*>(limit);
        fill_working_array(ws->buf, in, n);
        const auto size = static_cast<uint32_t>(n);
        find_matches(*ws, size);
        choose_items(*ws, size);
        return emit_items(*ws, size, code, out);
    };
    return write_block(in_buf, out_buf, in_size, progress, parse, &tree_work_limit);
}

}  // namespace

uint32_t compress_smallest(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                           std::ostream* progress) {
    return smallest_with_limit(in_buf, out_buf, in_size, progress, 0xFFFFFFFF);
}

uint32_t compress_smallest_with_budget(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                                       uint32_t tree_work_limit) {
    return smallest_with_limit(in_buf, out_buf, in_size, nullptr, tree_work_limit);
}

}  // namespace vorlane

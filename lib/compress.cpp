// The compressor: control-code choice, token writers and the greedy parse with one byte of
// look-ahead, once over the exhaustive search_lz (the reference) and once over the fast finder.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

#include "compress.h"
#include "exact_matchfinder.h"
#include "rank_matchfinder.h"

namespace vorlane {

uint16_t search_code(const uint8_t* read_buf, size_t read_size) {
    bool seen[256] = {};
    // Eight bytes a round: the loop's own cost is then small beside the marking.
    size_t i = 0;
    for (; i + 8 <= read_size; i += 8) {
        const uint8_t* p = read_buf + i;
        seen[p[0]] = seen[p[1]] = seen[p[2]] = seen[p[3]] = true;
        seen[p[4]] = seen[p[5]] = seen[p[6]] = seen[p[7]] = true;
    }
    for (; i < read_size; ++i) {
        seen[read_buf[i]] = true;
    }
    for (uint16_t k = 0; k < 256; ++k) {
        if (!seen[k]) {
            return k;
        }
    }
    return NO_CONTROL_CODE;
}

lz_t search_lz(int32_t pos, const uint8_t* buffer, int32_t inputsize) {
    int32_t lz_len = 0;
    int32_t lz_off = 0;
    if (pos < inputsize) {
        const int32_t win = pos > static_cast<int32_t>(WINDOW_SIZE) ? pos - WINDOW_SIZE : 0;
        for (int32_t i = win; i < pos; ++i) {
            if (buffer[i] != buffer[pos]) {
                continue;
            }
            int32_t match = 1;
            while (match < MAX_MATCH_LENGTH && pos + match < inputsize &&
                   buffer[i + match] == buffer[pos + match]) {
                ++match;
            }
            if (match > lz_len) {
                lz_len = match;
                lz_off = i;
            }
            if (match == MAX_MATCH_LENGTH) {
                break;
            }
        }
    }
    return lz_t{static_cast<uint16_t>(lz_len), static_cast<uint16_t>(lz_off)};
}

void write_lit(uint32_t& read_pos, const uint8_t* read_buf, uint32_t& write_pos,
               uint8_t* write_buf) {
    write_buf[write_pos++] = read_buf[read_pos++];
}

uint32_t write_lz(uint8_t* write_buf, uint32_t write_pos, uint8_t code, lz_t lz) {
    const uint32_t off = lz.offset % WINDOW_SIZE;
    write_buf[write_pos] = code;
    write_buf[write_pos + 1] = static_cast<uint8_t>(off & 0xFF);
    if (lz.length <= SHORT_TOKEN_MAX_LENGTH) {
        write_buf[write_pos + 2] =
            static_cast<uint8_t>((off >> 8) << 4 | (lz.length - MIN_MATCH_LENGTH));
        return SHORT_TOKEN_SIZE;
    }
    write_buf[write_pos + 2] = static_cast<uint8_t>((off >> 8) << 4 | LONG_TOKEN_NIBBLE);
    write_buf[write_pos + 3] = static_cast<uint8_t>(lz.length - LONG_TOKEN_BASE);
    return LONG_TOKEN_SIZE;
}

// No cap on the walks' units in all but the running budget.
constexpr uint32_t NO_WORK_LIMIT = 0xFFFFFFFF;

// The working array (zero bytes, then the data) and the two finders' tables: some 3 MiB, and the
// table of strings (1 MiB) apart, so it lives on the heap and may be reused from call to call.
struct compress_workspace {
    uint8_t temp_buf[DATA_SIZE];
    exact_matchfinder mf;
    rank_matchfinder rank_mf;
    uint32_t work_limit = NO_WORK_LIMIT;  // the walks' units in all, besides the running budget
};

compress_workspace* compress_workspace_create() {
    auto* ws = new (std::nothrow) compress_workspace;
    if (!ws) {
        return nullptr;
    }
    // Apart from the rest and zeroed by calloc: a new workspace's table then costs nothing to
    // clear where its memory comes fresh from the system.
    ws->mf.strings = static_cast<exact_matchfinder::string_entry*>(
        std::calloc(exact_detail::STRING_TABLE_SLOTS, sizeof(exact_matchfinder::string_entry)));
    if (!ws->mf.strings) {
        delete ws;
        return nullptr;
    }
    ws->mf.strings_ready = exact_detail::STRING_TABLE_SLOTS;
    return ws;
}

void compress_workspace_destroy(compress_workspace* ws) {
    if (ws) {
        std::free(ws->mf.strings);
        delete ws;
    }
}

namespace {

compress_workspace_ptr new_workspace() {
    compress_workspace_ptr ws(compress_workspace_create());
    if (!ws) {
        throw std::bad_alloc();
    }
    return ws;
}

// Greedy with one byte of look-ahead: a literal wherever the match one byte later is strictly
// longer, or where no match of MIN_MATCH_LENGTH exists; the match otherwise.
uint32_t parse_reference(compress_workspace& ws, uint32_t end, uint8_t code, uint8_t* out_buf) {
    const uint8_t* temp_buf = ws.temp_buf;
    uint32_t out_pos = 3;
    uint32_t in_pos = WINDOW_SIZE;
    const auto limit = static_cast<int32_t>(end);
    while (in_pos < end) {
        const lz_t lz = search_lz(static_cast<int32_t>(in_pos), temp_buf, limit);
        const lz_t lz_alt = search_lz(static_cast<int32_t>(in_pos + 1), temp_buf, limit);
        if ((lz_alt.length > lz.length && lz_alt.length >= MIN_MATCH_LENGTH) ||
            lz.length < MIN_MATCH_LENGTH) {
            write_lit(in_pos, temp_buf, out_pos, out_buf);
        } else {
            out_pos += write_lz(out_buf, out_pos, code, lz);
            in_pos += lz.length;
        }
    }
    return out_pos;
}

// The same decisions from in_pos on, over the finder whose cost does not depend on the data: the
// lengths of every position first, then each written match's offset.
// Kept out of line: inlined into parse_fast, it costs the walks' code registers on every input.
VORLANE_NOINLINE
uint32_t parse_by_rank(compress_workspace& ws, uint32_t in_pos, uint32_t out_pos, uint32_t end,
                       uint8_t code, uint8_t* out_buf) {
    const uint8_t* temp_buf = ws.temp_buf;
    rank_matchfinder& mf = ws.rank_mf;
    rank_matchfinder_init(mf, temp_buf, in_pos, end);
    uint32_t matches = 0;
    while (in_pos < end) {
        const uint32_t length = rank_matchfinder_length(mf, in_pos);
        const uint32_t alt = length != 0 && length < MAX_MATCH_LENGTH && in_pos + 1 < end &&
                                     rank_matchfinder_may_exceed(mf, in_pos + 1, length)
                                 ? rank_matchfinder_length(mf, in_pos + 1)
                                 : 0;
        if (length == 0 || alt > length) {
            write_lit(in_pos, temp_buf, out_pos, out_buf);
            continue;
        }
        // The token's size depends on its length alone: its offset is written when it is known.
        mf.match_pos[matches] = static_cast<uint16_t>(in_pos);
        mf.match_token[matches] = static_cast<uint16_t>(out_pos);
        ++matches;
        out_pos += length <= SHORT_TOKEN_MAX_LENGTH ? SHORT_TOKEN_SIZE : LONG_TOKEN_SIZE;
        in_pos += length;
    }
    rank_matchfinder_offsets(mf, mf.match_pos, matches, mf.match_offset);
    for (uint32_t m = 0; m < matches; ++m) {
        lz_t lz{};
        lz.length = static_cast<uint16_t>(mf.length[mf.match_pos[m] - mf.first]);
        lz.offset = mf.match_offset[m];
        write_lz(out_buf, mf.match_token[m], code, lz);
    }
    return out_pos;
}

// The same decisions over the fast finder. It reports only matches of MIN_MATCH_LENGTH or more
// (length 0 otherwise), since shorter ones never change the parse; and a match at a position is a
// function of the position alone, so the look-ahead after a literal is the next step's match.
// The finder's set-up once per block, out of line: its loops keep their own registers.
VORLANE_NOINLINE void prepare_fast(exact_matchfinder& mf, const uint8_t* temp_buf, uint32_t end,
                                   uint32_t work_limit) {
    exact_matchfinder_init(mf, temp_buf, end);
    mf.work_limit = work_limit;
}

uint32_t parse_fast(compress_workspace& ws, uint32_t end, uint8_t code, uint8_t* out_buf) {
    const uint8_t* temp_buf = ws.temp_buf;
    if (ws.work_limit == 0) {
        return parse_by_rank(ws, WINDOW_SIZE, HEADER_SIZE, end, code, out_buf);
    }
    exact_matchfinder& mf = ws.mf;
    prepare_fast(mf, temp_buf, end, ws.work_limit);
    uint32_t out_pos = 3;
    uint32_t in_pos = WINDOW_SIZE;
    // Past this, no 4-byte match fits: the last bytes are literals.
    const uint32_t last_match = end - MIN_MATCH_LENGTH + 1;
    lz_t lz = exact_matchfinder_find(mf, in_pos);
    while (in_pos < end) {
        if (mf.spent) {
            // The searches have used their allowance, or the table of strings gave up: the rest
            // of the block goes to the other finder.
            return parse_by_rank(ws, in_pos, out_pos, end, code, out_buf);
        }
        if (lz.length == 0) {
            // A run of positions without any match: all literals, found without full searches.
            const uint32_t stop = last_match > in_pos + 1 ? last_match : in_pos + 1;
            const uint32_t next_match = exact_matchfinder_skip(mf, in_pos + 1, stop);
            std::memcpy(out_buf + out_pos, temp_buf + in_pos, next_match - in_pos);
            out_pos += next_match - in_pos;
            in_pos = next_match;
            lz = exact_matchfinder_find(mf, in_pos);
            continue;
        }
        // Nothing can beat a match that is as long as allowed, nor one that no longer match one
        // byte later can exist for (the finder says so for one that runs to the end of the data).
        const bool can_improve =
            lz.length < MAX_MATCH_LENGTH && exact_matchfinder_may_exceed(mf, in_pos + 1, lz.length);
        const lz_t lz_alt = can_improve ? exact_matchfinder_find(mf, in_pos + 1) : lz_t{};
        if (mf.spent) {
            continue;
        }
        if (lz_alt.length > lz.length) {
            write_lit(in_pos, temp_buf, out_pos, out_buf);
            lz = lz_alt;
        } else {
            out_pos += write_lz(out_buf, out_pos, code, lz);
            in_pos += lz.length;
            lz = exact_matchfinder_find(mf, in_pos);
        }
    }
    return out_pos;
}

// The two parses over a workspace: the working array first, then the parse, from out_buf[3] on.

template <uint32_t (*parse)(compress_workspace&, uint32_t, uint8_t, uint8_t*)>
uint32_t parse_in(void* ws, const uint8_t* in_buf, size_t in_size, uint8_t code, uint8_t* out_buf) {
    auto& w = *static_cast<compress_workspace*>(ws);
    fill_working_array(w.temp_buf, in_buf, in_size);
    return parse(w, static_cast<uint32_t>(in_size + WINDOW_SIZE), code, out_buf);
}

}  // namespace

void fill_working_array(uint8_t* buf, const uint8_t* in_buf, size_t in_size) {
    // Nothing past the data is read: the rest of the buffer is left as it is.
    std::memset(buf, 0, WINDOW_SIZE);
    if (in_size > 0) {
        std::memcpy(buf + WINDOW_SIZE, in_buf, in_size);
    }
}

uint32_t write_block(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                     std::ostream* progress, block_parse parse, void* context) {
    if (in_size > MAX_INPUT_SIZE) {
        return 0;
    }
    const uint16_t code = search_code(in_buf, in_size);
    if (code == NO_CONTROL_CODE) {
        return 0;
    }
    out_buf[0] = static_cast<uint8_t>(in_size & 0xFF);
    out_buf[1] = static_cast<uint8_t>((in_size >> 8) & 0xFF);
    out_buf[2] = static_cast<uint8_t>(code);
    if (progress) {
        *progress << std::hex << "\nStarting compression...";
    }
    const uint32_t out_pos = parse(context, in_buf, in_size, static_cast<uint8_t>(code), out_buf);
    if (progress) {
        *progress << std::hex << "\nEnd of compression.";
        *progress << std::hex << "\nSize of compressed data: " << out_pos;
    }
    return out_pos;
}

uint32_t compress_reference(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                            std::ostream* progress) {
    const compress_workspace_ptr ws = new_workspace();
    return write_block(in_buf, out_buf, in_size, progress, parse_in<parse_reference>, ws.get());
}

uint32_t compress_with(compress_workspace& ws, const uint8_t* in_buf, uint8_t* out_buf,
                       size_t in_size, std::ostream* progress) {
    return write_block(in_buf, out_buf, in_size, progress, parse_in<parse_fast>, &ws);
}

uint32_t compress_with_budget(compress_workspace& ws, const uint8_t* in_buf, uint8_t* out_buf,
                              size_t in_size, uint32_t work_limit) {
    ws.work_limit = work_limit;
    const uint32_t length =
        write_block(in_buf, out_buf, in_size, nullptr, parse_in<parse_fast>, &ws);
    ws.work_limit = NO_WORK_LIMIT;
    return length;
}

uint32_t compress(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size, std::ostream* progress) {
    const compress_workspace_ptr ws = new_workspace();
    return compress_with(*ws, in_buf, out_buf, in_size, progress);
}

}  // namespace vorlane

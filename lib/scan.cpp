// Finding exact blocks in an image.
//
// An offset holds an exact block when compressing what the block decodes to gives back the very
// bytes at that offset. Recompressing at every offset would take most of an hour for a cartridge,
// so each offset is decoded with a set of necessary conditions that follow from how the compressor
// chooses its items; an offset that breaks one cannot hold an exact block and is dropped at once,
// usually within its first token. Only offsets that pass them all are recompressed and compared.
//
// The compressor's rules the conditions rest on: the control code is the smallest byte value that
// does not occur in the data; at each position it takes the longest match (at most 96 bytes,
// never past the end of the data) that starts at one of the 4096 positions before it, the earliest
// of equally long ones, counting the 4096 zero bytes in front of the data as positions; and it
// writes a literal instead when that match has fewer than 4 bytes or when the match one byte later
// is strictly longer.
//
// Images made against the scan hold blocks of literals that overlap by the thousand; those are
// decided from tables kept for a whole chunk of offsets (literals_exact), so that overlapping
// blocks share the work. The exact blocks go through the listing rule as the scan finds them, a
// group of overlapping candidates at a time (stream_lister), so that memory stays with what is
// listed rather than with what is found.
#include "scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "compress.h"
#include "match_length.h"
#include "threads.h"

// Without threads (threads.h) the chunks are passed on by the calling thread: no lock is needed.
#ifdef VORLANE_THREADS
#include <condition_variable>
#include <mutex>
#endif

namespace vorlane {

namespace {

// Offsets per unit of work. The next-occurrence table costs up to one pass over a block's
// longest stream per chunk, small against this many offsets.
constexpr size_t CHUNK = 16384;

// Hash slots for the 4-byte pieces of the decoded data.
constexpr int PIECE_BITS = 15;
constexpr uint32_t PIECE_SLOTS = 1u << PIECE_BITS;

// Whether the default listing can take the block at all: a ratio within the limit.
bool within_ratio(const found_block& b, const scan_options& options) {
    return b.size > 0 && static_cast<double>(b.stored_length) / b.size <= options.max_ratio;
}

// Whether a 4-byte string recurs within WINDOW_SIZE bytes, answered for a whole range of image
// positions at once. Blocks of literals overlap by the thousand in images made against the scan
// (a header every few bytes, each starting tens of thousands of literals); the answer for each of
// them comes from one pass over the range instead of one recompression each.
//
// Positions are taken from the top of the range down. After rolling down to position s, the pair
// (j, i) with s <= j < i <= top, i - j <= WINDOW_SIZE and the same 4 bytes at j and i that has the
// smallest i gives first_repeat(); first_unknown() is the smallest i of a pair that could not be
// ruled out within a few steps of a hash chain (the offset then goes on to recompression).
class repeat_finder {
  public:
    explicit repeat_finder(const uint8_t* image) : image_(image) {}

    // A new range: positions from `base` up to `top` (their 4 bytes inside the image), empty.
    void reset(size_t base, size_t top) {
        std::fill(head_.get(), head_.get() + SLOTS, NONE);
        base_ = base;
        top_ = top;
        rolled_ = top + 1;
        first_repeat_ = first_unknown_ = SIZE_MAX;
        if (top + 1 - base > capacity_) {
            capacity_ = top + 1 - base;
            link_.reset(new uint32_t[capacity_]);
        }
    }
    size_t top() const { return top_; }

    // Takes in the positions from the lowest taken so far down to `s` (base <= s).
    void roll_down_to(size_t s) {
        while (rolled_ > s) {
            const size_t j = --rolled_;
            const uint32_t piece = load32(image_ + j);
            const uint32_t slot = (piece * 2654435761u) >> (32 - SLOT_BITS);
            unsigned steps = 0;
            for (uint32_t e = head_[slot]; e != NONE; e = link_[e]) {
                const size_t i = base_ + e;
                if (i - j > WINDOW_SIZE) {
                    break;  // the chain is in ascending order: the rest lies farther
                }
                if (load32(image_ + i) == piece) {
                    first_repeat_ = std::min(first_repeat_, i);
                    break;
                }
                if (++steps == MAX_STEPS) {
                    first_unknown_ = std::min(first_unknown_, j + 1);
                    break;
                }
            }
            link_[j - base_] = head_[slot];
            head_[slot] = static_cast<uint32_t>(j - base_);
        }
    }
    size_t first_repeat() const { return first_repeat_; }
    size_t first_unknown() const { return first_unknown_; }

  private:
    static constexpr int SLOT_BITS = 14;
    static constexpr uint32_t SLOTS = 1u << SLOT_BITS;
    static constexpr uint32_t NONE = 0xFFFFFFFF;
    // Other strings of the same hash passed before giving up: the window holds at most 4096
    // positions spread over 16384 slots, so natural data rarely meets one.
    static constexpr unsigned MAX_STEPS = 8;

    const uint8_t* image_;
    std::unique_ptr<uint32_t[]> head_{new uint32_t[SLOTS]};
    std::unique_ptr<uint32_t[]> link_;  // per position from base_: the next higher of its slot
    size_t capacity_ = 0;
    size_t base_ = 1;
    size_t top_ = 0;
    size_t rolled_ = 1;  // the lowest position taken in
    size_t first_repeat_ = SIZE_MAX;
    size_t first_unknown_ = SIZE_MAX;
};

// One worker's buffers: the decoded data, the recompressed block and the compressor's memory.
class scanner {
  public:
    scanner(const uint8_t* image, size_t image_size, const scan_options& options)
        : image_(image),
          image_size_(image_size),
          min_size_(options.min_size),
          options_(options),
          data_(new uint8_t[MAX_INPUT_SIZE + FORMAT_MAX_MATCH_LENGTH]),
          block_(new uint8_t[DATA_SIZE]),
          ws_(compress_workspace_create()),
          repeats_(image) {
        if (!ws_) {
            throw std::bad_alloc();
        }
    }

    // Appends the exact blocks at offsets first..last-1 to `out`, in ascending offset order: all
    // of them with `all`, else those within the ratio limit (the others cannot be listed). Returns
    // how many exact blocks there are.
    uint64_t scan_chunk(size_t first, size_t last, std::vector<found_block>& out);

    // Offsets that met every condition and were compressed again.
    uint64_t recompressed() const { return recompressed_; }

  private:
    bool exact_at(size_t offset, const size_t* next, found_block& found);
    bool literals_exact(size_t offset, uint32_t size, uint8_t code, const size_t* next);
    bool repeat_free(size_t s, uint32_t size, bool& known);
    void forbid_copies(uint32_t begin, uint32_t end) {
        if (begin < end) {
            uncopied_.emplace_back(begin, end);
        }
    }
    bool uncopied_literals(const uint8_t* data, uint32_t size);
    bool recompresses(size_t offset, const uint8_t* data, uint32_t size, uint8_t code,
                      size_t stored_length);

    const uint8_t* image_;
    size_t image_size_;
    uint32_t min_size_;
    const scan_options& options_;
    std::unique_ptr<uint8_t[]> data_;
    std::unique_ptr<uint8_t[]> block_;
    compress_workspace_ptr ws_;
    // Literal positions, as ranges in ascending order, that must have no copy of their 4 bytes
    // in the window (see uncopied_literals).
    std::vector<std::pair<uint32_t, uint32_t>> uncopied_;
    // The newest data position of each 4-byte piece hash, for the offset being checked (entries
    // of other offsets carry another stamp).
    std::unique_ptr<uint32_t[]> piece_pos_{new uint32_t[PIECE_SLOTS]};
    std::unique_ptr<uint32_t[]> piece_stamp_{new uint32_t[PIECE_SLOTS]()};
    uint32_t stamp_ = 0;
    uint64_t recompressed_ = 0;
    // 4-byte repeats over the streams of the chunk's blocks of literals: the range covers
    // chunk_base_ (the lowest stream start) to at most chunk_top_ (the highest 4 bytes of any
    // stream of the chunk); taken in only for the first such block, then for all of them at once.
    repeat_finder repeats_;
    size_t chunk_base_ = 0;
    size_t chunk_top_ = 0;
    bool repeats_started_ = false;
};

uint64_t scanner::scan_chunk(size_t first, size_t last, std::vector<found_block>& out) {
    // next[v]: the first image position at or after the current offset's stream start that holds
    // v, or `horizon` if none does before it. Offsets are taken from the last down, so the table
    // is kept up to date with one store per offset and the first literal run of every offset is
    // known without reading it. No stream of an offset in the chunk reaches `horizon` (a block's
    // stream has at most MAX_INPUT_SIZE bytes after the control code) unless it is the image's end.
    const size_t stream_start = last - 1 + HEADER_SIZE;
    const size_t reach = stream_start + MAX_INPUT_SIZE + 1;
    const size_t horizon = std::min(image_size_, reach);
    size_t next[256];
    std::fill(next, next + 256, horizon);
    unsigned missing = 256;
    for (size_t p = stream_start; p < horizon && missing > 0; ++p) {
        if (next[image_[p]] == horizon) {
            next[image_[p]] = p;
            --missing;
        }
    }
    chunk_base_ = first + HEADER_SIZE;
    chunk_top_ = horizon >= MIN_MATCH_LENGTH ? horizon - MIN_MATCH_LENGTH : 0;
    repeats_started_ = false;
    const size_t start = out.size();
    uint64_t exact = 0;
    for (size_t o = last; o-- > first;) {
        if (o + HEADER_SIZE < image_size_) {
            next[image_[o + HEADER_SIZE]] = o + HEADER_SIZE;
        }
        if (image_size_ - o < HEADER_SIZE) {
            continue;  // no whole header
        }
        found_block found{};
        if (exact_at(o, next, found)) {
            ++exact;
            if (options_.all || within_ratio(found, options_)) {
                out.push_back(found);
            }
        }
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
    return exact;
}

// ---- The conditions ----
//
// Each predicate below holds for every block the compressor writes, so an offset that fails one
// holds no exact block. `c` is the number of bytes produced before the token, `distance` the
// token's distance back from c (counting into the zero bytes in front of the data).

// The compressor writes matches of at most MAX_MATCH_LENGTH bytes, never past the end of the data;
// so its last token ends exactly at the size, and a token that overshoots it is not its own.
bool length_written(uint32_t length, uint32_t c, uint32_t size) {
    return length <= MAX_MATCH_LENGTH && length <= size - c;
}

// A source that starts in the zero bytes in front of the data produces a zero first. The control
// code occurs nowhere in the data, so with code 0 such a source cannot be.
bool zero_source_possible(uint8_t code, uint32_t distance, uint32_t c) {
    return code != 0 || distance <= c;
}

// A copy of nothing but zeros from the zero bytes in front (distance - c zeros come before the
// source reaches the data), where the window's start, WINDOW_SIZE back, lies in the zero bytes too
// and holds at least as many: that earlier candidate agrees as far, and the compressor keeps the
// earliest of equally long matches. This settles most first tokens of misplaced offsets before
// anything is copied.
bool zeros_not_from_window_start(uint32_t distance, uint32_t c, uint32_t length) {
    return !(distance > c && distance < WINDOW_SIZE && length <= distance - c);
}

// A literal right before a match: had it equalled the byte `distance` before it, the match at the
// literal's position with this distance would run over the literal and the whole copy, never
// shorter than this match. The look-ahead match would then not be strictly longer, and the
// compressor would have written a match there instead of the literal.
bool literal_not_a_match_start(const uint8_t* data, uint32_t c, uint32_t distance) {
    const uint8_t before = distance <= c - 1 ? data[c - 1 - distance] : 0;
    return data[c - 1] != before;
}

// The compressor takes the longest match at a distance: the byte after a match must differ from
// the byte after its source (`must_differ`, -1 when the match is as long as allowed or ends the
// data), or the match would have been a byte longer.
bool match_is_longest_at_its_distance(int must_differ, uint8_t next) {
    return must_differ < 0 || next != must_differ;
}

// The window's start: the compressor tries the candidate WINDOW_SIZE back first and keeps it unless
// a later one is strictly longer. If it agrees with the whole copy, the compressor's match is
// longer than this one or starts there; either way not this token (unless the token is that very
// candidate). The copy is already in data[c..c+length).
bool window_start_disagrees(const uint8_t* data, uint32_t c, uint32_t length, uint32_t distance) {
    if (distance == WINDOW_SIZE) {
        return true;
    }
    for (uint32_t t = 0; t < length; ++t) {
        if (data[c + t] != (c + t >= WINDOW_SIZE ? data[c + t - WINDOW_SIZE] : 0)) {
            return true;
        }
    }
    return false;
}

// The control code is the smallest value absent from the data. No literal equals it and no copy
// can make it (every copied byte comes from data already checked), so it is absent; every smaller
// value must occur.
bool code_is_smallest_absent(const uint8_t* data, uint32_t size, uint8_t code) {
    if (code > size) {
        return false;  // too few bytes to hold every smaller value
    }
    bool seen[256] = {};
    for (uint32_t i = 0; i < size; ++i) {
        seen[data[i]] = true;
    }
    for (unsigned v = 0; v < code; ++v) {
        if (!seen[v]) {
            return false;
        }
    }
    return true;
}

// Copies a match token's bytes, byte by byte where the copy overlaps itself; zeros for the bytes
// in front of the data.
void copy_match(uint8_t* data, uint32_t c, uint32_t length, uint32_t distance) {
    uint32_t t = 0;
    if (distance > c) {
        t = std::min(length, distance - c);
        std::memset(data + c, 0, t);
    }
    if (t == length) {
        return;
    }
    if (distance >= length) {
        std::memcpy(data + c + t, data + c + t - distance, length - t);
        return;
    }
    for (; t < length; ++t) {
        data[c + t] = data[c + t - distance];
    }
}

// Decodes the block at `offset` (whose header lies in the image) under the conditions above, and
// recompresses it if it meets them all. next[v] is the first position of the stream that holds
// v, or the image's end or a position past any stream of this offset.
bool scanner::exact_at(size_t offset, const size_t* next, found_block& found) {
    const uint32_t size = image_[offset] + 256u * image_[offset + 1];
    // The compressor makes blocks of at most MAX_INPUT_SIZE bytes; smaller ones are not asked for.
    if (size < min_size_ || size > MAX_INPUT_SIZE) {
        return false;
    }
    const uint8_t code = image_[offset + 2];
    const uint8_t* stream = image_ + offset + HEADER_SIZE;
    const size_t avail = image_size_ - offset - HEADER_SIZE;  // stream bytes inside the image

    // The first literal run: everything before the first control-code byte.
    const size_t first_code = next[code];
    const size_t run = first_code - (offset + HEADER_SIZE);
    if (run >= size) {
        // All literals. The data is the stream itself, which must lie in the image.
        if (size > avail) {
            return false;
        }
        found = {offset, HEADER_SIZE + size, size, code};
        return literals_exact(offset, size, code, next);
    }
    if (first_code >= image_size_) {
        return false;  // the image ends before the stream does
    }

    uint8_t* data = data_.get();
    uint32_t c = static_cast<uint32_t>(run);  // bytes produced
    size_t r = run;                           // stream bytes consumed after the control code
    bool after_literal = c > 0;
    int must_differ = -1;  // see match_is_longest_at_its_distance
    bool copied_run = false;
    uint32_t run_start = 0;  // where the current literal run began

    for (;;) {
        // A match token at stream[r]; the decoder needs all of its bytes inside the image.
        if (avail - r < SHORT_TOKEN_SIZE) {
            return false;
        }
        const uint8_t lz1 = stream[r + 1];
        const uint8_t lz2 = stream[r + 2];
        uint32_t length;
        size_t token_size;
        if ((lz2 & 0x0F) == LONG_TOKEN_NIBBLE) {
            if (avail - r < LONG_TOKEN_SIZE) {
                return false;
            }
            length = LONG_TOKEN_BASE + stream[r + 3];
            token_size = LONG_TOKEN_SIZE;
        } else {
            length = (lz2 & 0x0Fu) + MIN_MATCH_LENGTH;
            token_size = SHORT_TOKEN_SIZE;
        }
        const uint32_t window_pos = lz1 + 256u * (lz2 >> 4);
        const uint32_t distance = ((c + WINDOW_SIZE - 1 - window_pos) & (WINDOW_SIZE - 1)) + 1;
        if (!length_written(length, c, size) || !zero_source_possible(code, distance, c) ||
            !zeros_not_from_window_start(distance, c, length)) {
            return false;
        }
        if (!copied_run) {
            std::memcpy(data, stream, run);
            copied_run = true;
            uncopied_.clear();
        }
        if (after_literal && !literal_not_a_match_start(data, c, distance)) {
            return false;
        }
        copy_match(data, c, length, distance);
        if (!match_is_longest_at_its_distance(must_differ, data[c]) ||
            !window_start_disagrees(data, c, length, distance)) {
            return false;
        }
        if (length < MAX_MATCH_LENGTH && c + length < size) {
            const uint32_t after = c + length;
            must_differ = after >= distance ? data[after - distance] : 0;
        } else {
            must_differ = -1;
        }
        // A literal with a copy of its 4 bytes in the window had a match of 4 bytes or more; the
        // compressor wrote the literal only because the match one byte later was strictly longer,
        // and so on, so its run ends with a match at least 4 bytes longer than the literal's
        // distance from it. Literals of the run farther back than length - 4 must have no copy
        // (checked last, by uncopied_literals).
        {
            const uint32_t run_begin = after_literal ? run_start : c;
            const uint32_t far_end =
                c + MIN_MATCH_LENGTH > length ? c + MIN_MATCH_LENGTH - length : 0;
            forbid_copies(run_begin, std::max(run_begin, far_end));
        }
        c += length;
        r += token_size;
        after_literal = false;
        if (c == size) {
            break;
        }

        // The literal run up to the next control-code byte, or to the size.
        const size_t limit = std::min(avail, r + (size - c));
        const void* hit = std::memchr(stream + r, code, limit - r);
        const size_t stop =
            hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - stream) : limit;
        if (stop > r) {
            if (!match_is_longest_at_its_distance(must_differ, stream[r])) {
                return false;
            }
            must_differ = -1;
            std::memcpy(data + c, stream + r, stop - r);
            run_start = c;
            c += static_cast<uint32_t>(stop - r);
            r = stop;
            after_literal = true;
            if (c == size) {
                forbid_copies(run_start, size);  // no match follows the last run
                break;
            }
        }
        if (r >= avail) {
            return false;  // the image ends before the stream does
        }
    }
    found = {offset, static_cast<uint32_t>(HEADER_SIZE + r), size, code};
    return recompresses(offset, data, size, code, found.stored_length);
}

// Whether the compressor finds a match of 4 bytes or more whose source starts in the zero bytes in
// front of the data: at a data position p below WINDOW_SIZE the window reaches back into them, and
// a source k bytes back in them reads k zeros (at most 4 count), then the data's first bytes.
bool copy_from_zero_bytes(const uint8_t* data, uint32_t size) {
    if (size < MIN_MATCH_LENGTH) {
        return false;
    }
    const uint32_t end = std::min(size - MIN_MATCH_LENGTH + 1, WINDOW_SIZE);
    for (uint32_t p = 0; p < end; ++p) {
        const void* zero = std::memchr(data + p, 0, end - p);
        if (!zero) {
            return false;
        }
        p = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - data);
        for (uint32_t k = 1; k <= MIN_MATCH_LENGTH && p + k <= WINDOW_SIZE; ++k) {
            uint8_t source[MIN_MATCH_LENGTH] = {};
            std::memcpy(source + k, data, MIN_MATCH_LENGTH - k);
            if (std::memcmp(source, data + p, MIN_MATCH_LENGTH) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Whether no 4-byte string of the `size` bytes at image position s recurs within WINDOW_SIZE bytes
// inside them; `known` is false where that could not be settled (repeat_finder).
bool scanner::repeat_free(size_t s, uint32_t size, bool& known) {
    known = true;
    if (size < MIN_MATCH_LENGTH) {
        return true;
    }
    const size_t last = s + size - MIN_MATCH_LENGTH;  // the last position with 4 bytes
    if (!repeats_started_ || last > repeats_.top()) {
        // The first block of literals of the chunk pays for its own bytes only; a second one that
        // reaches farther takes in every stream of the chunk, once.
        const size_t top = repeats_started_ ? chunk_top_ : last;
        repeats_started_ = true;
        repeats_.reset(chunk_base_, std::max(top, last));
    }
    repeats_.roll_down_to(s);
    if (repeats_.first_repeat() <= last) {
        return false;
    }
    known = repeats_.first_unknown() > last;
    return true;
}

// A block of literals only: exact exactly when its code is the smallest value absent from the data
// and the compressor finds no match of 4 bytes or more at any position (it would write a match at
// the first, or at a later one after literals taken for a longer match). Both are answered from
// tables kept for the whole chunk; recompression decides only what those leave open.
bool scanner::literals_exact(size_t offset, uint32_t size, uint8_t code, const size_t* next) {
    const size_t s = offset + HEADER_SIZE;
    // The stream holds no byte equal to the code; every smaller value must occur in it.
    for (unsigned v = 0; v < code; ++v) {
        if (next[v] >= s + size) {
            return false;
        }
    }
    bool known = true;
    if (!repeat_free(s, size, known) || copy_from_zero_bytes(image_ + s, size)) {
        return false;
    }
    if (known) {
        return true;
    }
    uncopied_.clear();
    forbid_copies(0, size);  // no match follows any of them
    return recompresses(offset, image_ + s, size, code, HEADER_SIZE + size);
}

// Whether every literal position in uncopied_ lacks a copy of its 4 bytes in the window before
// it: an earlier position with the same 4 bytes at most 4096 back, or the zero bytes in front (4 of
// them, at least 4 back). The positions go into a table in order; only the newest position of a
// hash slot is kept, so a copy may go unseen (the offset then goes on to recompression), but a
// copy reported is always there. Checked once the rest has passed: hashing every decoded byte of
// offsets that fail later would cost more than it saves.
bool scanner::uncopied_literals(const uint8_t* data, uint32_t size) {
    if (uncopied_.empty() || size < MIN_MATCH_LENGTH) {
        return true;
    }
    if (++stamp_ == 0) {  // every stamp used: forget them all
        std::fill(piece_stamp_.get(), piece_stamp_.get() + PIECE_SLOTS, 0);
        stamp_ = 1;
    }
    uint32_t* const pos = piece_pos_.get();
    uint32_t* const stamp = piece_stamp_.get();
    // Positions past size - 4 have fewer than 4 bytes: no match there.
    const uint32_t last = std::min(size - MIN_MATCH_LENGTH + 1, uncopied_.back().second);
    auto range = uncopied_.begin();
    for (uint32_t p = 0; p < last; ++p) {
        const uint32_t piece = load32(data + p);
        const uint32_t slot = (piece * 2654435761u) >> (32 - PIECE_BITS);
        if (p >= range->second) {
            ++range;
        }
        if (p >= range->first) {
            if (piece == 0 && p + MIN_MATCH_LENGTH <= WINDOW_SIZE) {
                return false;
            }
            if (stamp[slot] == stamp_ && p - pos[slot] <= WINDOW_SIZE &&
                load32(data + pos[slot]) == piece) {
                return false;
            }
        }
        stamp[slot] = stamp_;
        pos[slot] = p;
    }
    return true;
}

// The last conditions, then the decisive test: compress the data and compare with the image.
bool scanner::recompresses(size_t offset, const uint8_t* data, uint32_t size, uint8_t code,
                           size_t stored_length) {
    if (!code_is_smallest_absent(data, size, code) || !uncopied_literals(data, size)) {
        return false;
    }
    ++recompressed_;
    const uint32_t length = compress_with(*ws_, data, block_.get(), size);
    return length == stored_length && std::memcmp(block_.get(), image_ + offset, length) == 0;
}

// The listing rule over a stream of candidates in ascending offset order. Blocks that overlap,
// directly or through others, form a group; the rule decides a block by the blocks it overlaps
// alone, so a group is decided as a whole once no later candidate can overlap it (the scan has
// passed its end), and then forgotten. Only the open group is kept.
class stream_lister {
  public:
    stream_lister(const scan_options& options, const block_sink& sink)
        : options_(options), sink_(sink) {}

    void add(const found_block& b) {
        if (!group_.empty() && b.offset >= group_end_) {
            close();
        }
        group_.push_back(b);
        group_end_ = std::max(group_end_, b.offset + b.stored_length);
    }
    // Every candidate before `position` has been added.
    void passed(size_t position) {
        if (!group_.empty() && group_end_ <= position) {
            close();
        }
    }
    // Offsets below `position` (every candidate before it added) whose listing is decided: all
    // of them, or those before the open group.
    size_t decided_before(size_t position) const {
        return group_.empty() ? position : std::min(position, group_.front().offset);
    }
    void close() {
        if (group_.empty()) {
            return;
        }
        const std::vector<found_block> kept = list_blocks(group_, options_);
        group_.clear();
        group_end_ = 0;
        if (!kept.empty()) {
            sink_(kept.data(), kept.size());
        }
    }

  private:
    const scan_options& options_;
    const block_sink& sink_;
    std::vector<found_block> group_;
    size_t group_end_ = 0;
};

// What a chunk hands over: its exact blocks (with `all`) or its candidates for the listing rule.
struct chunk_result {
    std::vector<found_block> blocks;
    uint64_t exact = 0;
    bool done = false;
};

// Takes the chunks' results in offset order, whichever thread finishes first, and passes them on:
// to the sink as they are (`all`), or through the listing rule. Chunks take very different times
// (one holding blocks that are compressed again can cost a hundred of the others), so threads run
// ahead of a slow one; but the results waiting here stay within a fixed amount per thread: a
// chunk is scanned only while it is at most `in_flight` chunks ahead of the oldest one not yet
// passed on, and while fewer than `most_waiting` blocks wait (the oldest one goes on regardless).
class chunk_merger {
  public:
    chunk_merger(const scan_options& options, const block_sink& sink, const scan_progress& progress,
                 size_t image_size, size_t in_flight, size_t most_waiting)
        : options_(options),
          sink_(sink),
          progress_(progress),
          image_size_(image_size),
          lister_(options, sink),
          waiting_(in_flight),
          most_waiting_(most_waiting) {}

    // Waits until chunk i may be scanned; false once the scan has stopped.
    bool wait_turn(size_t i) {
#ifdef VORLANE_THREADS
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] {
            return stopped_ || i == merged_ ||
                   (i < merged_ + waiting_.size() && waiting_blocks_ < most_waiting_);
        });
#else
        (void)i;  // alone, every chunk's turn has come
#endif
        return !stopped_;
    }

    void deliver(size_t i, chunk_result&& result) {
#ifdef VORLANE_THREADS
        const std::lock_guard<std::mutex> lock(mutex_);
#endif
        if (stopped_) {
            return;  // asked to stop: what comes after the last chunk told is not passed on
        }
        result.done = true;
        waiting_blocks_ += result.blocks.size();
        waiting_[i % waiting_.size()] = std::move(result);
        for (chunk_result* r = &waiting_[merged_ % waiting_.size()]; r->done;
             r = &waiting_[merged_ % waiting_.size()]) {
            exact_blocks_ += r->exact;
            if (options_.all) {
                if (!r->blocks.empty()) {
                    sink_(r->blocks.data(), r->blocks.size());
                }
            } else {
                for (const found_block& b : r->blocks) {
                    lister_.add(b);
                }
                lister_.passed((merged_ + 1) * CHUNK);
            }
            waiting_blocks_ -= r->blocks.size();
            *r = chunk_result{};
            ++merged_;
            if (progress_) {
                // Every candidate before the chunk's end is passed on, but the open group waits
                // for the next chunk: the offsets told done are those before the group.
                const size_t done = std::min(image_size_, merged_ * CHUNK);
                if (!progress_(options_.all ? done : lister_.decided_before(done))) {
                    told_stop_ = true;
                    stopped_ = true;
                    break;
                }
            }
        }
#ifdef VORLANE_THREADS
        turn_.notify_all();
#endif
    }

    // A worker failed: the others stop at their next chunk.
    void stop() {
#ifdef VORLANE_THREADS
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        turn_.notify_all();
#else
        stopped_ = true;
#endif
    }

    // Every chunk delivered: decides the last group.
    void finish() {
        if (!told_stop_) {
            lister_.close();
        }
    }
    bool told_stop() const {
        return told_stop_;
    }
    size_t merged_offsets() const {
        return std::min(image_size_, merged_ * CHUNK);
    }
    uint64_t exact_blocks() const {
        return exact_blocks_;
    }

  private:
    const scan_options& options_;
    const block_sink& sink_;
    const scan_progress& progress_;
    size_t image_size_;
    stream_lister lister_;
    std::vector<chunk_result> waiting_;  // by chunk index modulo its size
    size_t merged_ = 0;                  // chunks before this one are passed on
    size_t most_waiting_;
    size_t waiting_blocks_ = 0;
    uint64_t exact_blocks_ = 0;
    bool stopped_ = false;
    bool told_stop_ = false;
#ifdef VORLANE_THREADS
    std::mutex mutex_;
    std::condition_variable turn_;
#endif
};

}  // namespace

std::vector<found_block> list_blocks(const std::vector<found_block>& exact,
                                     const scan_options& options) {
    if (options.all) {
        return exact;
    }
    std::vector<found_block> candidates;
    for (const found_block& b : exact) {
        if (within_ratio(b, options)) {
            candidates.push_back(b);
        }
    }
    const auto savings = [](const found_block& b) {
        return static_cast<int64_t>(b.size) - static_cast<int64_t>(b.stored_length);
    };
    std::stable_sort(
        candidates.begin(), candidates.end(), [&](const found_block& a, const found_block& b) {
            return savings(a) != savings(b) ? savings(a) > savings(b) : a.offset < b.offset;
        });
    std::map<size_t, size_t> kept;  // first byte -> one past the last byte, never overlapping
    for (const found_block& b : candidates) {
        const size_t end = b.offset + b.stored_length;
        auto it = kept.lower_bound(b.offset);
        if (it != kept.end() && it->first < end) {
            continue;  // a kept block starts inside this one
        }
        if (it != kept.begin() && std::prev(it)->second > b.offset) {
            continue;  // this one starts inside a kept block
        }
        kept.emplace(b.offset, end);
    }
    std::vector<found_block> listed;
    for (const found_block& b : exact) {
        const auto it = kept.find(b.offset);
        if (it != kept.end() && it->second == b.offset + b.stored_length) {
            listed.push_back(b);
        }
    }
    return listed;
}

scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options,
                       const block_sink& sink) {
    return scan_image(image, image_size, options, sink, scan_progress());
}

scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options,
                       const block_sink& sink, const scan_progress& progress) {
    scan_result result;
    result.offsets_examined = image_size;
    const size_t chunks = (image_size + CHUNK - 1) / CHUNK;
    const unsigned threads = thread_count(options.threads, chunks);
    // Waiting results: 64 chunks and 16384 blocks (384 KiB) a thread.
    chunk_merger merger(options, sink, progress, image_size, 64 * size_t{threads},
                        16384 * size_t{threads});
    std::atomic<size_t> next_chunk{0};
    std::atomic<uint64_t> recompressed{0};
    // A worker that fails (out of memory, or the sink's exception) stops the others; the caller
    // gets the first failure once all have ended.
    on_threads(
        threads,
        [&] {
            scanner s(image, image_size, options);
            for (size_t i = next_chunk++; i < chunks && merger.wait_turn(i); i = next_chunk++) {
                chunk_result r;
                r.exact = s.scan_chunk(i * CHUNK, std::min(image_size, (i + 1) * CHUNK), r.blocks);
                merger.deliver(i, std::move(r));
            }
            recompressed += s.recompressed();
        },
        [&] { merger.stop(); });
    merger.finish();
    if (merger.told_stop()) {
        result.stopped = true;
        result.offsets_examined = merger.merged_offsets();
    }
    result.exact_blocks = merger.exact_blocks();
    result.recompressed = recompressed;
    return result;
}

scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options) {
    std::vector<found_block> listed;
    scan_result result =
        scan_image(image, image_size, options, [&](const found_block* blocks, size_t count) {
            listed.insert(listed.end(), blocks, blocks + count);
        });
    result.blocks = std::move(listed);
    return result;
}

}  // namespace vorlane

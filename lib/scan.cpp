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
#include "scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "compress.h"

// libstdc++ builds without thread support (the win32 thread model of older MinGW compilers) have
// no std::thread; the scan then runs on the calling thread, with the same result.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#include <thread>
#define VORLANE_SCAN_THREADS 1
#endif

namespace vorlane {

namespace {

// Offsets per unit of work. The next-occurrence table costs up to one pass over a block's
// longest stream per chunk, small against this many offsets.
constexpr size_t CHUNK = 16384;

// Hash slots for the 4-byte pieces of the decoded data.
constexpr int PIECE_BITS = 15;
constexpr uint32_t PIECE_SLOTS = 1u << PIECE_BITS;

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The longest match the compressor writes, as a long token's length byte.
constexpr uint32_t MAX_LENGTH_BYTE = MAX_MATCH_LENGTH - LONG_TOKEN_BASE;

// One worker's buffers: the decoded data, the recompressed block and the compressor's memory.
class scanner {
  public:
    scanner(const uint8_t* image, size_t image_size, uint32_t min_size)
        : image_(image),
          image_size_(image_size),
          min_size_(min_size),
          data_(new uint8_t[MAX_INPUT_SIZE + FORMAT_MAX_MATCH_LENGTH]),
          block_(new uint8_t[DATA_SIZE]),
          ws_(compress_workspace_create()) {
        if (!ws_) {
            throw std::bad_alloc();
        }
    }

    // Appends the exact blocks at offsets first..last-1 to `out`, in ascending offset order.
    void scan_chunk(size_t first, size_t last, std::vector<found_block>& out);

  private:
    bool exact_at(size_t offset, size_t first_code, found_block& found);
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
};

void scanner::scan_chunk(size_t first, size_t last, std::vector<found_block>& out) {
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
    const size_t start = out.size();
    for (size_t o = last; o-- > first;) {
        if (o + HEADER_SIZE < image_size_) {
            next[image_[o + HEADER_SIZE]] = o + HEADER_SIZE;
        }
        if (image_size_ - o < HEADER_SIZE) {
            continue;  // no whole header
        }
        found_block found{};
        if (exact_at(o, next[image_[o + 2]], found)) {
            out.push_back(found);
        }
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

// Decodes the block at `offset` (whose header lies in the image) under the necessary conditions,
// and recompresses it if it meets them all. `first_code` is the first position of the stream that
// holds the control code, or the image's end or a position past any stream of this offset.
bool scanner::exact_at(size_t offset, size_t first_code, found_block& found) {
    const uint32_t size = image_[offset] + 256u * image_[offset + 1];
    // The compressor makes blocks of at most MAX_INPUT_SIZE bytes; smaller ones are not asked for.
    if (size < min_size_ || size > MAX_INPUT_SIZE) {
        return false;
    }
    const uint8_t code = image_[offset + 2];
    const uint8_t* stream = image_ + offset + HEADER_SIZE;
    const size_t avail = image_size_ - offset - HEADER_SIZE;  // stream bytes inside the image

    // The first literal run: everything before the first control-code byte.
    const size_t run = first_code - (offset + HEADER_SIZE);
    if (run >= size) {
        // All literals. The data is the stream itself, which must lie in the image.
        if (size > avail) {
            return false;
        }
        uncopied_.clear();
        forbid_copies(0, size);  // no match follows any of them
        found = {offset, HEADER_SIZE + size, size, code};
        return recompresses(offset, stream, size, code, found.stored_length);
    }
    if (first_code >= image_size_) {
        return false;  // the image ends before the stream does
    }

    uint8_t* data = data_.get();
    uint32_t c = static_cast<uint32_t>(run);  // bytes produced
    size_t r = run;                           // stream bytes consumed after the control code
    bool after_literal = c > 0;
    // The value the byte at position c must differ from, after a match that could have been one
    // byte longer had it been equal (-1: none).
    int must_differ = -1;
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
            // The compressor never writes a match longer than MAX_MATCH_LENGTH.
            if (stream[r + 3] > MAX_LENGTH_BYTE) {
                return false;
            }
            length = LONG_TOKEN_BASE + stream[r + 3];
            token_size = LONG_TOKEN_SIZE;
        } else {
            length = (lz2 & 0x0Fu) + MIN_MATCH_LENGTH;
            token_size = SHORT_TOKEN_SIZE;
        }
        // A compressor's match never runs past the end of the data, so its block's last token
        // ends exactly at the size: a token that would overshoot it is not the compressor's.
        if (length > size - c) {
            return false;
        }
        const uint32_t window_pos = lz1 + 256u * (lz2 >> 4);
        const uint32_t distance = ((c + WINDOW_SIZE - 1 - window_pos) & (WINDOW_SIZE - 1)) + 1;

        // A source that starts in the zero bytes in front of the data produces a zero first. The
        // control code occurs nowhere in the data, so with code 0 that cannot be.
        if (code == 0 && distance > c) {
            return false;
        }
        // A copy of nothing but zeros from the zero bytes in front (d - c zeros come before the
        // copy reaches the data), when the window's start, 4096 back, lies in the zero bytes too
        // and holds at least as many: that earlier candidate agrees as far, so the compressor
        // would have taken it (see the window-start condition below). This is most first tokens of
        // misplaced offsets, decided before anything is copied.
        if (distance > c && distance < WINDOW_SIZE && length <= distance - c) {
            return false;
        }

        if (!copied_run) {
            std::memcpy(data, stream, run);
            copied_run = true;
            uncopied_.clear();
        }
        // A literal right before this match: if it equals the byte `distance` before it, the
        // match at the literal's position with this distance runs over the literal and the whole
        // copy, min(length + 1, 96) bytes, never shorter than this match. The look-ahead match
        // is then not strictly longer and the compressor would have written a match there, not
        // the literal.
        if (after_literal) {
            const uint8_t before = distance <= c - 1 ? data[c - 1 - distance] : 0;
            if (data[c - 1] == before) {
                return false;
            }
        }

        // The copy, byte by byte where it overlaps itself; zeros for the bytes in front.
        {
            uint32_t t = 0;
            if (distance > c) {
                const uint32_t zeros = std::min(length, distance - c);
                std::memset(data + c, 0, zeros);
                t = zeros;
            }
            if (t == length) {
                // all zeros
            } else if (distance >= length) {
                std::memcpy(data + c + t, data + c + t - distance, length - t);
            } else {
                for (; t < length; ++t) {
                    data[c + t] = data[c + t - distance];
                }
            }
        }
        // The previous match, had this byte equalled the byte after its source, would have been
        // a byte longer at the same distance.
        if (must_differ >= 0 && data[c] == must_differ) {
            return false;
        }
        // The window's start: the compressor tries the candidate 4096 back first and keeps it
        // unless a later one is strictly longer. If it agrees with the whole copy, the match the
        // compressor finds is either longer than this one or starts there; either way not this
        // token (unless this token is that very candidate).
        if (distance < WINDOW_SIZE) {
            uint32_t t = 0;
            while (t < length &&
                   data[c + t] == (c + t >= WINDOW_SIZE ? data[c + t - WINDOW_SIZE] : 0)) {
                ++t;
            }
            if (t == length) {
                return false;
            }
        }
        // The longest match at this distance: if the next byte equals the one after the source,
        // the compressor's match would be longer, unless it is already as long as allowed or
        // ends the data. Checked when the next byte is known.
        if (length < MAX_MATCH_LENGTH && c + length < size) {
            const uint32_t after = c + length;
            must_differ = after >= distance ? data[after - distance] : 0;
        } else {
            must_differ = -1;
        }
        // A literal with a copy of its 4 bytes in the window had a match of 4 bytes or more; the
        // compressor wrote the literal only because the match one byte later was strictly longer,
        // and so on, so its run ends with a match at least 4 bytes longer than the literal's
        // distance from it. Literals of the run farther back than length - 4 must have no copy.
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
            if (must_differ >= 0 && stream[r] == must_differ) {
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
    // The control code is the smallest value absent from the data (no literal equals it and every
    // copied byte was checked, so it is absent): every smaller value must occur.
    if (code > size) {
        return false;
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
    if (!uncopied_literals(data, size)) {
        return false;
    }
    const uint32_t length = compress_with(*ws_, data, block_.get(), size);
    return length == stored_length && std::memcmp(block_.get(), image_ + offset, length) == 0;
}

}  // namespace

std::vector<found_block> list_blocks(const std::vector<found_block>& exact,
                                     const scan_options& options) {
    if (options.all) {
        return exact;
    }
    std::vector<found_block> candidates;
    for (const found_block& b : exact) {
        if (b.size > 0 && static_cast<double>(b.stored_length) / b.size <= options.max_ratio) {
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

scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options) {
    scan_result result;
    result.offsets_examined = image_size;
    const size_t chunks = (image_size + CHUNK - 1) / CHUNK;
    std::vector<std::vector<found_block>> found(chunks);
    std::atomic<size_t> next_chunk{0};
    unsigned threads = 1;
#ifdef VORLANE_SCAN_THREADS
    threads = options.threads;
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(chunks, 1)));
#endif
    // A worker that runs out of memory stops; the caller gets its std::bad_alloc after the others.
    std::vector<std::exception_ptr> failures(threads);
    const auto work = [&](unsigned index) {
        try {
            scanner s(image, image_size, options.min_size);
            for (size_t i = next_chunk++; i < chunks; i = next_chunk++) {
                s.scan_chunk(i * CHUNK, std::min(image_size, (i + 1) * CHUNK), found[i]);
            }
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
#ifdef VORLANE_SCAN_THREADS
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work, t);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the chunks
        }
    }
    work(0);
    for (std::thread& t : helpers) {
        t.join();
    }
#else
    work(0);
#endif
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    std::vector<found_block> exact;
    for (const auto& f : found) {
        exact.insert(exact.end(), f.begin(), f.end());
    }
    result.exact_blocks = exact.size();
    result.blocks = list_blocks(exact, options);
    return result;
}

}  // namespace vorlane

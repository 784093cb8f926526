// The decompressor: expands one block's token stream; and what follows from it, the extent of a
// block in an image and the check that a block reads back as its data.
#include <cstring>
#include <memory>
#include <ostream>

#include "decompress.h"
#include "match_length.h"

namespace vorlane {

namespace {

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

inline void store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// How many of the 8 bytes of x (in memory order) come before its first zero byte; 8 when none is
// zero.
inline uint32_t bytes_before_zero(uint64_t x) {
    // The lowest set bit marks the first zero byte exactly: only bytes above a zero byte can be
    // marked without being zero.
    const uint64_t zero = (x - ONES) & ~x & HIGHS;
    if (zero == 0) {
        return 8;
    }
#ifdef VORLANE_LOWEST_SET_BYTE
    return lowest_set_byte(zero);
#else
    uint8_t b[8];
    std::memcpy(b, &x, 8);
    uint32_t k = 0;
    while (b[k] != 0) {
        ++k;
    }
    return k;
#endif
}

// The window is the output 1..4096 bytes back, or the zero bytes in front of the output where it
// reaches before the start: a token's window position names a fixed distance back, 1..4096, from
// the byte it writes first, the same for every byte it copies. Reading the window from the output
// keeps the decoder independent of what the caller left in `write_buf`.
inline uint32_t token_distance(uint32_t write_pos, uint32_t window_pos) {
    return ((write_pos - window_pos - 1) & (WINDOW_SIZE - 1)) + 1;
}

// Copies `length` bytes from `distance` back, one at a time and in order (an overlapping copy
// repeats the bytes it has just stored), zeros where the source lies before the output, and none
// at DATA_SIZE or beyond. Returns the new write position.
uint32_t copy_exact(uint8_t* write_buf, uint32_t write_pos, uint32_t distance, uint32_t length) {
    const uint32_t stop = length < DATA_SIZE - write_pos ? write_pos + length : DATA_SIZE;
    if (write_pos < distance) {
        const uint32_t zeros = distance < stop ? distance : stop;
        std::memset(write_buf + write_pos, 0, zeros - write_pos);
        write_pos = zeros;
    }
    for (; write_pos < stop; ++write_pos) {
        write_buf[write_pos] = write_buf[write_pos - distance];
    }
    return write_pos;
}

// The same copy where the source lies wholly in the output (distance <= write_pos) and up to 15
// bytes past the copy may be written too; `back` is the distance less one. From 16 bytes back or
// more, 16 bytes at a time, which take in only finished bytes; from 8 to 15 back, 8 at a time. A
// shorter distance repeats a pattern of that period: for periods 1, 2 and 4 (runs, and the
// two-byte rows of tiles) 8 bytes of it are made at once and stored over and over; for the
// others, after the first 8 bytes the same pattern lies a whole number of periods back, 8 to 14
// bytes.
inline void copy_fast(uint8_t* to, size_t back, size_t length) {
    const uint8_t* from = to - 1 - back;
    if (back >= 15) {
        std::memcpy(to, from, 16);
        for (size_t i = 16; i < length; i += 16) {
            std::memcpy(to + i, from + i, 16);
        }
        return;
    }
    uint8_t* const stop = to + length;
    if (back < 7) {
        uint64_t pattern;
        if (back == 0) {
            pattern = ONES * from[0];
        } else if (back == 1) {
            uint16_t pair;
            std::memcpy(&pair, from, 2);
            pattern = 0x0001000100010001ull * pair;
        } else if (back == 3) {
            pattern = 0x0000000100000001ull * load32(from);
        } else {
            static constexpr uint8_t whole_periods[8] = {0, 8, 8, 9, 8, 10, 12, 14};
            for (uint32_t i = 0; i < 8; ++i) {
                to[i] = from[i];
            }
            to += 8;
            from = to - whole_periods[back + 1];
            while (to < stop) {
                std::memcpy(to, from, 8);
                to += 8;
                from += 8;
            }
            return;
        }
        do {
            store64(to, pattern);
            to += 8;
        } while (to < stop);
        return;
    }
    while (to < stop) {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
    }
}

// The state of a decode: positions in both buffers.
struct cursor {
    uint32_t read_pos;
    uint32_t write_pos;
};

// Decodes items while write_pos is below `stop`, storing literals 8 at a time and copying with
// copy_fast, both of which write a few bytes more than they produce. The caller keeps every such
// byte below a position that is produced by the end, so that it is overwritten: below `safe`
// (see decode), and with `checked` false, below stop + 8 + 274 + 16 as well, which the caller
// keeps below safe so that no token's length needs a test. With `from_zeros` false the caller
// starts at WINDOW_SIZE or later, where no source lies before the output. Reads stay inside
// read_buf: read_pos <= write_pos + 1, and a token's bytes end 3 bytes after its first.
template <bool checked, bool from_zeros>
inline cursor decode_fast(const uint8_t* read_buf, uint8_t* write_buf, cursor c, uint32_t stop,
                          uint32_t safe) {
    const uint64_t ctrl8 = ONES * read_buf[0];
    const uint8_t* in = read_buf + c.read_pos;
    size_t write_pos =
        c.write_pos;  // as wide as a pointer, so that it goes into addresses as it is
    while (write_pos < stop) {
        const uint64_t v = load64(in);
        const uint64_t x = v ^ ctrl8;  // zero where a byte is the control code
        if ((x & 0xFF) != 0) {
            store64(write_buf + write_pos, v);
            const uint32_t literals = bytes_before_zero(x);
            in += literals;
            write_pos += literals;
            if (literals == 8) {
                continue;
            }
        }
        const uint32_t token = load32(in);  // code, lz1, lz2, lz3
        const uint32_t lz2 = (token >> 16) & 0xFF;
        const size_t window_pos = ((token >> 8) & 0xFF) | (lz2 >> 4) << 8;
        size_t length;
        if ((lz2 & 0x0F) == LONG_TOKEN_NIBBLE) {
            length = LONG_TOKEN_BASE + (token >> 24);
            in += LONG_TOKEN_SIZE;
        } else {
            length = (lz2 & 0x0Fu) + MIN_MATCH_LENGTH;
            in += SHORT_TOKEN_SIZE;
        }
        const size_t back = (write_pos - 1 - window_pos) & (WINDOW_SIZE - 1);  // distance - 1
        if ((!from_zeros || back < write_pos) && (!checked || write_pos + length + 16 <= safe)) {
            copy_fast(write_buf + write_pos, back, length);
            write_pos += length;
        } else {
            write_pos = copy_exact(write_buf, static_cast<uint32_t>(write_pos),
                                   static_cast<uint32_t>(back + 1), static_cast<uint32_t>(length));
        }
    }
    return cursor{static_cast<uint32_t>(in - read_buf), static_cast<uint32_t>(write_pos)};
}

// decompress, also telling how many bytes of read_buf the items consumed (control code included).
//
// Every item reads no more bytes than it produces, so at an item's start read_pos is at most
// write_pos + 1, that is at most size <= 65535: the item's first byte is always inside read_buf.
// Only a token's further bytes and its copy can reach the buffers' ends; there decoding stops,
// with the bytes produced so far, at a write position of DATA_SIZE - 4 or more.
uint32_t decode(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size, uint32_t& consumed) {
    uint32_t read_pos = 0;
    uint32_t write_pos = 0;
    const uint8_t ctrl = read_buf[read_pos++];

    // Every position below `safe` is produced by the end, whether decoding ends at the size or at
    // the buffers' end: the fast decoding's extra bytes written below it are all overwritten, and
    // the output is the same as byte by byte.
    const uint32_t safe = size < DATA_SIZE - 4 ? size : DATA_SIZE - 4;
    constexpr uint32_t UNCHECKED_MARGIN = 8 + FORMAT_MAX_MATCH_LENGTH + 16;
    cursor c{read_pos, write_pos};
    if (safe > UNCHECKED_MARGIN) {
        const uint32_t stop = safe - UNCHECKED_MARGIN;
        c = decode_fast<false, true>(read_buf, write_buf, c,
                                     stop < WINDOW_SIZE ? stop : WINDOW_SIZE, safe);
        c = decode_fast<false, false>(read_buf, write_buf, c, stop, safe);
    }
    if (safe > 8) {
        c = decode_fast<true, true>(read_buf, write_buf, c, safe - 8 + 1, safe);
    }
    read_pos = c.read_pos;
    write_pos = c.write_pos;

    // The last bytes, one item at a time, with every check.
    while (write_pos < size) {
        const uint8_t test = read_buf[read_pos];
        if (test != ctrl) {
            write_buf[write_pos++] = test;
            ++read_pos;
            continue;
        }
        if (read_pos + 2 >= DATA_SIZE) {
            break;
        }
        const uint8_t lz1 = read_buf[read_pos + 1];
        const uint8_t lz2 = read_buf[read_pos + 2];
        const uint32_t window_pos = (lz2 >> 4) * 256u + lz1;
        uint32_t length;
        if ((lz2 & 0x0F) == LONG_TOKEN_NIBBLE) {
            if (read_pos + 3 >= DATA_SIZE) {
                break;
            }
            length = LONG_TOKEN_BASE + read_buf[read_pos + 3];
            read_pos += LONG_TOKEN_SIZE;
        } else {
            length = (lz2 & 0x0Fu) + MIN_MATCH_LENGTH;
            read_pos += SHORT_TOKEN_SIZE;
        }
        write_pos = copy_exact(write_buf, write_pos, token_distance(write_pos, window_pos), length);
    }
    consumed = read_pos;
    return write_pos;
}

}  // namespace

uint32_t decompress_counted(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size,
                            uint32_t& consumed) {
    return decode(read_buf, write_buf, size, consumed);
}

uint32_t decompress(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size,
                    std::ostream* progress) {
    if (progress) {
        *progress << std::hex << "\nStarting decompression...";
    }
    uint32_t consumed = 0;
    const uint32_t produced = decode(read_buf, write_buf, size, consumed);
    if (progress) {
        *progress << std::hex << "\nEnd of decompression.";
    }
    return produced;
}

block_extent decode_block_at(const uint8_t* image, size_t image_size, size_t offset,
                             uint8_t* read_buf, uint8_t* write_buf) {
    block_extent e{0, 0, 0, 0, false};
    if (offset > image_size || image_size - offset < 2) {
        return e;  // no whole header
    }
    const size_t left = image_size - offset;
    e.size = image[offset] + 256u * image[offset + 1];
    // As decompression mode loads it: the control code and one byte per uncompressed byte at most,
    // zeros after them.
    const size_t loaded = left - 2 < e.size + 1u ? left - 2 : e.size + 1u;
    if (loaded > 0) {
        std::memcpy(read_buf, image + offset + 2, loaded);
    }
    std::memset(read_buf + loaded, 0, DATA_SIZE - loaded);
    e.code = read_buf[0];
    uint32_t consumed = 0;
    e.produced = decode(read_buf, write_buf, e.size, consumed);
    e.stored_length = 2 + consumed;
    // A stream that stops short of its size at the buffers' end is no whole block either.
    e.whole = e.stored_length <= left && e.produced >= e.size;
    return e;
}

block_extent read_block_extent(const uint8_t* image, size_t image_size, size_t offset) {
    // Not cleared: the stream buffer is filled as far as it is read, and the decoder reads only the
    // output it has written.
    const std::unique_ptr<uint8_t[]> buffers(new uint8_t[2 * DATA_SIZE]);
    return decode_block_at(image, image_size, offset, buffers.get(), buffers.get() + DATA_SIZE);
}

bool block_reads_back(const uint8_t* block, uint32_t block_length, const uint8_t* input,
                      size_t in_size) {
    if (block_length < HEADER_SIZE || block_length - 2 > DATA_SIZE ||
        block[0] + 256u * block[1] != in_size) {
        return false;
    }
    const std::unique_ptr<uint8_t[]> buffers(new uint8_t[2 * DATA_SIZE]);  // as read_block_extent
    uint8_t* read_buf = buffers.get();
    uint8_t* write_buf = buffers.get() + DATA_SIZE;
    std::memcpy(read_buf, block + 2, block_length - 2);
    std::memset(read_buf + block_length - 2, 0, DATA_SIZE - (block_length - 2));
    uint32_t consumed = 0;
    const uint32_t produced = decode(read_buf, write_buf, static_cast<uint32_t>(in_size), consumed);
    return produced == in_size && consumed == block_length - 2 &&
           (in_size == 0 || std::memcmp(write_buf, input, in_size) == 0);
}

}  // namespace vorlane

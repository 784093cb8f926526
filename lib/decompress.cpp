// The decompressor: expands one block's token stream.
#include <ostream>

#include "compress.h"

uint32_t check_pos(uint32_t cur_pos) {
    return cur_pos > WINDOW_SIZE - 1 ? cur_pos - WINDOW_SIZE : cur_pos;
}

// The window has no array of its own: position `w` holds the most recent output byte whose index
// is w mod 4096, or the initial zero where nothing has been produced there yet. Reading it from
// the output keeps the decoder independent of what the caller left in `write_buf`.
static uint8_t window_byte(const uint8_t* write_buf, uint32_t write_pos, uint32_t w) {
    const uint32_t r = write_pos % WINDOW_SIZE;
    const uint32_t back = w < r ? r - w : r + WINDOW_SIZE - w;  // 1..4096
    return back > write_pos ? 0 : write_buf[write_pos - back];
}

uint32_t decompress(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size,
                    std::ostream* progress) {
    if (progress) {
        *progress << std::hex << "\nStarting decompression...";
    }
    uint32_t read_pos = 0;
    uint32_t write_pos = 0;
    const uint8_t ctrl = read_buf[read_pos++];

    while (write_pos < size) {
        // Nothing is read or written outside the two buffers: a stream that would need to stops
        // here, with the bytes produced so far.
        if (read_pos >= DATA_SIZE || write_pos >= DATA_SIZE) {
            break;
        }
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
        read_pos += 3;
        uint32_t lz_off = (lz2 >> 4) * 256u + lz1;
        uint32_t lz_len;
        if ((lz2 & 0x0F) == 0x0F) {
            if (read_pos >= DATA_SIZE) {
                break;
            }
            lz_len = 15u + read_buf[read_pos++] + MIN_MATCH_LENGTH;
        } else {
            lz_len = (lz2 & 0x0Fu) + MIN_MATCH_LENGTH;
        }
        // Byte by byte and in order: an overlapping copy must see the bytes it has just stored.
        for (uint32_t i = 0; i < lz_len && write_pos < DATA_SIZE; ++i) {
            write_buf[write_pos] = window_byte(write_buf, write_pos, lz_off);
            ++write_pos;
            lz_off = check_pos(lz_off + 1);
        }
    }

    if (progress) {
        *progress << std::hex << "\nEnd of decompression.";
    }
    return write_pos;
}

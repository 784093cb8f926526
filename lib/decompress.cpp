// The decompressor: expands one block's token stream; and what follows from it, the extent of a
// block in an image and the check that a block reads back as its data.
#include <cstring>
#include <memory>
#include <ostream>

#include "compress.h"

namespace vorlane {

uint32_t check_pos(uint32_t cur_pos) {
    return cur_pos > WINDOW_SIZE - 1 ? cur_pos - WINDOW_SIZE : cur_pos;
}

namespace {

// The window has no array of its own: position `w` holds the most recent output byte whose index
// is w mod 4096, or the initial zero where nothing has been produced there yet. Reading it from
// the output keeps the decoder independent of what the caller left in `write_buf`.
uint8_t window_byte(const uint8_t* write_buf, uint32_t write_pos, uint32_t w) {
    const uint32_t r = write_pos % WINDOW_SIZE;
    const uint32_t back = w < r ? r - w : r + WINDOW_SIZE - w;  // 1..4096
    return back > write_pos ? 0 : write_buf[write_pos - back];
}

// decompress, also telling how many bytes of read_buf the items consumed (control code included).
uint32_t decode(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size, uint32_t& consumed) {
    uint32_t read_pos = 0;
    uint32_t write_pos = 0;
    const uint8_t ctrl = read_buf[read_pos++];

    // Every item reads no more bytes than it produces, so at an item's start read_pos is at most
    // write_pos + 1, that is at most size <= 65535: the item's first byte is always inside
    // read_buf. Only a token's further bytes and its copy can reach the buffers' ends; there
    // decoding stops, with the bytes produced so far.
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
        uint32_t lz_off = (lz2 >> 4) * 256u + lz1;
        uint32_t lz_len;
        if ((lz2 & 0x0F) == LONG_TOKEN_NIBBLE) {
            if (read_pos + 3 >= DATA_SIZE) {
                break;
            }
            lz_len = LONG_TOKEN_BASE + read_buf[read_pos + 3];
            read_pos += LONG_TOKEN_SIZE;
        } else {
            lz_len = (lz2 & 0x0Fu) + MIN_MATCH_LENGTH;
            read_pos += SHORT_TOKEN_SIZE;
        }
        // Byte by byte and in order: an overlapping copy must see the bytes it has just stored.
        for (uint32_t i = 0; i < lz_len && write_pos < DATA_SIZE; ++i) {
            write_buf[write_pos] = window_byte(write_buf, write_pos, lz_off);
            ++write_pos;
            lz_off = check_pos(lz_off + 1);
        }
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
    // As decompression mode loads it: the control code and one byte per uncompressed byte at most.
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
    const auto buffers = std::make_unique<uint8_t[]>(2 * DATA_SIZE);
    return decode_block_at(image, image_size, offset, buffers.get(), buffers.get() + DATA_SIZE);
}

bool block_reads_back(const uint8_t* block, uint32_t block_length, const uint8_t* input,
                      size_t in_size) {
    if (block_length < HEADER_SIZE || block_length - 2 > DATA_SIZE ||
        block[0] + 256u * block[1] != in_size) {
        return false;
    }
    const auto buffers = std::make_unique<uint8_t[]>(2 * DATA_SIZE);
    uint8_t* read_buf = buffers.get();
    uint8_t* write_buf = buffers.get() + DATA_SIZE;
    std::memset(read_buf, 0, DATA_SIZE);
    std::memcpy(read_buf, block + 2, block_length - 2);
    uint32_t consumed = 0;
    const uint32_t produced = decode(read_buf, write_buf, static_cast<uint32_t>(in_size), consumed);
    return produced == in_size && consumed == block_length - 2 &&
           (in_size == 0 || std::memcmp(write_buf, input, in_size) == 0);
}

}  // namespace vorlane

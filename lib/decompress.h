// The block decoder for the game's LZ format (the format itself: format.h), and what follows from
// it: where a block lies in an image, and the check that a block reads back as its data.
//
// Every function here works on caller-owned buffers only: no files, no globals, nothing kept
// between calls. The optional `progress` stream receives the tool's progress messages; pass
// nullptr (the default) for a silent call.
#ifndef VORLANE_DECOMPRESS_H
#define VORLANE_DECOMPRESS_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "format.h"

namespace vorlane {

// Expands a token stream. `read_buf` holds the block from its control code on (the block's third
// byte), `write_buf` receives the uncompressed bytes; both must be DATA_SIZE bytes long. `size` is
// the size from the block header (at most 65535). Returns the number of bytes produced: `size` for
// every block that `compress` writes, more when the stream's last token runs past `size`. Any bytes
// decode to something; decoding stops early, without a message, where the next item would read
// `read_buf` or write `write_buf` at index DATA_SIZE or beyond, so the result is at most DATA_SIZE.
uint32_t decompress(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size,
                    std::ostream* progress = nullptr);

// decompress without messages, also telling how many bytes of `read_buf` the items consumed
// (the control code included): the block's stored length is that plus the two size bytes.
uint32_t decompress_counted(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size,
                            uint32_t& consumed);

// Where a block lies in an image, read as decompression mode reads it: the two size bytes at
// `offset`, then at most size + 1 stream bytes, with zeros for any that lie past the image's end.
struct block_extent {
    uint32_t size;           // the uncompressed size from the header
    uint8_t code;            // the control code (0 when the header is cut short)
    uint32_t stored_length;  // size bytes + control code + the stream bytes the decoder consumes
    uint32_t produced;       // the bytes the decoder produces: size, or more if a last token
                             // overshoots it
    bool whole;              // the header and every consumed stream byte lie inside the image
};

// Loads the block at `offset` of the `image_size` bytes of `image` into `read_buf` as
// decompression mode does (its control code, then at most size + 1 stream bytes; zeros in the
// rest of the buffer) and decodes it into `write_buf`; both are DATA_SIZE bytes long. Reads
// nothing outside the image; fewer than 2 bytes at the offset give size 0 and leave the buffers
// as they are.
block_extent decode_block_at(const uint8_t* image, size_t image_size, size_t offset,
                             uint8_t* read_buf, uint8_t* write_buf);

// The extent alone: decode_block_at over two DATA_SIZE buffers on the heap.
block_extent read_block_extent(const uint8_t* image, size_t image_size, size_t offset);

// True when `block` (`block_length` bytes, header included) reads back as exactly the `in_size`
// bytes of `input`: its header holds that size, the decoder produces exactly those bytes, and it
// consumes exactly the block's bytes. Every block is checked this way before it is written.
bool block_reads_back(const uint8_t* block, uint32_t block_length, const uint8_t* input,
                      size_t in_size);

}  // namespace vorlane

#endif

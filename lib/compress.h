// Block codec for the game's LZ format.
//
// A block is: uncompressed size (2 bytes, low byte first), control code (1 byte), then a token
// stream. In the stream every byte equal to the control code opens a match token and every other
// byte is a literal:
//
//   short token (lengths 4..18):   code, lz1, lz2            lz2 low nibble = length - 4 (0..14)
//   long token  (lengths 19..274): code, lz1, lz2, lz3       lz2 low nibble = 15, lz3 = length - 19
//
// The token's offset, lz1 + 256 * (lz2 >> 4), is an absolute position (0..4095) in a 4096-byte
// window that starts zero-filled and receives output byte k at position k mod 4096. A copy goes
// byte by byte, so a source that overlaps its destination repeats a pattern.
//
// Every function here works on caller-owned buffers only: no files, no globals, nothing kept
// between calls. The optional `progress` stream receives the tool's progress messages; pass
// nullptr (the default) for a silent call.
#ifndef VORLANE_COMPRESS_H
#define VORLANE_COMPRESS_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>

constexpr uint32_t WINDOW_SIZE = 4096;  // window positions; also the zero bytes kept before data
constexpr uint32_t DATA_SIZE = 65536;   // size of every data buffer
constexpr uint16_t MAX_MATCH_LENGTH = 96;
constexpr uint16_t MIN_MATCH_LENGTH = 4;

// The most input bytes one block can be made from: the data must fit behind the zero bytes.
constexpr uint32_t MAX_INPUT_SIZE = DATA_SIZE - WINDOW_SIZE;

// search_code's answer when every byte value occurs in the input, so that no control code is free.
constexpr uint16_t NO_CONTROL_CODE = 256;

// A match: `offset` is an absolute index into the searched buffer, not a distance.
struct lz_t {
    uint16_t length;
    uint16_t offset;
    uint16_t distance;
};

// ---- Decompression ----

// Wraps a window position that has just been advanced by one: 4096 becomes 0.
uint32_t check_pos(uint32_t cur_pos);

// Expands a token stream. `read_buf` holds the block from its control code on (the block's third
// byte), `write_buf` receives the uncompressed bytes; both must be DATA_SIZE bytes long. `size` is
// the size from the block header. Returns the number of bytes produced: `size` for every block
// that `compress` writes, more when the stream's last token runs past `size`. Any bytes decode to
// something; decoding stops early, without a message, where the next item would read `read_buf`
// or write `write_buf` at index DATA_SIZE or beyond, so the result is at most DATA_SIZE.
uint32_t decompress(const uint8_t* read_buf, uint8_t* write_buf, uint32_t size,
                    std::ostream* progress = nullptr);

// ---- Compression ----

// The control code for an input: the smallest byte value that does not occur in it, or
// NO_CONTROL_CODE when all 256 values occur (such an input cannot be made into a block).
uint16_t search_code(const uint8_t* read_buf, size_t read_size);

// The exhaustive match search, and the definition that every faster finder must agree with:
// the longest run (up to MAX_MATCH_LENGTH) that starts at one of the up to WINDOW_SIZE indices
// before `pos` and agrees with the bytes from `pos` on; of equally long runs the earliest wins.
// No byte at or beyond `inputsize` is read. Requires 0 <= pos <= inputsize.
lz_t search_lz(int32_t pos, const uint8_t* buffer, int32_t inputsize);

// Copies one literal and advances both positions. Returns 1.
uint32_t write_lit(uint32_t& read_pos, const uint8_t* read_buf, uint32_t& write_pos,
                   uint8_t* write_buf);

// Writes the match token for `lz` at `write_buf[write_pos]`; only the low 12 bits of the offset are
// stored. Returns the token's size, 3 or 4; the caller advances its own position.
uint32_t write_lz(uint8_t* write_buf, uint32_t write_pos, uint8_t code, lz_t lz);

// Makes one complete block (header included) of the `in_size` bytes of `in_buf` into `out_buf`,
// which must have room for in_size + 3 bytes (DATA_SIZE is always enough), and returns its length.
// Returns 0, and writes nothing, when no block can be made: `in_size` above MAX_INPUT_SIZE, or no
// free control code (search_code). Uses the fast match finder; the bytes are those of
// compress_reference.
uint32_t compress(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                  std::ostream* progress = nullptr);

// The same block, made with the exhaustive search_lz at every step. Slow; it is the reference that
// compress is checked against.
uint32_t compress_reference(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                            std::ostream* progress = nullptr);

#endif

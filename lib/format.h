// The block format, named once for the writer, the reader, the finders and the scan.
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
#ifndef VORLANE_FORMAT_H
#define VORLANE_FORMAT_H

#include <cstdint>

namespace vorlane {

constexpr uint32_t WINDOW_SIZE = 4096;     // window positions; also the zero bytes kept before data
constexpr uint32_t DATA_SIZE = 65536;      // size of every data buffer
constexpr uint16_t MAX_MATCH_LENGTH = 96;  // the longest match the exact compressor writes
constexpr uint16_t MIN_MATCH_LENGTH = 4;

// The most input bytes one block can be made from: the data must fit behind the zero bytes.
constexpr uint32_t MAX_INPUT_SIZE = DATA_SIZE - WINDOW_SIZE;

// The header: two size bytes, then the control code.
constexpr uint32_t HEADER_SIZE = 3;

// Token layout.
constexpr uint32_t SHORT_TOKEN_SIZE = 3;
constexpr uint32_t LONG_TOKEN_SIZE = 4;
constexpr uint16_t SHORT_TOKEN_MAX_LENGTH = 18;  // nibble 0..14 holds length - 4
constexpr uint8_t LONG_TOKEN_NIBBLE = 0x0F;      // a long token's length nibble
constexpr uint16_t LONG_TOKEN_BASE = 19;         // a long token's length byte holds length - 19
constexpr uint16_t FORMAT_MAX_MATCH_LENGTH = LONG_TOKEN_BASE + 255;  // 274: what a reader accepts

// The largest image the tool and the library take: every byte of it has an offset of 32 bits, as
// offsets have on the command line and in the C API's found blocks.
constexpr uint64_t MAX_IMAGE_SIZE = uint64_t{1} << 32;

// A match: `offset` is an absolute index into the searched buffer, not a distance (the token
// stores its low 12 bits, the window position).
struct lz_t {
    uint16_t length;
    uint16_t offset;
};

}  // namespace vorlane

#endif

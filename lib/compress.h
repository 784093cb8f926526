// The block compressors for the game's LZ format (the format itself: format.h; the decoder, a
// block's extent in an image and the read-back check: decompress.h): the exact compressor with
// its exhaustive reference (compress.cpp) and the smallest compressor (optimal.cpp).
//
// Every function here works on caller-owned buffers only: no files, no globals, nothing kept
// between calls. The optional `progress` stream receives the tool's progress messages; pass
// nullptr (the default) for a silent call.
#ifndef VORLANE_COMPRESS_H
#define VORLANE_COMPRESS_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>

#include "format.h"

namespace vorlane {

// search_code's answer when every byte value occurs in the input, so that no control code is free.
constexpr uint16_t NO_CONTROL_CODE = 256;

// The control code for an input: the smallest byte value that does not occur in it, or
// NO_CONTROL_CODE when all 256 values occur (such an input cannot be made into a block).
uint16_t search_code(const uint8_t* read_buf, size_t read_size);

// The exhaustive match search, and the definition that every faster finder must agree with:
// the longest run (up to MAX_MATCH_LENGTH) that starts at one of the up to WINDOW_SIZE indices
// before `pos` and agrees with the bytes from `pos` on; of equally long runs the earliest wins.
// No byte at or beyond `inputsize` is read. Requires 0 <= pos <= inputsize.
lz_t search_lz(int32_t pos, const uint8_t* buffer, int32_t inputsize);

// Copies one literal and advances both positions.
void write_lit(uint32_t& read_pos, const uint8_t* read_buf, uint32_t& write_pos,
               uint8_t* write_buf);

// Writes the match token for `lz` at `write_buf[write_pos]`; only the low 12 bits of the offset are
// stored. Returns the token's size, 3 or 4; the caller advances its own position.
uint32_t write_lz(uint8_t* write_buf, uint32_t write_pos, uint8_t code, lz_t lz);

// Puts WINDOW_SIZE zero bytes, then the `in_size` bytes of `in_buf`, at the front of `buf`
// (DATA_SIZE bytes): the working array that every parse searches.
void fill_working_array(uint8_t* buf, const uint8_t* in_buf, size_t in_size);

// What every compressor does around its parse: the refusals (0, and nothing written, for in_size
// above MAX_INPUT_SIZE or no free control code), the header, and the progress messages. `parse`
// is called only for a block that can be made; it fills the token stream from
// out_buf[HEADER_SIZE] on for the control code, and returns the block's length.
using block_parse = uint32_t (*)(void* context, const uint8_t* in_buf, size_t in_size, uint8_t code,
                                 uint8_t* out_buf);
uint32_t write_block(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                     std::ostream* progress, block_parse parse, void* context);

// Makes one complete block (header included) of the `in_size` bytes of `in_buf` into `out_buf`,
// which must have room for in_size + 3 bytes (DATA_SIZE is always enough), and returns its length.
// Returns 0, and writes nothing, when no block can be made: `in_size` above MAX_INPUT_SIZE, or no
// free control code (search_code). Uses the fast match finder; the bytes are those of
// compress_reference. Allocates its working memory on the heap for the call (std::bad_alloc if
// there is none).
uint32_t compress(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                  std::ostream* progress = nullptr);

// Working memory for compress (about 4.4 MiB, on the heap: 4,591,648 bytes on x86-64), made once
// and reused by callers that compress many blocks. It keeps nothing from one call that changes the
// next one's block.
struct compress_workspace;
compress_workspace* compress_workspace_create();  // nullptr when memory runs out
void compress_workspace_destroy(compress_workspace* ws);
struct compress_workspace_deleter {
    void operator()(compress_workspace* ws) const { compress_workspace_destroy(ws); }
};
// A workspace owned: destroyed with compress_workspace_destroy.
using compress_workspace_ptr = std::unique_ptr<compress_workspace, compress_workspace_deleter>;

// compress over a caller's workspace; allocates nothing.
uint32_t compress_with(compress_workspace& ws, const uint8_t* in_buf, uint8_t* out_buf,
                       size_t in_size, std::ostream* progress = nullptr);

// compress_with with the fast finder's walks held to at most `work_limit` units in all (a chain
// entry taken, or part of a comparison) besides their allowance per position; past either, the
// rest of the block is made by the finder whose cost does not depend on the data, and 0 makes all
// of it there. The block is the same for every budget: for the tests and the benchmark.
uint32_t compress_with_budget(compress_workspace& ws, const uint8_t* in_buf, uint8_t* out_buf,
                              size_t in_size, uint32_t work_limit);

// The same block, made with the exhaustive search_lz at every step. Slow; it is the reference that
// compress is checked against.
uint32_t compress_reference(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                            std::ostream* progress = nullptr);

// The smallest block the format can express for the input: the same header and control code as
// compress, then the shortest token stream that decodes to the data (every length 4..274, every
// window distance). Returns 0, writing nothing, where compress would. Never longer than compress.
uint32_t compress_smallest(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                           std::ostream* progress = nullptr);

// compress_smallest with its trees' walks held to at most `tree_work_limit` units in all besides
// their allowance per position; past either, the rest of the block's matches come from the finder
// whose cost does not depend on the data, and 0 takes all of them there. The block is the same
// for every budget: for the tests and the benchmark.
uint32_t compress_smallest_with_budget(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                                       uint32_t tree_work_limit);

}  // namespace vorlane

#endif

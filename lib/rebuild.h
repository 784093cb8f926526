// Building a new image from a base image and a list of block edits, all or nothing.
//
// Each edit names the old block at its offset (read as `c --fit` reads it: the size bytes, the
// control code and the stream the decoder consumes) and the new uncompressed bytes for it. An edit
// whose bytes are what the old block decodes to leaves that block byte for byte; a changed one is
// compressed into the old block's place: the exact block where it fits the old stored length,
// else (unless exact_only) the smallest block where that fits. Every block written reads back as
// its data. When any edit fails, nothing is built: the result holds every failure and no image.
//
// A changed block that fits its old place in neither way but has pointers moves into the free
// ranges, and its pointers are rewritten; the free ranges and every edit's pointers are checked
// first (relocate.h).
//
// Pure: buffers in, buffers out, no files, nothing kept between calls.
#ifndef VORLANE_REBUILD_H
#define VORLANE_REBUILD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlane {

// A place in the image that holds a pointer to a block (for moving blocks).
struct pointer_site {
    size_t at;  // the pointer's first byte
    enum class form {
        le16,       // 2 bytes, low first: the address inside the bank's window
        le16_bank,  // those 2 bytes, then the bank number
        bank_le16   // the bank number, then the 2 bytes
    } kind;
};

// A run of pointer sites of one form, `stride` bytes apart: a game's table of pointers to its
// blocks (pointer_tables.h). Each slot that is not null is a pointer of the block it leads to.
struct pointer_table {
    size_t at;     // the first slot's first byte
    size_t count;  // slots
    pointer_site::form kind;
    size_t stride;               // bytes from one slot to the next, at least the slot's length
    std::optional<size_t> bank;  // le16 only: the bank of its addresses at 0x4000..0x7fff
};

// Bytes that a moved block may be written to.
struct free_range {
    size_t start;
    size_t end;  // the last free byte
};

struct block_edit {
    size_t offset;              // the old block's first size byte
    std::vector<uint8_t> data;  // the new uncompressed bytes (up to 61440)
    // From a manifest: when present, each must match the old block at the offset.
    std::optional<uint32_t> size, stored_length;
    std::optional<uint8_t> code;
    std::vector<pointer_site> pointers;  // where the block is pointed to from (for moving it)
};

enum class block_fate {
    unchanged,  // the data is what the old block holds: its bytes are left as they are
    exact,      // the exact block, in the old block's place
    smallest,   // the smallest block, in the old block's place (the exact one did not fit)
    moved       // written elsewhere, its pointers rewritten
};

struct rebuilt_block {
    size_t offset;               // the old block's offset (the edit's)
    uint32_t old_stored_length;  // the old block's stored length
    uint32_t new_stored_length;  // the block written (old_stored_length when unchanged)
    uint32_t size;               // the new uncompressed size
    block_fate fate;
    bool smallest;      // the block written is the smallest one
    size_t new_offset;  // == offset unless moved
    // Rewritten pointers, in the edit's order: the site and the value it held (the address, and
    // for the forms with a bank byte the bank from bit 16 on, as relocate.h's pointer_value).
    std::vector<std::pair<size_t, uint32_t>> pointer_changes;
    size_t edit = 0;  // the edit's index in the list given
};

enum class failure_kind {
    fit,         // the new block does not fit the old one's stored length
    manifest,    // the edit itself is wrong: too long, no control code, no whole block at the
                 // offset, size/stored length/code not the old block's, overlapping another edit
    image,       // the offset lies past the image
    header,      // the old block overlaps the cartridge header of an image with a valid header
    pointer,     // a pointer site that cannot be rewritten
    free_space,  // no free range holds a block that must move
    verify,      // the new block does not read back as its data (never expected)
};

struct rebuild_failure {
    size_t offset;  // the edit's
    failure_kind kind;
    std::string reason;  // one line, for the user (the offset is not part of it)
    size_t edit = 0;     // the edit's index in the list given
};

struct rebuild_options {
    bool exact_only = false;  // never the smallest block
    unsigned threads = 0;     // 0 = one per hardware thread; the result is the same on any count
    std::vector<free_range> free;  // where moved blocks may go
    // Their slots are pointers too: each must lead to an edit's block (pointer_tables.h).
    std::vector<pointer_table> tables;
};

enum class checksum_state {
    no_header,   // the image has no valid cartridge header: its bytes 0x14e..0x14f are left
    kept_wrong,  // the base image's global checksum was wrong, and is left as it was
    updated      // the base image's global checksum was right, and the new image's is set right
};

struct rebuild_result {
    std::vector<uint8_t> image;             // the new image (empty when failures is not empty)
    std::vector<rebuilt_block> blocks;      // one per edit, ascending offset (empty on failure)
    std::vector<rebuild_failure> failures;  // every failure, ascending offset
    checksum_state checksum = checksum_state::no_header;
};

// Builds the new image from the `image_size` bytes of `image` and `edits` (in any order). The new
// image has the base image's size; a new block shorter than the old one leaves the old block's
// bytes past its end as they were (the game's reader stops at the size). An edit can fail more than
// once (too long and overlapping another, say); of two failures at one offset the lower edit index
// comes first. Throws std::bad_alloc when memory runs out. Where threads cannot be started the
// work runs on the calling thread, with the same result.
rebuild_result rebuild_image(const uint8_t* image, size_t image_size,
                             const std::vector<block_edit>& edits, const rebuild_options& options);

}  // namespace vorlane

#endif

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
//
// How a block flows from a manifest entry to written bytes, and the struct at each stage:
//   manifest_entry (programs/manifest.h)  the folder's entry as read: offset, file, what the old
//                                         block is said to be, pointers; a found_block of the scan
//                                         (scan.h) is what --unpack wrote it from
//   block_edit                            the entry with its file's bytes: what --pack, the C API
//                                         and the Python module hand to rebuild_image
//   block_extent (decompress.h)           the old block at the offset, as the decoder reads it
//   old_block (rebuild.cpp)               an edit with a whole old block, for the overlap check
//   made_block (rebuild.cpp)              the new block's bytes (exact, smallest, or both where
//                                         it may move), read back, or why none can be written
//   listed_block, pointed_block           the old blocks and the declared pointers, checked
//                                         against the free ranges (relocate.h)
//   block_to_place -> placed_block        a block too long for its place, and where it goes
//   rebuilt_block                         what was written where (its fate, its rewritten
//                                         pointers): the table --pack prints, the C API's
//                                         vorlane_gbc_edit_result
#ifndef VORLANE_REBUILD_H
#define VORLANE_REBUILD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "image_edits.h"

namespace vorlane {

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

struct rebuild_options {
    bool exact_only = false;  // never the smallest block
    unsigned threads = 0;     // 0 = one per hardware thread; the result is the same on any count
    std::vector<free_range> free;  // where moved blocks may go
    // Their slots are pointers too: each must lead to an edit's block (pointer_tables.h).
    std::vector<pointer_table> tables;
    // Offsets of entries the caller has refused already and left out of the edits (a file it
    // could not read): a table slot that leads to one is not refused again.
    std::vector<size_t> unread;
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

// What a build of a new image and the moving of blocks share: the places that point at a block,
// the free bytes a block may move into, and the failures both report. The rebuild (rebuild.h) uses
// the moving of blocks (relocate.h); both use these.
#ifndef VORLANE_IMAGE_EDITS_H
#define VORLANE_IMAGE_EDITS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// Bytes that a moved block may be written to.
struct free_range {
    size_t start;
    size_t end;  // the last free byte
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

constexpr size_t NO_EDIT = SIZE_MAX;  // the edit index of a failure that belongs to no edit

struct rebuild_failure {
    size_t offset;  // the edit's (a free range's start for a free range's failure)
    failure_kind kind;
    std::string reason;  // one line, for the user (the offset is not part of it)
    size_t edit = 0;     // the edit's index in the list given, or NO_EDIT
};

}  // namespace vorlane

#endif

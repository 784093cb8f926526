// Moving blocks: banked addresses, the pointers that lead to a block, the free space a block may
// move into, and where each moving block goes.
//
// The image is made of 16 KiB banks: offset o lies in bank o / BANK_SIZE. Code reaches bank 0 at
// addresses 0x0000..0x3fff (the address is the offset) and a switched bank b >= 1 at 0x4000..0x7fff
// (0x4000 + o - b * BANK_SIZE). A pointer is that address as two bytes, low first, with the bank
// number in a byte of its own beside it (after or before) or, for le16, kept elsewhere in the code,
// so that a block reached through an le16 pointer must stay in its bank.
//
// Pure: buffers in, answers out, nothing kept between calls. Refusals are rebuild_failure values
// with the entry's offset and kind pointer or free_space.
#ifndef VORLANE_RELOCATE_H
#define VORLANE_RELOCATE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_edits.h"

namespace vorlane {

constexpr size_t BANK_SIZE = 0x4000;
constexpr uint32_t SWITCHED_BANK_ADDRESS = 0x4000;  // where code sees a bank b >= 1
constexpr size_t LAST_BYTE_BANK = 0xff;             // the highest bank a bank byte can name
constexpr size_t FREE_CANDIDATE_MIN = 256;          // the shortest run find_free_candidates lists

inline size_t bank_of(size_t offset) {
    return offset / BANK_SIZE;
}

// The address code uses for the byte at `offset`: the offset in bank 0, 0x4000..0x7fff beyond.
uint16_t banked_address(size_t offset);

// "le16", "le16_bank", "bank_le16"; and back (false for any other text).
const char* form_name(pointer_site::form kind);
bool form_from_name(const std::string& name, pointer_site::form& kind);

// The bytes a site of the form takes: 2, or 3 with the bank byte.
size_t site_length(pointer_site::form kind);
bool has_bank_byte(pointer_site::form kind);

// A pointer's value: the address in the low 16 bits and, for the forms with a bank byte, the bank
// number from bit 16 on. pointer_value gives what a site of the form holds for a block at `offset`.
uint32_t pointer_value(pointer_site::form kind, size_t offset);

// The value the site holds. The site must lie inside the image (site_inside).
bool site_inside(size_t image_size, const pointer_site& site);
uint32_t read_pointer(const uint8_t* image, size_t image_size, const pointer_site& site);

// Writes the site to point at a block at `offset`. The site must lie inside the image, and for the
// forms with a bank byte the offset's bank must be at most LAST_BYTE_BANK.
void write_pointer(uint8_t* image, size_t image_size, const pointer_site& site, size_t offset);

// True when the site lies inside the image and holds the address (and bank) of `offset`.
bool site_points_at(const uint8_t* image, size_t image_size, const pointer_site& site,
                    size_t offset);

// "0x4a2c" for le16, "0x4a2c bank 0x5" for the forms with a bank byte.
std::string pointer_text(pointer_site::form kind, uint32_t value);

// A place that holds the banked address of an offset as 16 bits, low first: a candidate pointer
// (any two bytes can match by chance). `bank_after`: the byte after the address is the offset's
// bank (a site of form le16_bank at `at`); `bank_before`: the byte before it is (a site of form
// bank_le16 at `at - 1`). Neither: only le16 can fit.
struct pointer_candidate {
    size_t at;  // the address's low byte
    bool bank_after;
    bool bank_before;
};

// Every candidate in the image, in ascending order. A bank above LAST_BYTE_BANK matches no byte.
std::vector<pointer_candidate> find_pointer_candidates(const uint8_t* image, size_t image_size,
                                                       size_t offset);

// A block of the manifest as it lies in the base image.
struct listed_block {
    size_t offset;
    size_t length;  // its stored length
};

// Free ranges that cannot be used: one ending before it starts or past the image's end, one that
// overlaps the cartridge header (0x100..0x14f) of an image whose header is valid (`cartridge`:
// the rule for blocks), a listed block, or another free range (the later one is refused). Each
// failure carries the range's start and NO_EDIT; ascending.
std::vector<rebuild_failure> check_free_ranges(size_t image_size, bool cartridge,
                                               const std::vector<free_range>& free,
                                               const std::vector<listed_block>& blocks);

// A block with the pointers the manifest declares for it.
struct pointed_block {
    size_t offset;
    std::vector<pointer_site> pointers;
    size_t edit = 0;  // given back in its failures
};

// Pointer sites that cannot be trusted or rewritten: past the image's end, not holding the block's
// address (and bank), a bank above LAST_BYTE_BANK for a form with a bank byte, inside a listed
// block, inside a free range, inside the cartridge header, or overlapping another site. Each
// failure carries the pointed block's offset; ascending.
std::vector<rebuild_failure> check_pointer_sites(const uint8_t* image, size_t image_size,
                                                 const std::vector<pointed_block>& pointed,
                                                 const std::vector<listed_block>& blocks,
                                                 const std::vector<free_range>& free);

// A block that has to move, with the lengths it can be written in.
struct block_to_place {
    size_t offset;             // the old block's offset
    uint32_t exact_length;     // the exact block
    uint32_t smallest_length;  // the smallest block; 0 when only the exact block may be written
    std::vector<pointer_site> pointers;
    size_t edit = 0;  // given back in its placement or failure
};

struct placed_block {
    size_t offset;      // the old block's
    size_t new_offset;  // where it goes
    bool smallest;      // the smallest block goes there (the exact one fits nowhere)
    size_t edit = 0;    // the block_to_place's
};

struct placement {
    std::vector<placed_block> placed;       // ascending old offset
    std::vector<rebuild_failure> failures;  // blocks that fit nowhere, ascending old offset
};

// Places the blocks, in ascending old offset, each at the lowest offset of the free ranges where it
// fits inside one bank: the exact block where it fits anywhere allowed, else the smallest. A block
// with an le16 pointer stays in its bank; one with a bank byte goes to a bank a byte can name. The
// ranges must have passed check_free_ranges. The same input always gives the same answer.
placement place_blocks(std::vector<block_to_place> blocks, const std::vector<free_range>& free,
                       size_t image_size);

// The relocation checks of a build, then its placement: the free ranges against the listed blocks
// and the header, every declared pointer against the image, and only when all of them pass (a
// placement in untrusted space means nothing), the moving blocks placed. Failures ascending.
placement plan_moves(const uint8_t* image, size_t image_size,
                     const std::vector<pointed_block>& pointed,
                     const std::vector<listed_block>& blocks,
                     const std::vector<block_to_place>& moving,
                     const std::vector<free_range>& free);

// Runs of at least FREE_CANDIDATE_MIN bytes of one value, 0x00 or 0xff, that end a bank (or the
// image), beginning after every listed block and the cartridge header that they would overlap.
// Ascending.
std::vector<free_range> find_free_candidates(const uint8_t* image, size_t image_size,
                                             const std::vector<listed_block>& blocks);

}  // namespace vorlane

#endif

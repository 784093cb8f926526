// Pointer tables: runs of pointer slots, one form and one stride, the way games reach their blocks.
// Finding them in an image, and their slots as the pointers of the blocks they lead to.
//
// A slot holds a banked address (relocate.h). For le16 the bank of an address at 0x4000..0x7fff is
// the table's `bank`, or else the table's own bank (bank 1 for a table in bank 0, the bank that
// code in bank 0 sees there at start); an address below 0x4000 lies in bank 0. A slot whose two
// address bytes are 0x0000 or 0xffff is a null slot: games use those for "no entry", and they lead
// nowhere.
//
// Pure: buffers in, answers out, nothing kept between calls.
#ifndef VORLANE_POINTER_TABLES_H
#define VORLANE_POINTER_TABLES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rebuild.h"
#include "scan.h"

namespace vorlane {

// The tables' limits: strides that find_tables tries, and null slots in a row inside a table.
constexpr size_t MAX_FOUND_STRIDE = 16;
constexpr size_t MAX_NULL_RUN = 8;

// Slot i's site.
pointer_site table_slot(const pointer_table& table, size_t index);

// Whether the table's values are sound (a count, a stride that keeps slots apart, a bank only for
// le16, not 0 and inside the image) and its last slot lies inside the image; false with the
// reason otherwise.
bool table_fits(const pointer_table& table, size_t image_size, std::string& reason);

// The table's last byte (table_fits must hold).
size_t table_last_byte(const pointer_table& table);

// Whether the two address bytes of a value are a null slot's.
bool null_slot_value(uint32_t value);

// The offset whose banked address (and bank) a slot of the table holds as `value`, or none (an
// address above 0x7fff, or one that no offset gives with that bank byte).
std::optional<size_t> slot_target(const pointer_table& table, uint32_t value);

// The edits with every table slot added to the pointers of the edit whose block it leads to (after
// the edit's own, in table order, then slot order); null slots are left out. Failures, of kind
// pointer with NO_EDIT, for a table that table_fits refuses, whose bytes (first to last) overlap
// the cartridge header, a free range, an edit's old block (where whole) or another table's (its
// slots are then not added; of two overlapping tables the later one in ascending offset), and for
// a slot whose value leads to no edit's offset (at the slot's offset). That the slots lie apart
// from the declared pointers is the pointer check's (relocate.h), once they are pointers.
// `unread`: offsets of entries that the caller has already refused and left out of `edits` (a
// file it could not read): a slot that leads to one is no failure of its own, and a table over
// such an entry's old block is refused as over any edit's.
std::vector<block_edit> with_table_slots(const uint8_t* image, size_t image_size,
                                         const std::vector<block_edit>& edits,
                                         const std::vector<pointer_table>& tables,
                                         const std::vector<free_range>& free,
                                         std::vector<rebuild_failure>& failures,
                                         const std::vector<size_t>& unread = {});

struct table_search_options {
    size_t min_count = 4;    // fewest slots that lead to exact blocks
    uint32_t min_size = 32;  // fewest uncompressed bytes of those blocks
    unsigned threads = 0;    // for the scan; 0 = one per hardware thread
};

struct found_table {
    pointer_table table;        // a bank only for le16 slots that lead into another bank
    size_t blocks = 0;          // slots that lead to exact blocks (count less the null slots)
    size_t distinct = 0;        // different blocks they lead to
    std::vector<size_t> banks;  // the banks of those blocks, ascending
};

// Tables in the image: runs of slots of one form and stride (site_length to MAX_FOUND_STRIDE)
// whose values all lead to exact blocks of at least min_size bytes (any ratio) or are null (at most
// MAX_NULL_RUN in a row), beginning and ending with a slot that leads to a block, lying in one
// bank, with at least min_count such slots and two different blocks, the blocks apart from one
// another. le16 slots lead by the default rule, or all into one other bank (the table's `bank`
// then set, and three different blocks asked for: the bank is a guess). Of runs that share a byte
// of their slots the one with more slots is kept (of equal ones a form with a bank byte, then the
// smaller stride, then the lower offset): so a table of le16_bank slots is not also reported as
// le16 slots of stride 3, or as bank_le16 slots made of each slot's bank byte and the next
// address. Largest first, then by offset.
std::vector<found_table> find_tables(const uint8_t* image, size_t image_size,
                                     const table_search_options& options);

// The same over exact blocks already known (`exact`: ascending offsets, the blocks a scan with
// `all` lists).
std::vector<found_table> find_tables_among(const uint8_t* image, size_t image_size,
                                           const std::vector<found_block>& exact, size_t min_count);

}  // namespace vorlane

#endif

// Pointer tables on the command line: the --find-tables run, and the blocks of --unpack's tables.
#ifndef VORLANE_FIND_TABLES_COMMAND_H
#define VORLANE_FIND_TABLES_COMMAND_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "pointer_tables.h"

namespace vorlane::cli {

// The blocks that the tables' slots lead to, for --unpack, ascending and one per offset, in
// `blocks`; the null slots counted in `nulls`. A whole block is one that lies inside the image,
// decodes to exactly its size, and is what the tool writes for those bytes: the exact block (of
// any ratio or size) or the smallest one (as --pack writes where the exact block does not fit).
// False, with one line in `detail` naming the table and the slot, for a table that leaves the image
// or overlaps the cartridge header or another table, a slot that leads to no whole block, to a
// block over the header of a valid cartridge (`cartridge`) or over a table, and blocks of two slots
// that overlap.
bool blocks_of_tables(const std::vector<uint8_t>& image, const std::vector<pointer_table>& tables,
                      bool cartridge, std::vector<found_block>& blocks, size_t& nulls,
                      std::string& detail);

// The scan's blocks without those that overlap a table or a table's block (chance blocks: the
// table is the game's own map), merged with the tables' blocks, ascending; one entry for a block
// found both ways. `dropped` counts the scan's blocks left out.
std::vector<found_block> merge_table_blocks(const std::vector<found_block>& scanned,
                                            const std::vector<found_block>& from_tables,
                                            const std::vector<pointer_table>& tables,
                                            size_t& dropped);

// Lists the tables that find_tables finds in the image file at `path`: the list to `out`, one
// line each, largest first, the summary to `err`. Returns the exit status (0 when the search ran;
// 1 with the image refusals of read_image).
int find_tables_command(const char* path, const table_search_options& options, std::ostream& out,
                        std::ostream& err);

}  // namespace vorlane::cli

#endif

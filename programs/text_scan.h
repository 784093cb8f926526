// --scan --tbl and its listing: the blocks the scan lists, and the blocks its limits leave out
// whose bytes read as text under a table, so that short dialogue is found without a pointer table.
#ifndef VORLANE_PROGRAMS_TEXT_SCAN_H
#define VORLANE_PROGRAMS_TEXT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan.h"
#include "text_table.h"

namespace vorlane::cli {

// The fewest bytes a block left out by the limits has to be listed as text: below it, chance
// blocks are too many.
constexpr uint32_t TEXT_MIN_SIZE = 8;

struct text_listed_block {
    found_block block;
    bool text;   // its bytes read as text under the table
    bool extra;  // left out by --min-size or --max-ratio, listed because it reads as text
};

struct text_scan_result {
    std::vector<text_listed_block> blocks;  // in ascending offset order
    uint64_t offsets_examined = 0;
    uint64_t exact_blocks = 0;  // as the scan without a table counts them
};

// The blocks that scan_image lists with `options`, each marked as text or not, and the exact
// blocks of TEXT_MIN_SIZE bytes or more that the listing leaves out and that read as text. An
// extra block never overlaps a listed one; of extra blocks that overlap one another the one of
// most bytes is kept, of equal sizes the lower offset (with `all`: every one of them).
text_scan_result scan_for_text(const uint8_t* image, size_t image_size, const scan_options& options,
                               const text_table& table);

}  // namespace vorlane::cli

#endif

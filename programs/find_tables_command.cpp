// --find-tables, and the --pointer-table argument that its lines begin with.
#include "find_tables_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cartridge.h"
#include "compress.h"
#include "decompress.h"
#include "files.h"
#include "hex_string.h"
#include "number.h"
#include "relocate.h"
#include "table_argument.h"

namespace vorlane::cli {

namespace {

void print_line(std::ostream& out, const std::string& table, const std::string& blocks,
                const std::string& banks) {
    char line[96];
    std::snprintf(line, sizeof line, "%-28s %6s %s\n", table.c_str(), blocks.c_str(),
                  banks.c_str());
    out << line;
}

bool overlaps(size_t a_start, size_t a_end, size_t b_start, size_t b_end) {
    return a_start <= b_end && b_start <= a_end;
}

// Whether the block at `offset`, decoded into `data`, is what the tool writes for its data: the
// exact block or the smallest one. Any bytes decode to something; only these are blocks to edit.
bool written_by_the_tool(const std::vector<uint8_t>& image, size_t offset, const block_extent& e,
                         const std::vector<uint8_t>& data) {
    if (e.size > MAX_INPUT_SIZE || search_code(data.data(), e.size) != e.code) {
        return false;
    }
    std::vector<uint8_t> block(DATA_SIZE);
    const uint8_t* at = image.data() + offset;
    uint32_t length = compress(data.data(), block.data(), e.size);
    if (length == e.stored_length && std::memcmp(block.data(), at, length) == 0) {
        return true;
    }
    length = compress_smallest(data.data(), block.data(), e.size);
    return length == e.stored_length && std::memcmp(block.data(), at, length) == 0;
}

}  // namespace

bool blocks_of_tables(const std::vector<uint8_t>& image, const std::vector<pointer_table>& tables,
                      bool cartridge, std::vector<found_block>& blocks, size_t& nulls,
                      std::string& detail) {
    nulls = 0;
    std::vector<uint8_t> read(DATA_SIZE), write(DATA_SIZE);
    for (size_t i = 0; i < tables.size(); ++i) {
        const pointer_table& t = tables[i];
        const std::string name = "table " + table_argument(t) + ": ";
        std::string reason;
        if (!table_fits(t, image.size(), reason)) {
            detail = name + reason;
            return false;
        }
        if (overlaps(t.at, table_last_byte(t), CARTRIDGE_HEADER_START, CARTRIDGE_HEADER_END - 1)) {
            detail = name + "overlaps the cartridge header (0x100..0x14f)";
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (overlaps(t.at, table_last_byte(t), tables[j].at, table_last_byte(tables[j]))) {
                detail = name + "overlaps the table " + table_argument(tables[j]);
                return false;
            }
        }
        for (size_t k = 0; k < t.count; ++k) {
            const pointer_site slot = table_slot(t, k);
            const uint32_t value = read_pointer(image.data(), image.size(), slot);
            if (null_slot_value(value)) {
                ++nulls;
                continue;
            }
            const std::string where = name + "slot " + std::to_string(k) + " at " +
                                      hex_string(slot.at) + " holds " + pointer_text(t.kind, value);
            const std::optional<size_t> target = slot_target(t, value);
            if (!target) {
                detail = where + ", the address of no offset";
                return false;
            }
            const block_extent e = *target < image.size()
                                       ? decode_block_at(image.data(), image.size(), *target,
                                                         read.data(), write.data())
                                       : block_extent{0, 0, 0, 0, false};
            if (!e.whole || e.produced != e.size ||
                !written_by_the_tool(image, *target, e, write)) {
                detail =
                    where + ", the address of " + hex_string(*target) + ": no whole block there";
                return false;
            }
            if (cartridge &&
                *target<CARTRIDGE_HEADER_END&& * target + e.stored_length> CARTRIDGE_HEADER_START) {
                detail = where + ": its block at " + hex_string(*target) +
                         " overlaps the cartridge header (0x100..0x14f)";
                return false;
            }
            blocks.push_back({*target, e.stored_length, e.size, e.code});
        }
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const found_block& a, const found_block& b) { return a.offset < b.offset; });
    blocks.erase(std::unique(blocks.begin(), blocks.end(),
                             [](const found_block& a, const found_block& b) {
                                 return a.offset == b.offset;
                             }),
                 blocks.end());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const found_block& b = blocks[i];
        const size_t last = b.offset + b.stored_length - 1;
        if (i > 0 && blocks[i - 1].offset + blocks[i - 1].stored_length > b.offset) {
            detail = "the blocks at " + hex_string(blocks[i - 1].offset) + " and " +
                     hex_string(b.offset) + ", both led to by table slots, overlap";
            return false;
        }
        for (const pointer_table& t : tables) {
            if (overlaps(b.offset, last, t.at, table_last_byte(t))) {
                detail = "the block at " + hex_string(b.offset) + " (" + hex_string(b.offset) +
                         ".." + hex_string(last) +
                         "), led to by a table slot, overlaps the table " + table_argument(t);
                return false;
            }
        }
    }
    return true;
}

std::vector<found_block> merge_table_blocks(const std::vector<found_block>& scanned,
                                            const std::vector<found_block>& from_tables,
                                            const std::vector<pointer_table>& tables,
                                            size_t& dropped) {
    dropped = 0;
    std::vector<found_block> merged = from_tables;
    for (const found_block& b : scanned) {
        const size_t last = b.offset + b.stored_length - 1;
        bool over = false;
        for (const pointer_table& t : tables) {
            over = over || overlaps(b.offset, last, t.at, table_last_byte(t));
        }
        // The table blocks are ascending and apart: only the last one starting at or before this
        // block's end can reach it.
        const auto next =
            std::upper_bound(from_tables.begin(), from_tables.end(), last,
                             [](size_t v, const found_block& f) { return v < f.offset; });
        bool same = false;
        if (next != from_tables.begin()) {
            const found_block& f = *std::prev(next);
            same = f.offset == b.offset;
            over = over || (!same && f.offset + f.stored_length > b.offset);
        }
        if (same) {
            continue;
        }
        if (over) {
            ++dropped;
            continue;
        }
        merged.push_back(b);
    }
    std::sort(merged.begin(), merged.end(),
              [](const found_block& a, const found_block& b) { return a.offset < b.offset; });
    return merged;
}

int find_tables_command(const char* path, const table_search_options& options, std::ostream& out,
                        std::ostream& err) {
    std::vector<uint8_t> image;
    if (const char* refusal = refusal_of(read_image(path, image))) {
        err << refusal;
        return 1;
    }
    const std::vector<found_table> found = find_tables(image.data(), image.size(), options);
    print_line(out, "table", "blocks", "banks");
    size_t slots = 0;
    for (const found_table& f : found) {
        std::string banks;
        for (size_t bank : f.banks) {
            banks += (banks.empty() ? "" : ",") + hex_string(bank);
        }
        print_line(out, table_argument(f.table), std::to_string(f.blocks), banks);
        slots += f.blocks;
    }
    out.flush();
    err << "# " << found.size() << (found.size() == 1 ? " table" : " tables") << " of at least "
        << options.min_count << " slots that lead to exact blocks of at least " << options.min_size
        << " bytes; " << slots << " slots lead to blocks\n";
    return 0;
}

}  // namespace vorlane::cli

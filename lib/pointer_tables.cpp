// Pointer tables: slots as pointers, and the search for tables (see pointer_tables.h).
#include "pointer_tables.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "cartridge.h"
#include "decompress.h"
#include "hex_string.h"
#include "relocate.h"

namespace vorlane {

namespace {

std::string table_text(const pointer_table& t) {
    return "the table at " + hex_string(t.at) + " (" + std::to_string(t.count) + " " +
           form_name(t.kind) + (t.count == 1 ? " slot)" : " slots)");
}

bool overlaps(size_t a_start, size_t a_end, size_t b_start, size_t b_end) {
    return a_start <= b_end && b_start <= a_end;
}

}  // namespace

pointer_site table_slot(const pointer_table& table, size_t index) {
    return {table.at + index * table.stride, table.kind};
}

bool table_fits(const pointer_table& t, size_t image_size, std::string& reason) {
    const size_t length = site_length(t.kind);
    if (t.count == 0) {
        reason = "has no slots";
        return false;
    }
    if (t.stride < length) {
        reason = "has a stride of " + std::to_string(t.stride) + ", below its slots' " +
                 std::to_string(length) + " bytes";
        return false;
    }
    if (t.bank && t.kind != pointer_site::form::le16) {
        reason = "has a bank, but its slots hold their own";
        return false;
    }
    if (t.bank && *t.bank == 0) {
        reason = "has bank 0, which code never sees at 0x4000..0x7fff";
        return false;
    }
    // The last slot's end, without overflow: (count - 1) * stride + length <= image_size - at.
    if (t.at >= image_size || image_size - t.at < length ||
        (t.count - 1) > (image_size - t.at - length) / t.stride) {
        reason = "reaches past the image's end (" + hex_string(image_size) + ")";
        return false;
    }
    // A bank past the image holds no block; refused before its offsets are computed, which for a
    // bank of 50 bits or more would wrap around to an offset inside the image.
    if (t.bank && *t.bank > (image_size - 1) / BANK_SIZE) {
        reason = "has bank " + hex_string(*t.bank) + ", past the image's end (" +
                 hex_string(image_size) + ")";
        return false;
    }
    return true;
}

size_t table_last_byte(const pointer_table& t) {
    return t.at + (t.count - 1) * t.stride + site_length(t.kind) - 1;
}

bool null_slot_value(uint32_t value) {
    const uint32_t address = value & 0xffff;
    return address == 0x0000 || address == 0xffff;
}

std::optional<size_t> slot_target(const pointer_table& t, uint32_t value) {
    const size_t address = value & 0xffff;
    if (address >= SWITCHED_BANK_ADDRESS + BANK_SIZE) {
        return std::nullopt;
    }
    size_t bank = 0;
    if (t.kind == pointer_site::form::le16) {
        if (address < SWITCHED_BANK_ADDRESS) {
            return address;
        }
        bank = t.bank ? *t.bank : std::max<size_t>(1, bank_of(t.at));
    } else {
        bank = value >> 16;
        // Bank 0 is seen below 0x4000 only, a switched bank above it only: other values are no
        // offset's pointer.
        if ((bank == 0) != (address < SWITCHED_BANK_ADDRESS)) {
            return std::nullopt;
        }
        if (bank == 0) {
            return address;
        }
    }
    return bank * BANK_SIZE + address - SWITCHED_BANK_ADDRESS;
}

std::vector<block_edit> with_table_slots(const uint8_t* image, size_t image_size,
                                         const std::vector<block_edit>& edits,
                                         const std::vector<pointer_table>& tables,
                                         const std::vector<free_range>& free,
                                         std::vector<rebuild_failure>& failures,
                                         const std::vector<size_t>& unread) {
    std::vector<block_edit> result = edits;
    const std::set<size_t> refused_already(unread.begin(), unread.end());
    std::map<size_t, size_t> by_offset;  // the first edit at each offset
    for (size_t i = 0; i < edits.size(); ++i) {
        by_offset.emplace(edits[i].offset, i);
    }
    auto refuse = [&](size_t offset, std::string why) {
        failures.push_back({offset, failure_kind::pointer, std::move(why), NO_EDIT});
    };
    // The edits' old blocks, where whole, for the tables to lie apart from.
    std::vector<std::pair<size_t, size_t>> blocks;  // first and last byte
    std::vector<size_t> offsets(unread);
    for (const block_edit& e : edits) {
        offsets.push_back(e.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    for (const size_t offset : offsets) {
        if (offset < image_size) {
            const block_extent old = read_block_extent(image, image_size, offset);
            if (old.whole && old.stored_length > 0) {
                blocks.push_back({offset, offset + old.stored_length - 1});
            }
        }
    }
    // Tables in ascending offset (ties: the order given), so that of two overlapping ones the
    // later is refused whatever the order they are listed in.
    std::vector<size_t> order(tables.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return tables[a].at < tables[b].at; });
    const pointer_table* reach = nullptr;  // of the tables before, the one that ends last
    std::vector<bool> usable(tables.size(), false);
    for (size_t i : order) {
        const pointer_table& t = tables[i];
        std::string reason;
        if (!table_fits(t, image_size, reason)) {
            refuse(t.at, table_text(t) + " " + reason);
            continue;
        }
        const size_t last = table_last_byte(t);
        const pointer_table* earlier = reach;
        if (!reach || last > table_last_byte(*reach)) {
            reach = &t;
        }
        if (overlaps(t.at, last, CARTRIDGE_HEADER_START, CARTRIDGE_HEADER_END - 1)) {
            refuse(t.at, table_text(t) + " overlaps the cartridge header (0x100..0x14f)");
            continue;
        }
        bool in_free = false;
        for (const free_range& r : free) {
            if (!in_free && overlaps(t.at, last, r.start, r.end)) {
                refuse(t.at, table_text(t) + " overlaps the free range " + hex_string(r.start) +
                                 ".." + hex_string(r.end));
                in_free = true;
            }
        }
        if (in_free) {
            continue;
        }
        const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) {
            return overlaps(t.at, last, b.first, b.second);
        });
        if (block != blocks.end()) {
            refuse(t.at, table_text(t) + " overlaps the block at " + hex_string(block->first) +
                             " (" + hex_string(block->first) + ".." + hex_string(block->second) +
                             ")");
            continue;
        }
        if (earlier && table_last_byte(*earlier) >= t.at) {
            refuse(t.at, table_text(t) + " overlaps the table at " + hex_string(earlier->at));
            continue;
        }
        usable[i] = true;
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        if (!usable[i]) {
            continue;
        }
        const pointer_table& t = tables[i];
        for (size_t k = 0; k < t.count; ++k) {
            const pointer_site slot = table_slot(t, k);
            const uint32_t value = read_pointer(image, image_size, slot);
            if (null_slot_value(value)) {
                continue;
            }
            const std::optional<size_t> target = slot_target(t, value);
            const auto edit = target ? by_offset.find(*target) : by_offset.end();
            if (edit == by_offset.end() && target && refused_already.count(*target) != 0) {
                continue;  // the entry's own failure says what is wrong
            }
            if (edit == by_offset.end()) {
                refuse(slot.at, "slot " + std::to_string(k) + " of " + table_text(t) + " holds " +
                                    pointer_text(t.kind, value) +
                                    (target ? ", the address of " + hex_string(*target) +
                                                  ", where no entry's block starts"
                                            : ", the address of no offset"));
                continue;
            }
            result[edit->second].pointers.push_back(slot);
        }
    }
    return result;
}

// ---- Finding tables ----

namespace {

// A run of slots of one form and stride found in the image.
struct run {
    pointer_table table;
    size_t blocks;
};

// What a slot of one form at a position holds: a value that leads to an exact block, or a null one.
constexpr uint8_t HIT_SLOT = 1;
constexpr uint8_t NULL_SLOT = 2;

bool bank_form(pointer_site::form kind) {
    return kind != pointer_site::form::le16;
}

// Places in a bank where blocks of more banks than this start are left out of the search for le16
// tables into other banks: in images made against the scan nearly every value leads to a block
// of some bank, and a table is no longer told from chance.
constexpr size_t MAX_BANKS_AT_A_PLACE = 8;

// Runs of le16 slots whose addresses at 0x4000..0x7fff all lead to exact blocks of one bank that
// is not the table's own (code sets it before it reads the table), or are null (`le16_map`: the
// le16 slots of every position, NULL_SLOT where null). Added to `runs` with that bank.
void banked_le16_runs(const uint8_t* image, size_t image_size,
                      const std::vector<found_block>& exact, const std::vector<uint8_t>& le16_map,
                      size_t min_count, std::vector<run>& runs) {
    if (image_size < 2) {
        return;
    }
    // The banks (from 1 on) whose blocks start at each place of a bank, and whether there are any
    // (16 KiB, which stays in the nearest cache).
    std::vector<std::vector<size_t>> banks_at(BANK_SIZE);
    std::vector<uint8_t> any_at(BANK_SIZE, 0);
    for (const found_block& b : exact) {
        if (b.offset < image_size && bank_of(b.offset) >= 1) {
            std::vector<size_t>& banks = banks_at[b.offset % BANK_SIZE];
            if (banks.empty() || banks.back() != bank_of(b.offset)) {
                banks.push_back(bank_of(b.offset));
            }
            any_at[b.offset % BANK_SIZE] = 1;
        }
    }
    // Every slot that leads to a block of a bank not its own, as (bank, position).
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t p = 0; p + 2 <= image_size; ++p) {
        const size_t address = image[p] | size_t{image[p + 1]} << 8;
        if (address < SWITCHED_BANK_ADDRESS || address >= SWITCHED_BANK_ADDRESS + BANK_SIZE ||
            !any_at[address % BANK_SIZE]) {
            continue;
        }
        const std::vector<size_t>& banks = banks_at[address % BANK_SIZE];
        if (banks.size() > MAX_BANKS_AT_A_PLACE) {
            continue;
        }
        const size_t own = std::max<size_t>(1, bank_of(p));
        for (size_t bank : banks) {
            if (bank != own) {
                pairs.push_back({bank, p});
            }
        }
    }
    std::sort(pairs.begin(), pairs.end());
    std::vector<uint8_t> taken;
    for (size_t group = 0; group < pairs.size();) {
        size_t end = group;
        while (end < pairs.size() && pairs[end].first == pairs[group].first) {
            ++end;
        }
        const size_t bank = pairs[group].first;
        const auto leads = [&](size_t q) {
            return std::binary_search(pairs.begin() + static_cast<std::ptrdiff_t>(group),
                                      pairs.begin() + static_cast<std::ptrdiff_t>(end),
                                      std::make_pair(bank, q));
        };
        for (size_t stride = 2; stride <= MAX_FOUND_STRIDE; ++stride) {
            taken.assign(end - group, 0);
            for (size_t h = group; h < end; ++h) {
                if (taken[h - group]) {
                    continue;
                }
                const size_t first = pairs[h].second;
                const size_t bank_end = (bank_of(first) + 1) * BANK_SIZE;
                size_t last = first, blocks = 1, nulls = 0;
                for (size_t q = first + stride; q + 2 <= std::min(image_size, bank_end);
                     q += stride) {
                    if (leads(q)) {
                        last = q;
                        ++blocks;
                        nulls = 0;
                        const auto at =
                            std::lower_bound(pairs.begin() + static_cast<std::ptrdiff_t>(group),
                                             pairs.begin() + static_cast<std::ptrdiff_t>(end),
                                             std::make_pair(bank, q));
                        taken[static_cast<size_t>(at - pairs.begin()) - group] = 1;
                    } else if (le16_map[q] == NULL_SLOT && nulls < MAX_NULL_RUN) {
                        ++nulls;
                    } else {
                        break;
                    }
                }
                if (blocks >= min_count) {
                    runs.push_back({{first, (last - first) / stride + 1, pointer_site::form::le16,
                                     stride, bank},
                                    blocks});
                }
            }
        }
        group = end;
    }
}

}  // namespace

std::vector<found_table> find_tables_among(const uint8_t* image, size_t image_size,
                                           const std::vector<found_block>& exact,
                                           size_t min_count) {
    // The blocks by offset, and by place in a bank: the second, 16 KiB, stays in the nearest
    // cache and turns away most values before the first, as large as the image, is read.
    std::vector<uint8_t> is_block(image_size, 0);
    std::vector<uint8_t> in_bank(BANK_SIZE, 0);
    for (const found_block& b : exact) {
        if (b.offset < image_size) {
            is_block[b.offset] = 1;
            in_bank[b.offset % BANK_SIZE] = 1;
        }
    }
    std::vector<uint8_t> map(image_size);  // per position, for one form: HIT_SLOT, NULL_SLOT or 0
    std::vector<uint8_t> taken;            // per hit, for one stride: in a run already
    std::vector<run> runs;
    for (pointer_site::form kind :
         {pointer_site::form::le16_bank, pointer_site::form::bank_le16, pointer_site::form::le16}) {
        const size_t length = site_length(kind);
        if (image_size < length) {
            continue;
        }
        // Which positions hold a slot of this form that leads to an exact block, or a null one:
        // slot_target for a table that starts there, written out for the 12 million slots of a
        // 4 MiB image. A slot's le16 bank is that of the table it starts: a run never leaves its
        // bank.
        std::fill(map.begin(), map.end(), uint8_t{0});
        std::vector<size_t> hits;
        const size_t address_at = kind == pointer_site::form::bank_le16 ? 1 : 0;
        const size_t bank_at = kind == pointer_site::form::bank_le16 ? 0 : 2;
        for (size_t p = 0; p + length <= image_size; ++p) {
            const size_t address = image[p + address_at] | size_t{image[p + address_at + 1]} << 8;
            if (address == 0x0000 || address == 0xffff) {
                map[p] = NULL_SLOT;
                continue;
            }
            if (address >= SWITCHED_BANK_ADDRESS + BANK_SIZE || !in_bank[address % BANK_SIZE]) {
                continue;
            }
            size_t bank = 0;
            if (kind == pointer_site::form::le16) {
                bank = address < SWITCHED_BANK_ADDRESS ? 0 : std::max<size_t>(1, bank_of(p));
            } else {
                bank = image[p + bank_at];
                if ((bank == 0) != (address < SWITCHED_BANK_ADDRESS)) {
                    continue;
                }
            }
            const size_t target =
                bank == 0 ? address : bank * BANK_SIZE + address - SWITCHED_BANK_ADDRESS;
            if (target < image_size && is_block[target]) {
                map[p] = HIT_SLOT;
                hits.push_back(p);
            }
        }
        for (size_t stride = length; stride <= MAX_FOUND_STRIDE; ++stride) {
            // Each hit starts a run unless one of this stride already took it in.
            taken.assign(hits.size(), 0);
            for (size_t h = 0; h < hits.size(); ++h) {
                if (taken[h]) {
                    continue;
                }
                const size_t first = hits[h];
                const size_t bank_end = (bank_of(first) + 1) * BANK_SIZE;
                size_t last = first, blocks = 1, nulls = 0;
                for (size_t q = first + stride; q + length <= std::min(image_size, bank_end);
                     q += stride) {
                    if (map[q] == HIT_SLOT) {
                        last = q;
                        ++blocks;
                        nulls = 0;
                        const auto at = std::lower_bound(hits.begin(), hits.end(), q);
                        taken[static_cast<size_t>(at - hits.begin())] = 1;
                    } else if (map[q] == NULL_SLOT && nulls < MAX_NULL_RUN) {
                        ++nulls;
                    } else {
                        break;
                    }
                }
                if (blocks >= min_count) {
                    runs.push_back(
                        {{first, (last - first) / stride + 1, kind, stride, std::nullopt}, blocks});
                }
            }
        }
    }
    banked_le16_runs(image, image_size, exact, map, min_count, runs);
    // Of runs that share bytes, the larger one.
    std::stable_sort(runs.begin(), runs.end(), [](const run& a, const run& b) {
        if (a.blocks != b.blocks) {
            return a.blocks > b.blocks;
        }
        if (bank_form(a.table.kind) != bank_form(b.table.kind)) {
            return bank_form(a.table.kind);
        }
        if (a.table.bank.has_value() != b.table.bank.has_value()) {
            return !a.table.bank;  // the table's own bank before another one
        }
        if (a.table.stride != b.table.stride) {
            return a.table.stride < b.table.stride;
        }
        return a.table.at < b.table.at;
    });
    std::vector<bool> owned(image_size, false);  // the bytes of the slots of the tables kept
    std::vector<found_table> found;
    for (const run& r : runs) {
        const pointer_table& t = r.table;
        const size_t length = site_length(t.kind);
        bool free_bytes = true;
        for (size_t k = 0; k < t.count && free_bytes; ++k) {
            for (size_t b = 0; b < length; ++b) {
                free_bytes = free_bytes && !owned[t.at + k * t.stride + b];
            }
        }
        if (!free_bytes) {
            continue;
        }
        found_table f;
        f.table = t;
        f.blocks = r.blocks;
        std::vector<size_t> targets;
        for (size_t k = 0; k < t.count; ++k) {
            const uint32_t value = read_pointer(image, image_size, table_slot(t, k));
            if (!null_slot_value(value)) {
                targets.push_back(*slot_target(t, value));
            }
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        f.distinct = targets.size();
        // One value over and over is a pattern, not a table; a bank that code sets elsewhere is
        // one more guess, and asks for a third block.
        if (f.distinct < (t.bank ? 3u : 2u)) {
            continue;
        }
        // A game's blocks lie apart; slots that lead to blocks over one another are chance, as
        // in images where exact blocks start every few bytes.
        bool apart = true;
        for (size_t i = 0; i + 1 < targets.size() && apart; ++i) {
            const auto b = std::lower_bound(
                exact.begin(), exact.end(), targets[i],
                [](const found_block& x, size_t offset) { return x.offset < offset; });
            apart = b->offset + b->stored_length <= targets[i + 1];
        }
        if (!apart) {
            continue;
        }
        for (size_t target : targets) {
            f.banks.push_back(bank_of(target));
        }
        f.banks.erase(std::unique(f.banks.begin(), f.banks.end()), f.banks.end());
        for (size_t k = 0; k < t.count; ++k) {
            for (size_t b = 0; b < length; ++b) {
                owned[t.at + k * t.stride + b] = true;
            }
        }
        found.push_back(std::move(f));
    }
    std::stable_sort(found.begin(), found.end(), [](const found_table& a, const found_table& b) {
        return a.table.count != b.table.count ? a.table.count > b.table.count
                                              : a.table.at < b.table.at;
    });
    return found;
}

std::vector<found_table> find_tables(const uint8_t* image, size_t image_size,
                                     const table_search_options& options) {
    scan_options scan;
    scan.all = true;
    scan.min_size = options.min_size;
    scan.threads = options.threads;
    const scan_result exact = scan_image(image, image_size, scan);
    return find_tables_among(image, image_size, exact.blocks, options.min_count);
}

}  // namespace vorlane

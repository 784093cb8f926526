// Pointer tables in the library: where a slot leads, the search for tables on a made cartridge and
// on random images, and slots as pointers in the build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress.h"
#include "pointer_tables.h"
#include "relocate.h"
#include "test_data.h"

using namespace vorlane;

namespace {

using form = pointer_site::form;
constexpr size_t MIB4 = 4u << 20;

std::string describe(const pointer_table& t) {
    return std::to_string(t.at) + ":" + std::to_string(t.count) + ":" + form_name(t.kind) + ":" +
           std::to_string(t.stride) + ":" + std::to_string(t.bank.value_or(0));
}

TEST(SlotTarget, EachFormAndBankRule) {
    struct row {
        pointer_table table;
        uint32_t value;
        std::optional<size_t> target;
    };
    const row rows[] = {
        {{0x8000, 1, form::le16, 2, std::nullopt}, 0x1234, 0x1234},  // bank 0 below 0x4000
        {{0x8000, 1, form::le16, 2, std::nullopt}, 0x4123, 0x8123},  // the table's own bank
        {{0x0200, 1, form::le16, 2, std::nullopt}, 0x4123, 0x4123},  // bank 0: bank 1 there
        {{0x8000, 1, form::le16, 2, size_t{5}}, 0x4123, 0x14123},    // its bank
        {{0x8000, 1, form::le16, 2, size_t{5}}, 0x0123, 0x0123},     // still bank 0 below
        {{0x8000, 1, form::le16, 2, std::nullopt}, 0x8000, std::nullopt},
        {{0x8000, 1, form::le16_bank, 3, std::nullopt}, 0x054123, 0x14123},
        {{0x8000, 1, form::bank_le16, 3, std::nullopt}, 0x001234, 0x1234},
        {{0x8000, 1, form::le16_bank, 3, std::nullopt}, 0x004123, std::nullopt},  // bank 0 high
        {{0x8000, 1, form::le16_bank, 3, std::nullopt}, 0x051234, std::nullopt},  // bank 5 low
    };
    for (const row& r : rows) {
        EXPECT_EQ(slot_target(r.table, r.value), r.target) << describe(r.table) << " " << r.value;
        if (r.target) {
            // The value is what the block's pointer of the form would hold.
            EXPECT_EQ(pointer_value(r.table.kind, *r.target) & 0xffff, r.value & 0xffff);
        }
    }
    EXPECT_TRUE(null_slot_value(0x0000));
    EXPECT_TRUE(null_slot_value(0xffff));
    EXPECT_TRUE(null_slot_value(0x05ffff));
    EXPECT_FALSE(null_slot_value(0x4000));
}

TEST(FindTables, FindsEveryPlantedTableExactlyOnAMadeCartridge) {
    const table_cartridge c = make_table_cartridge(MIB4, 7);
    const std::vector<found_table> found = find_tables(c.image.data(), c.image.size(), {});
    std::vector<std::string> got, want;
    for (const found_table& f : found) {
        got.push_back(describe(f.table));
    }
    for (const planted_table& p : c.tables) {
        want.push_back(describe(p.table));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Largest first; the null slot counts in the table, not among its blocks.
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].table.at, 0x4200u);
    EXPECT_EQ(found[0].blocks, 11u);
    EXPECT_EQ(found[0].distinct, 10u);
    EXPECT_EQ(found[0].banks, std::vector<size_t>{2});
    for (const found_table& f : found) {
        if (f.table.kind == form::bank_le16) {
            EXPECT_EQ(f.banks, (std::vector<size_t>{5, 6}));
        }
    }
}

TEST(FindTables, NoChanceTablesOnRandomImages) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const bytes image = random_bytes(MIB4, seed);
        EXPECT_TRUE(find_tables(image.data(), image.size(), {}).empty()) << seed;
    }
}

TEST(FindTables, ASlotAtGarbageEndsTheRun) {
    table_cartridge c = make_table_cartridge(0x80000, 9);
    // Slot 2 of the le16 table leads into the filler of bank 3's end.
    write_pointer(c.image.data(), c.image.size(), {0xc004, form::le16}, 0xff00 - 0x10);
    std::fill(c.image.begin() + 0xfe00, c.image.begin() + 0x10000, 0x5a);
    const std::vector<found_table> found = find_tables(c.image.data(), c.image.size(), {});
    bool rest = false;
    for (const found_table& f : found) {
        EXPECT_NE(f.table.at, 0xc000u);
        rest = rest || (f.table.at == 0xc006 && f.table.count == 5 && f.table.kind == form::le16);
    }
    EXPECT_TRUE(rest);
    table_search_options fewer;
    fewer.min_count = 2;
    bool head = false;
    for (const found_table& f : find_tables(c.image.data(), c.image.size(), fewer)) {
        head = head || (f.table.at == 0xc000 && f.table.count == 2);
    }
    EXPECT_TRUE(head);
}

// ---- Slots as pointers in the build ----

// Edits that leave every planted block as it is.
std::vector<block_edit> unchanged_edits(const table_cartridge& c) {
    std::vector<block_edit> edits;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        block_edit e;
        e.offset = c.blocks[i];
        e.data = c.data[i];
        edits.push_back(e);
    }
    return edits;
}

rebuild_options with_tables(const table_cartridge& c) {
    rebuild_options options;
    for (const planted_table& p : c.tables) {
        options.tables.push_back(p.table);
    }
    return options;
}

TEST(TableSlots, EachSlotBecomesAPointerOfItsBlock) {
    const table_cartridge c = make_table_cartridge(0x80000, 3);
    std::vector<rebuild_failure> failures;
    const std::vector<block_edit> edits = with_table_slots(
        c.image.data(), c.image.size(), unchanged_edits(c), with_tables(c).tables, {}, failures);
    EXPECT_TRUE(failures.empty());
    size_t slots = 0;
    for (const block_edit& e : edits) {
        for (const pointer_site& s : e.pointers) {
            EXPECT_TRUE(site_points_at(c.image.data(), c.image.size(), s, e.offset));
            ++slots;
        }
    }
    EXPECT_EQ(slots, 12u - 1 + 8 + 6 + 5 + 6);  // every slot but the null one
    const rebuild_result r =
        rebuild_image(c.image.data(), c.image.size(), unchanged_edits(c), with_tables(c));
    ASSERT_TRUE(r.failures.empty()) << r.failures[0].reason;
    EXPECT_EQ(r.image, c.image);
}

TEST(TableSlots, GrownBlockMovesAndEverySlotFollows) {
    const table_cartridge c = make_table_cartridge(0x80000, 3);
    std::vector<block_edit> edits = unchanged_edits(c);
    // The block that slots 7 and 8 of the dialogue table lead to.
    const size_t target = c.tables[0].targets[7];
    size_t index = 0;
    while (edits[index].offset != target) {
        ++index;
    }
    edits[index].data = english_text(900, 77);
    rebuild_options options = with_tables(c);
    options.free = {{0x7c000, 0x7ffff}};
    const rebuild_result r = rebuild_image(c.image.data(), c.image.size(), edits, options);
    ASSERT_TRUE(r.failures.empty()) << r.failures[0].reason;
    const rebuilt_block& b = r.blocks[index];
    EXPECT_EQ(b.fate, block_fate::moved);
    EXPECT_EQ(b.new_offset, 0x7c000u);
    EXPECT_EQ(b.pointer_changes.size(), 2u);
    for (size_t k : {7, 8}) {
        EXPECT_TRUE(site_points_at(r.image.data(), r.image.size(), table_slot(c.tables[0].table, k),
                                   b.new_offset));
    }
    // The other slots are left as they were.
    EXPECT_TRUE(site_points_at(r.image.data(), r.image.size(), table_slot(c.tables[0].table, 6),
                               c.tables[0].targets[6]));
}

TEST(TableSlots, Refusals) {
    const table_cartridge c = make_table_cartridge(0x80000, 3);
    const pointer_table dialogue = c.tables[0].table;
    struct row {
        std::vector<pointer_table> tables;
        std::vector<free_range> free;
        size_t offset;
        std::string reason;
    };
    const row rows[] = {
        {{{0x7fffe, 2, form::le16, 2, std::nullopt}},
         {},
         0x7fffe,
         "the table at 0x7fffe (2 le16 slots) reaches past the image's end (0x80000)"},
        {{{0x140, 8, form::le16, 2, std::nullopt}},
         {},
         0x140,
         "the table at 0x140 (8 le16 slots) overlaps the cartridge header (0x100..0x14f)"},
        {{dialogue},
         {{0x4210, 0x42ff}},
         0x4200,
         "the table at 0x4200 (12 le16_bank slots) overlaps the free range 0x4210..0x42ff"},
        {{dialogue, {0x4220, 2, form::le16, 2, std::nullopt}},
         {},
         0x4220,
         "the table at 0x4220 (2 le16 slots) overlaps the table at 0x4200"},
        {{{0x4200, 12, form::le16_bank, 2, std::nullopt}},
         {},
         0x4200,
         "the table at 0x4200 (12 le16_bank slots) has a stride of 2, below its slots' 3 bytes"},
        {{{0x4200, 12, form::le16_bank, 3, size_t{2}}},
         {},
         0x4200,
         "the table at 0x4200 (12 le16_bank slots) has a bank, but its slots hold their own"},
        {{{0x8100, 4, form::le16, 2, std::nullopt}},
         {},
         0x8100,
         "the table at 0x8100 (4 le16 slots) overlaps the block at 0x80a2 (0x80a2..0x8121)"},
        // Read as le16 slots of stride 3, the dialogue table's slots lead to its blocks in bank 1,
        // where none starts.
        {{{0x4200, 1, form::le16, 3, std::nullopt}},
         {},
         0x4200,
         "slot 0 of the table at 0x4200 (1 le16 slot) holds 0x4000, the address of 0x4000, "
         "where no entry's block starts"},
    };
    for (const row& r : rows) {
        rebuild_options options;
        options.tables = r.tables;
        options.free = r.free;
        const rebuild_result got =
            rebuild_image(c.image.data(), c.image.size(), unchanged_edits(c), options);
        EXPECT_TRUE(got.image.empty());
        ASSERT_FALSE(got.failures.empty()) << r.reason;
        EXPECT_EQ(got.failures[0].offset, r.offset) << r.reason;
        EXPECT_EQ(got.failures[0].kind, failure_kind::pointer) << r.reason;
        EXPECT_EQ(got.failures[0].reason, r.reason);
    }
}

}  // namespace

// The public C API's pointer tables: the search as the library's, a build whose table slots follow
// a moved block, table refusals with the output untouched, and the parameters refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex_string.h"
#include "pointer_tables.h"
#include "relocate.h"
#include "test_data.h"
#include "vorlane_gbc.h"

using namespace vorlane;

namespace {

constexpr uint8_t UNTOUCHED = 0xA5;

TEST(ApiTables, FindTablesGivesTheLibrarysTables) {
    const table_cartridge c = make_table_cartridge(0x80000, 11);
    vorlane_gbc_table_list list;
    ASSERT_EQ(vorlane_gbc_find_tables(c.image.data(), c.image.size(), 4, 32, 2, &list),
              VORLANE_GBC_OK);
    const std::vector<found_table> want = find_tables(c.image.data(), c.image.size(), {});
    ASSERT_EQ(list.count, want.size());
    ASSERT_EQ(list.count, 5u);
    for (size_t i = 0; i < list.count; ++i) {
        const vorlane_gbc_found_table& f = list.tables[i];
        EXPECT_EQ(f.table.at, want[i].table.at);
        EXPECT_EQ(f.table.count, want[i].table.count);
        EXPECT_EQ(f.table.stride, want[i].table.stride);
        EXPECT_EQ(f.table.bank, want[i].table.bank.value_or(0));
        EXPECT_EQ(std::string(form_name(want[i].table.kind)),
                  f.table.form == VORLANE_GBC_POINTER_LE16        ? "le16"
                  : f.table.form == VORLANE_GBC_POINTER_LE16_BANK ? "le16_bank"
                                                                  : "bank_le16");
        EXPECT_EQ(f.blocks, want[i].blocks);
        EXPECT_EQ(f.distinct, want[i].distinct);
    }
    vorlane_gbc_table_list_free(&list);
    EXPECT_EQ(list.tables, nullptr);
    vorlane_gbc_table_list_free(nullptr);
}

struct table_call {
    const table_cartridge& c;
    std::vector<bytes> data;
    std::vector<vorlane_gbc_edit> edits;
    std::vector<vorlane_gbc_pointer_table> tables;
    std::vector<vorlane_gbc_free_range> free;
    std::vector<vorlane_gbc_edit_result> results;
    vorlane_gbc_rebuild_summary summary{};
    vorlane_gbc_table_summary table_summary{};
    bytes output;
    size_t skip = SIZE_MAX;  // a block given no edit
    explicit table_call(const table_cartridge& cart) : c(cart), data(cart.data) {
        for (const planted_table& p : c.tables) {
            const unsigned form = p.table.kind == pointer_site::form::le16        ? 0u
                                  : p.table.kind == pointer_site::form::le16_bank ? 1u
                                                                                  : 2u;
            tables.push_back(
                {p.table.at, p.table.count, form, p.table.stride, p.table.bank.value_or(0)});
        }
    }
    vorlane_gbc_status run() {
        edits.clear();
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            if (i != skip) {
                edits.push_back({c.blocks[i], data[i].data(), data[i].size()});
            }
        }
        results.assign(edits.size(), vorlane_gbc_edit_result{});
        output.assign(c.image.size(), UNTOUCHED);
        return vorlane_gbc_rebuild_tables(
            c.image.data(), c.image.size(), edits.data(), edits.size(), nullptr,
            free.empty() ? nullptr : free.data(), free.size(), tables.data(), tables.size(), 0, 2,
            output.data(), output.size(), results.data(), &summary, &table_summary);
    }
};

TEST(ApiTables, AGrownBlockMovesAndEverySlotFollows) {
    const table_cartridge c = make_table_cartridge(0x80000, 11);
    table_call call(c);
    size_t index = 0;
    while (c.blocks[index] != c.tables[0].targets[7]) {
        ++index;
    }
    call.data[index] = english_text(900, 12);
    call.free = {{0x7c000, 0x7ffff}};
    ASSERT_EQ(call.run(), VORLANE_GBC_OK) << call.results[index].reason;
    EXPECT_EQ(call.results[index].fate, VORLANE_GBC_FATE_MOVED);
    EXPECT_EQ(call.results[index].new_offset, 0x7c000u);
    EXPECT_EQ(call.results[index].pointers_rewritten, 2u);
    EXPECT_EQ(call.table_summary.failed, 0u);
    for (size_t k : {7, 8}) {
        EXPECT_TRUE(site_points_at(call.output.data(), call.output.size(),
                                   table_slot(c.tables[0].table, k), 0x7c000));
    }
    // The library's build, byte for byte.
    rebuild_options options;
    options.free = {{0x7c000, 0x7ffff}};
    std::vector<block_edit> edits;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        edits.push_back({c.blocks[i], call.data[i], {}, {}, {}, {}});
    }
    for (const planted_table& p : c.tables) {
        options.tables.push_back(p.table);
    }
    options.threads = 1;
    EXPECT_EQ(rebuild_image(c.image.data(), c.image.size(), edits, options).image, call.output);
}

TEST(ApiTables, TableRefusalsLeaveTheOutputUntouched) {
    const table_cartridge c = make_table_cartridge(0x80000, 11);
    struct row {
        size_t count;     // of the le16 table at 0xc000
        size_t left_out;  // the block whose edit is left out, or 0
        size_t offset;
        std::string reason;
    };
    const row rows[] = {
        {8, c.tables[1].targets[3], 0xc006,
         "slot 3 of the table at 0xc000 (8 le16 slots) holds " +
             hex_string(banked_address(c.tables[1].targets[3])) + ", the address of " +
             hex_string(c.tables[1].targets[3]) + ", where no entry's block starts"},
        // The ninth slot would be the first prose block's size bytes.
        {9, 0, 0xc000,
         "the table at 0xc000 (9 le16 slots) overlaps the block at 0xc010 (0xc010..0xc13b)"},
    };
    for (const row& r : rows) {
        table_call call(c);
        call.tables[1].count = r.count;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            if (c.blocks[i] == r.left_out) {
                call.skip = i;
            }
        }
        EXPECT_EQ(call.run(), VORLANE_GBC_POINTER_ERROR) << r.reason;
        EXPECT_EQ(call.table_summary.failed, 1u) << r.reason;
        EXPECT_EQ(call.table_summary.offset, r.offset);
        EXPECT_EQ(std::string(call.table_summary.reason), r.reason);
        EXPECT_EQ(call.summary.failed_edits, 0u);
        EXPECT_EQ(call.summary.failed_free_ranges, 0u);
        EXPECT_EQ(call.output, bytes(c.image.size(), UNTOUCHED));
    }
}

TEST(ApiTables, ParametersRefused) {
    const table_cartridge c = make_table_cartridge(0x80000, 11);
    vorlane_gbc_table_list list;
    EXPECT_EQ(vorlane_gbc_find_tables(c.image.data(), c.image.size(), 1, 32, 0, &list),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_find_tables(nullptr, 10, 4, 32, 0, &list), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_find_tables(c.image.data(), c.image.size(), 4, 32, 0, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
    table_call call(c);
    call.tables[0].form = 3;
    EXPECT_EQ(call.run(), VORLANE_GBC_PARAMETERS_ERROR);
    bytes out(c.image.size());
    EXPECT_EQ(vorlane_gbc_rebuild_tables(c.image.data(), c.image.size(), nullptr, 0, nullptr,
                                         nullptr, 0, nullptr, 1, 0, 0, out.data(), out.size(),
                                         nullptr, nullptr, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
    // Without tables, the build of vorlane_gbc_rebuild_moving.
    EXPECT_EQ(vorlane_gbc_rebuild_tables(c.image.data(), c.image.size(), nullptr, 0, nullptr,
                                         nullptr, 0, nullptr, 0, 0, 0, out.data(), out.size(),
                                         nullptr, nullptr, nullptr),
              VORLANE_GBC_OK);
    EXPECT_EQ(out, c.image);
}

}  // namespace

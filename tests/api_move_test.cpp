// The public C API's build that moves grown blocks: a move with its results, each refusal with the
// output untouched, the parameters refused, and without pointers or free space the plain build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compress.h"
#include "relocate.h"
#include "test_data.h"
#include "vorlane_gbc.h"

using namespace vorlane;

namespace {

constexpr uint8_t UNTOUCHED = 0xA5;

// Four banks of random filler: two touching blocks at 0x8000, a pointer table at 0x4000 (the
// second block through le16_bank at 0x4010, the first through le16 at 0x4000), zeros at the end
// of bank 3 (0xf000..0xffff).
struct banked {
    bytes image = random_bytes(4 * BANK_SIZE, 77);
    bytes first = english_text(600, 3);
    bytes second = tile_graphics(700, 4);
    size_t second_at = 0;
    banked() {
        const bytes a = make_block(first);
        const bytes b = make_block(second);
        std::copy(a.begin(), a.end(), image.begin() + 0x8000);
        second_at = 0x8000 + a.size();
        std::copy(b.begin(), b.end(), image.begin() + static_cast<long>(second_at));
        std::fill(image.begin() + 0xf000, image.end(), 0x00);
        write_pointer(image.data(), image.size(), {0x4000, pointer_site::form::le16}, 0x8000);
        write_pointer(image.data(), image.size(), {0x4010, pointer_site::form::le16_bank},
                      second_at);
    }
};

struct call {
    std::vector<vorlane_gbc_edit> edits;
    std::vector<vorlane_gbc_edit_pointers> pointers;
    std::vector<vorlane_gbc_free_range> free;
    std::vector<vorlane_gbc_edit_result> results;
    vorlane_gbc_rebuild_summary summary{};
    bytes output;
    vorlane_gbc_status run(const bytes& image) {
        results.assign(edits.size(), vorlane_gbc_edit_result{});
        output.assign(image.size(), UNTOUCHED);
        return vorlane_gbc_rebuild_moving(image.data(), image.size(), edits.data(), edits.size(),
                                          pointers.empty() ? nullptr : pointers.data(),
                                          free.empty() ? nullptr : free.data(), free.size(), 0, 2,
                                          output.data(), output.size(), results.data(), &summary);
    }
};

const vorlane_gbc_pointer SECOND_POINTER[] = {{0x4010, VORLANE_GBC_POINTER_LE16_BANK}};

TEST(ApiMove, AGrownBlockMovesAndItsPointerLeadsThere) {
    const banked t;
    const bytes grown = random_alphabet(900, 200, 8);
    call c;
    c.edits = {{0x8000, t.first.data(), t.first.size()}, {t.second_at, grown.data(), grown.size()}};
    c.pointers = {{nullptr, 0}, {SECOND_POINTER, 1}};
    c.free = {{0xf000, 0xffff}};
    ASSERT_EQ(c.run(t.image), VORLANE_GBC_OK) << c.results[1].reason;
    EXPECT_EQ(c.results[0].fate, VORLANE_GBC_FATE_UNCHANGED);
    EXPECT_EQ(c.results[0].new_offset, 0x8000u);
    EXPECT_EQ(c.results[1].fate, VORLANE_GBC_FATE_MOVED);
    EXPECT_EQ(c.results[1].new_offset, 0xf000u);
    EXPECT_EQ(c.results[1].pointers_rewritten, 1u);
    EXPECT_EQ(c.results[1].new_stored_length, make_block(grown).size());
    EXPECT_EQ(c.summary.changed, 1u);
    EXPECT_EQ(c.summary.moved, 1u);
    EXPECT_EQ(c.summary.failed_free_ranges, 0u);
    bytes out(VORLANE_GBC_MAX_DECOMPRESSED_SIZE);
    size_t produced = 0;
    ASSERT_EQ(vorlane_gbc_decompress(c.output.data(), c.output.size(), 0xf000, out.data(),
                                     out.size(), &produced),
              VORLANE_GBC_OK);
    EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<long>(produced)), grown);
    EXPECT_EQ(bytes(c.output.begin() + 0x4010, c.output.begin() + 0x4013), from_hex("00 70 03"));
}

TEST(ApiMove, RefusalsLeaveTheOutputUntouched) {
    const banked t;
    const bytes grown = random_alphabet(900, 200, 8);
    const vorlane_gbc_pointer wrong[] = {{0x4011, VORLANE_GBC_POINTER_LE16_BANK}};
    struct row {
        std::string name;
        std::vector<vorlane_gbc_edit_pointers> pointers;
        std::vector<vorlane_gbc_free_range> free;
        vorlane_gbc_status status;
        std::string reason;  // of the second edit, or of the free range
    };
    const row rows[] = {
        {"a pointer that does not hold the address",
         {{nullptr, 0}, {wrong, 1}},
         {{0xf000, 0xffff}},
         VORLANE_GBC_POINTER_ERROR,
         "pointer at 0x4011 (le16_bank) holds"},
        {"no free space",
         {{nullptr, 0}, {SECOND_POINTER, 1}},
         {},
         VORLANE_GBC_FREE_SPACE_ERROR,
         "not enough free space"},
        {"free space over a block",
         {{nullptr, 0}, {SECOND_POINTER, 1}},
         {{0x8100, 0x8180}, {0xf000, 0xffff}},
         VORLANE_GBC_FREE_SPACE_ERROR,
         "free range 0x8100..0x8180 overlaps the block at 0x8000"},
        {"no pointers: it does not fit",
         {},
         {{0xf000, 0xffff}},
         VORLANE_GBC_FIT_ERROR,
         "does not fit"},
    };
    for (const row& w : rows) {
        call c;
        c.edits = {{0x8000, t.first.data(), t.first.size()},
                   {t.second_at, grown.data(), grown.size()}};
        c.pointers = w.pointers;
        c.free = w.free;
        EXPECT_EQ(c.run(t.image), w.status) << w.name;
        EXPECT_EQ(c.output, bytes(t.image.size(), UNTOUCHED)) << w.name;
        const std::string reason =
            c.summary.failed_free_ranges > 0 ? c.summary.free_reason : c.results[1].reason;
        EXPECT_NE(reason.find(w.reason), std::string::npos) << w.name << ": " << reason;
    }
    EXPECT_STREQ(vorlane_gbc_status_name(VORLANE_GBC_POINTER_ERROR), "Pointer error");
    EXPECT_STREQ(vorlane_gbc_status_name(VORLANE_GBC_FREE_SPACE_ERROR), "Free space error");
}

TEST(ApiMove, WithoutPointersOrFreeSpaceItIsThePlainBuild) {
    const banked t;
    const bytes shorter(t.first.begin(), t.first.begin() + 300);
    const vorlane_gbc_edit edits[] = {{0x8000, shorter.data(), shorter.size()}};
    bytes plain(t.image.size());
    vorlane_gbc_edit_result plain_result{};
    ASSERT_EQ(vorlane_gbc_rebuild(t.image.data(), t.image.size(), edits, 1, 0, 0, plain.data(),
                                  plain.size(), &plain_result, nullptr),
              VORLANE_GBC_OK);
    call c;
    c.edits.assign(edits, edits + 1);
    ASSERT_EQ(c.run(t.image), VORLANE_GBC_OK);
    EXPECT_EQ(c.output, plain);
    EXPECT_EQ(c.results[0].fate, plain_result.fate);
    EXPECT_EQ(plain_result.new_offset, 0x8000u);
}

TEST(ApiMove, ParametersRefused) {
    const banked t;
    bytes out(t.image.size());
    const vorlane_gbc_edit edits[] = {{0x8000, t.first.data(), t.first.size()}};
    const vorlane_gbc_pointer bad_form[] = {{0x4000, 3}};
    const vorlane_gbc_edit_pointers unknown[] = {{bad_form, 1}};
    const vorlane_gbc_edit_pointers null_list[] = {{nullptr, 1}};
    const auto run = [&](const vorlane_gbc_edit_pointers* p, const vorlane_gbc_free_range* f,
                         size_t free_count) {
        return vorlane_gbc_rebuild_moving(t.image.data(), t.image.size(), edits, 1, p, f,
                                          free_count, 0, 0, out.data(), out.size(), nullptr,
                                          nullptr);
    };
    EXPECT_EQ(run(unknown, nullptr, 0), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(run(null_list, nullptr, 0), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(run(nullptr, nullptr, 1), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(run(nullptr, nullptr, 0), VORLANE_GBC_OK);
}

}  // namespace

// Moving blocks: banked addresses, pointer sites of each form, the pointer search, the checks of
// free ranges and pointer sites, placement, and the free-space candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "relocate.h"
#include "test_data.h"

using namespace vorlane;

namespace {

using form = pointer_site::form;

bool has_reason(const std::vector<rebuild_failure>& failures, size_t offset, failure_kind kind,
                const std::string& part) {
    for (const rebuild_failure& f : failures) {
        if (f.offset == offset && f.kind == kind && f.reason.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string all_reasons(const std::vector<rebuild_failure>& failures) {
    std::string text;
    for (const rebuild_failure& f : failures) {
        text += std::to_string(f.offset) + ": " + f.reason + "\n";
    }
    return text;
}

// ---- Banked addresses ----

TEST(BankedAddress, BankZeroIsTheOffsetAndSwitchedBanksAreSeenAt0x4000) {
    struct row {
        size_t offset;
        size_t bank;
        uint16_t address;
    };
    const row rows[] = {
        {0x0000, 0, 0x0000},       {0x0150, 0, 0x0150},      {0x3fff, 0, 0x3fff},
        {0x4000, 1, 0x4000},       {0x7fff, 1, 0x7fff},      {0x8000, 2, 0x4000},
        {0xa2c3, 2, 0x62c3},       {0x1fc123, 0x7f, 0x4123}, {0x3fffff, 0xff, 0x7fff},
        {0x400000, 0x100, 0x4000},
    };
    for (const row& r : rows) {
        EXPECT_EQ(bank_of(r.offset), r.bank) << std::hex << r.offset;
        EXPECT_EQ(banked_address(r.offset), r.address) << std::hex << r.offset;
    }
}

TEST(BankedAddress, FormNamesReadBack) {
    for (form k : {form::le16, form::le16_bank, form::bank_le16}) {
        form back = form::le16;
        ASSERT_TRUE(form_from_name(form_name(k), back));
        EXPECT_EQ(back, k);
    }
    form k = form::le16;
    EXPECT_FALSE(form_from_name("LE16", k));
    EXPECT_FALSE(form_from_name("", k));
    EXPECT_FALSE(form_from_name("le16 ", k));
}

// ---- Pointer sites ----

TEST(PointerSite, EachFormIsWrittenAndReadAsItsBytes) {
    struct row {
        form kind;
        size_t target;
        bytes expected;  // the bytes at 0x10..0x12
        uint32_t value;
    };
    const row rows[] = {
        {form::le16, 0x1fc123, from_hex("23 41 ee"), 0x4123},
        {form::le16_bank, 0x1fc123, from_hex("23 41 7f"), 0x7f4123},
        {form::bank_le16, 0x1fc123, from_hex("7f 23 41"), 0x7f4123},
        {form::le16, 0x2abc, from_hex("bc 2a ee"), 0x2abc},
        {form::le16_bank, 0x2abc, from_hex("bc 2a 00"), 0x2abc},
        {form::bank_le16, 0x4000, from_hex("01 00 40"), 0x14000},
    };
    for (const row& r : rows) {
        bytes image(0x20, 0xee);
        const pointer_site site{0x10, r.kind};
        write_pointer(image.data(), image.size(), site, r.target);
        EXPECT_EQ(bytes(image.begin() + 0x10, image.begin() + 0x13), r.expected)
            << form_name(r.kind);
        // Nothing else changes.
        for (size_t i = 0; i < image.size(); ++i) {
            if (i < 0x10 || i >= 0x10 + site_length(r.kind)) {
                EXPECT_EQ(image[i], 0xee) << i;
            }
        }
        EXPECT_EQ(read_pointer(image.data(), image.size(), site), r.value);
        EXPECT_EQ(pointer_value(r.kind, r.target), r.value);
        EXPECT_TRUE(site_points_at(image.data(), image.size(), site, r.target));
        EXPECT_FALSE(site_points_at(image.data(), image.size(), site, r.target + 1));
    }
}

TEST(PointerSite, TheBankByteTellsBlocksOfTheSameAddressApart) {
    bytes image(8, 0);
    const pointer_site le16{0, form::le16};
    const pointer_site banked{3, form::le16_bank};
    write_pointer(image.data(), image.size(), le16, 0x8123);
    write_pointer(image.data(), image.size(), banked, 0x8123);
    // 0xc123 is bank 3 at the same address 0x4123: le16 cannot tell them apart, a bank byte can.
    EXPECT_TRUE(site_points_at(image.data(), image.size(), le16, 0xc123));
    EXPECT_FALSE(site_points_at(image.data(), image.size(), banked, 0xc123));
    EXPECT_TRUE(site_points_at(image.data(), image.size(), banked, 0x8123));
}

TEST(PointerSite, SitesReachingPastTheImageAreOutside) {
    struct row {
        pointer_site site;
        size_t image_size;
        bool inside;
    };
    const row rows[] = {
        {{0, form::le16}, 2, true},
        {{1, form::le16}, 2, false},
        {{0, form::le16_bank}, 2, false},
        {{0, form::bank_le16}, 3, true},
        {{5, form::bank_le16}, 7, false},
        {{SIZE_MAX, form::le16}, 8, false},
        {{SIZE_MAX - 1, form::le16}, SIZE_MAX, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(site_inside(r.image_size, r.site), r.inside) << r.site.at;
    }
    const bytes image(2, 0);
    EXPECT_FALSE(site_points_at(image.data(), image.size(), {1, form::le16}, 0));
}

TEST(PointerSite, ABankAboveAByteIsNotHeldByABankByte) {
    bytes image(4, 0);
    write_pointer(image.data(), image.size(), {0, form::le16}, 0x404000);
    EXPECT_TRUE(site_points_at(image.data(), image.size(), {0, form::le16}, 0x404000));
    image = from_hex("00 40 01 00");  // the address 0x4000 with bank byte 0x01 after it
    EXPECT_FALSE(site_points_at(image.data(), image.size(), {0, form::le16_bank}, 0x404000));
}

TEST(PointerSite, ValuesAsText) {
    EXPECT_EQ(pointer_text(form::le16, 0x4a2c), "0x4a2c");
    EXPECT_EQ(pointer_text(form::le16_bank, 0x7f4123), "0x4123 bank 0x7f");
    EXPECT_EQ(pointer_text(form::bank_le16, 0x2abc), "0x2abc bank 0x0");
}

// ---- The pointer search ----

TEST(PointerCandidates, EveryPlantedPointerIsFoundWithTheFormsItCouldBe) {
    // Filler that never holds the address's bytes 0x23 0x41 (bank 0x7f at 0x4123).
    bytes image = random_alphabet(0x10000, 0x20, 7);
    const size_t target = 0x1fc123;
    write_pointer(image.data(), image.size(), {0x0000, form::le16}, target);  // the first bytes
    write_pointer(image.data(), image.size(), {0x1000, form::le16}, target);
    write_pointer(image.data(), image.size(), {0x2000, form::le16_bank}, target);
    write_pointer(image.data(), image.size(), {0x3000, form::bank_le16}, target);
    image[0x4000] = 0x7f;  // a bank byte on both sides
    write_pointer(image.data(), image.size(), {0x4001, form::le16}, target);
    image[0x4003] = 0x7f;
    write_pointer(image.data(), image.size(), {0xfffe, form::le16}, target);  // the last bytes

    const std::vector<pointer_candidate> found =
        find_pointer_candidates(image.data(), image.size(), target);
    ASSERT_EQ(found.size(), 6u);
    const struct {
        size_t at;
        bool after, before;
    } want[] = {{0x0000, false, false}, {0x1000, false, false}, {0x2000, true, false},
                {0x3001, false, true},  {0x4001, true, true},   {0xfffe, false, false}};
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].at, want[i].at) << i;
        EXPECT_EQ(found[i].bank_after, want[i].after) << i;
        EXPECT_EQ(found[i].bank_before, want[i].before) << i;
    }
}

TEST(PointerCandidates, OverlappingMatchesAndBankZero) {
    // 0x0101 at bank 0 is the bytes 01 01: a run of four 0x01 holds it at three places, and the
    // bank byte 0x00 stands just before the first and just after the last.
    const bytes image = from_hex("00 01 01 01 01 00");
    const std::vector<pointer_candidate> found =
        find_pointer_candidates(image.data(), image.size(), 0x0101);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].at, 1u);
    EXPECT_TRUE(found[0].bank_before);
    EXPECT_FALSE(found[0].bank_after);
    EXPECT_EQ(found[1].at, 2u);
    EXPECT_FALSE(found[1].bank_before || found[1].bank_after);
    EXPECT_EQ(found[2].at, 3u);
    EXPECT_TRUE(found[2].bank_after);
    EXPECT_TRUE(find_pointer_candidates(image.data(), 1, 0x0101).empty());
    EXPECT_TRUE(find_pointer_candidates(image.data(), 0, 0x0101).empty());
}

TEST(PointerCandidates, BanksAboveAByteMatchOnlyAsLe16) {
    // Bank 0x100 at 0x4000: its low byte 0x00 beside the address is no bank byte of it.
    const bytes image = from_hex("00 00 40 00");
    const std::vector<pointer_candidate> found =
        find_pointer_candidates(image.data(), image.size(), 0x400000);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at, 1u);
    EXPECT_FALSE(found[0].bank_before || found[0].bank_after);
}

// ---- Free ranges ----

TEST(FreeRanges, UsableRangesPass) {
    const std::vector<listed_block> blocks{{0x4000, 0x100}, {0x7f00, 0x100}};
    const std::vector<free_range> free{{0x4100, 0x7eff}, {0x150, 0x3fff}, {0x8000, 0xffff}};
    EXPECT_TRUE(check_free_ranges(0x10000, true, free, blocks).empty());
    EXPECT_TRUE(check_free_ranges(0x10000, true, {}, blocks).empty());
    // Without a valid cartridge header, 0x100..0x14f is bytes like any other, as for blocks.
    EXPECT_TRUE(check_free_ranges(0x10000, false, {{0x0, 0x3fff}}, blocks).empty());
}

TEST(FreeRanges, EachUnusableRangeIsRefusedWithItsStartAndWhy) {
    const std::vector<listed_block> blocks{{0x4000, 0x100}, {0x9000, 0x20}};
    struct row {
        std::vector<free_range> free;
        size_t offset;  // of the refused range
        std::string reason;
    };
    const row rows[] = {
        {{{0x8000, 0x7fff}}, 0x8000, "free range 0x8000..0x7fff ends before it starts"},
        {{{0xf000, 0x10000}}, 0xf000, "reaches past the image's end (0x10000)"},
        {{{0xf000, SIZE_MAX}}, 0xf000, "reaches past the image's end"},
        {{{0x10000, 0x10010}}, 0x10000, "reaches past the image's end"},
        {{{0x0000, 0x0100}}, 0x0, "overlaps the cartridge header (0x100..0x14f)"},
        {{{0x014f, 0x3fff}}, 0x14f, "overlaps the cartridge header"},
        {{{0x3000, 0x4000}}, 0x3000, "overlaps the block at 0x4000 (0x4000..0x40ff)"},
        {{{0x40ff, 0x4fff}}, 0x40ff, "overlaps the block at 0x4000"},
        {{{0x9010, 0x9010}}, 0x9010, "overlaps the block at 0x9000 (0x9000..0x901f)"},
        {{{0xa000, 0xbfff}, {0xb000, 0xc000}},
         0xb000,
         "free range 0xb000..0xc000 overlaps the free range 0xa000..0xbfff"},
        // The later one is refused whatever the order given.
        {{{0xb000, 0xc000}, {0xa000, 0xb000}}, 0xb000, "overlaps the free range 0xa000..0xb000"},
        {{{0xa000, 0xa000}, {0xa000, 0xa000}}, 0xa000, "overlaps the free range 0xa000..0xa000"},
    };
    for (const row& r : rows) {
        const std::vector<rebuild_failure> failures =
            check_free_ranges(0x10000, true, r.free, blocks);
        ASSERT_EQ(failures.size(), 1u) << r.reason << "\n" << all_reasons(failures);
        EXPECT_TRUE(has_reason(failures, r.offset, failure_kind::free_space, r.reason))
            << all_reasons(failures);
    }
}

TEST(FreeRanges, ABlockThatReachesOverLaterOnesIsStillSeen) {
    // Listed blocks may overlap (the build refuses them on its own): a long one that begins first
    // and reaches past a short one that begins later still counts.
    const std::vector<listed_block> blocks{{0x1100, 0x10}, {0x1000, 0x1000}, {0x1200, 0x10}};
    std::vector<rebuild_failure> failures =
        check_free_ranges(0x10000, true, {{0x1800, 0x1810}}, blocks);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(has_reason(failures, 0x1800, failure_kind::free_space,
                           "overlaps the block at 0x1000 (0x1000..0x1fff)"));
    // Every overlap is reported, also with a range refused for another reason.
    failures = check_free_ranges(0x10000, true, {{0x1f00, 0x2000}, {0x2000, 0x20ff}}, blocks);
    ASSERT_EQ(failures.size(), 2u) << all_reasons(failures);
    EXPECT_TRUE(has_reason(failures, 0x1f00, failure_kind::free_space, "the block at 0x1000"));
    EXPECT_TRUE(has_reason(failures, 0x2000, failure_kind::free_space,
                           "overlaps the free range 0x1f00..0x2000"));
    EXPECT_TRUE(
        check_free_ranges(0x10000, true, {{0x2000, 0x20ff}, {0x0fff - 0x10, 0x0fff}}, blocks)
            .empty());
    bytes image(0x3000, 0);
    write_pointer(image.data(), image.size(), {0x1900, form::le16}, 0x2abc);
    failures = check_pointer_sites(image.data(), image.size(), {{0x2abc, {{0x1900, form::le16}}}},
                                   blocks, {});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(has_reason(failures, 0x2abc, failure_kind::pointer, "inside the block at 0x1000"));
}

TEST(FreeRanges, EveryRefusalIsListedInAscendingOrder) {
    const std::vector<free_range> free{
        {0xc000, 0xd000}, {0x100, 0x200}, {0xc800, 0xc900}, {0x4000, 0x3000}};
    const std::vector<rebuild_failure> failures = check_free_ranges(0x10000, true, free, {});
    ASSERT_EQ(failures.size(), 3u) << all_reasons(failures);
    EXPECT_EQ(failures[0].offset, 0x100u);
    EXPECT_EQ(failures[1].offset, 0x4000u);
    EXPECT_EQ(failures[2].offset, 0xc800u);
}

// ---- Pointer sites against the image, the blocks and free space ----

// Banks 0..3; blocks at 0x8100 (bank 2) and 0xc000 (bank 3); a table of pointers in bank 1.
struct pointer_fixture {
    bytes image = bytes(0x10000, 0xee);
    std::vector<listed_block> blocks{{0x8100, 0x80}, {0xc000, 0x40}};
    std::vector<free_range> free{{0xf000, 0xffff}};
    pointer_fixture() {
        write_pointer(image.data(), image.size(), {0x5000, form::le16}, 0x8100);
        write_pointer(image.data(), image.size(), {0x5002, form::le16_bank}, 0x8100);
        write_pointer(image.data(), image.size(), {0x5005, form::bank_le16}, 0xc000);
    }
};

TEST(PointerChecks, SitesThatHoldTheirBlocksPass) {
    const pointer_fixture f;
    const std::vector<pointed_block> pointed{
        {0x8100, {{0x5000, form::le16}, {0x5002, form::le16_bank}}},
        {0xc000, {{0x5005, form::bank_le16}}},
        {0x4000, {}},
    };
    EXPECT_TRUE(
        check_pointer_sites(f.image.data(), f.image.size(), pointed, f.blocks, f.free).empty());
}

TEST(PointerChecks, EachUntrustworthySiteIsRefusedWithTheBlocksOffset) {
    pointer_fixture f;
    // Sites the table does not hold, planted where the checks need them.
    write_pointer(f.image.data(), f.image.size(), {0x8110, form::le16}, 0xc000);  // in a block
    write_pointer(f.image.data(), f.image.size(), {0xf100, form::le16}, 0xc000);  // in free space
    write_pointer(f.image.data(), f.image.size(), {0x0130, form::le16}, 0xc000);  // in the header
    // 0x2000..0x2002 holds bank 1, address 0x4100; 0x2002..0x2003 then reads 0x4141, the address
    // of 0xc141 in bank 3.
    write_pointer(f.image.data(), f.image.size(), {0x2000, form::bank_le16}, 0x4100);
    f.image[0x2003] = 0x41;
    struct row {
        std::vector<pointed_block> pointed;
        size_t offset;
        std::string reason;
    };
    const row rows[] = {
        {{{0x8100, {{0x5000, form::le16_bank}}}},
         0x8100,
         "pointer at 0x5000 (le16_bank) holds 0x4100 bank 0x0, not the block's 0x4100 bank 0x2"},
        {{{0xc000, {{0x5000, form::le16}}}}, 0xc000, "holds 0x4100, not the block's 0x4000"},
        {{{0xc000, {{0x5005, form::le16_bank}}}}, 0xc000, "not the block's 0x4000 bank 0x3"},
        {{{0xc000, {{0xffff, form::le16}}}},
         0xc000,
         "pointer at 0xffff (le16) reaches past the image's end (0x10000)"},
        {{{0xc000, {{0xfffe, form::bank_le16}}}}, 0xc000, "reaches past the image's end"},
        {{{0xc000, {{SIZE_MAX, form::le16}}}}, 0xc000, "reaches past the image's end"},
        {{{0xc000, {{0x8110, form::le16}}}}, 0xc000, "lies inside the block at 0x8100"},
        {{{0xc000, {{0xf100, form::le16}}}}, 0xc000, "lies inside the free range 0xf000..0xffff"},
        {{{0xc000, {{0x0130, form::le16}}}},
         0xc000,
         "lies inside the cartridge header (0x100..0x14f)"},
        {{{0x8100, {{0x5000, form::le16}, {0x5001, form::le16_bank}}}},
         0x8100,
         "pointer at 0x5001 (le16_bank) holds 0x41 bank 0x41"},
        // One site declared twice, or by two blocks: it cannot point at both.
        {{{0x8100, {{0x5000, form::le16}, {0x5000, form::le16}}}},
         0x8100,
         "pointer at 0x5000 (le16) overlaps the pointer at 0x5000 of the block at 0x8100"},
        {{{0xc000, {{0x5005, form::bank_le16}, {0x5006, form::le16}}}},
         0xc000,
         "pointer at 0x5006 (le16) overlaps the pointer at 0x5005 of the block at 0xc000"},
        // Two sites that share one byte, the first ending where the second starts.
        {{{0x4100, {{0x2000, form::bank_le16}}}, {0xc141, {{0x2002, form::le16}}}},
         0xc141,
         "pointer at 0x2002 (le16) overlaps the pointer at 0x2000 of the block at 0x4100"},
        // 0x4100 and 0x8100 have the same address: an le16 site can hold both.
        {{{0x8100, {{0x5000, form::le16}}}, {0x4100, {{0x5000, form::le16}}}},
         0x8100,
         "pointer at 0x5000 (le16) overlaps the pointer at 0x5000 of the block at 0x4100"},
    };
    for (const row& r : rows) {
        const std::vector<rebuild_failure> failures =
            check_pointer_sites(f.image.data(), f.image.size(), r.pointed, f.blocks, f.free);
        ASSERT_EQ(failures.size(), 1u) << r.reason << "\n" << all_reasons(failures);
        EXPECT_TRUE(has_reason(failures, r.offset, failure_kind::pointer, r.reason))
            << all_reasons(failures);
    }
}

TEST(PointerChecks, BankByteFormsRefuseABlockBeyondBank0xff) {
    bytes image(0x404100, 0);
    write_pointer(image.data(), image.size(), {0x5000, form::le16}, 0x404000);
    image[0x5002] = 0x01;  // the bank's low byte
    const std::vector<rebuild_failure> failures = check_pointer_sites(
        image.data(), image.size(), {{0x404000, {{0x5000, form::le16_bank}}}}, {}, {});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(has_reason(failures, 0x404000, failure_kind::pointer,
                           "cannot hold the block's bank 0x101 in one byte"));
    EXPECT_TRUE(check_pointer_sites(image.data(), image.size(),
                                    {{0x404000, {{0x5000, form::le16}}}}, {}, {})
                    .empty());
}

// ---- Placement ----

struct placement_case {
    std::string name;
    std::vector<free_range> free;
    std::vector<block_to_place> blocks;
    std::vector<placed_block> placed;
};

TEST(Placement, LowestOffsetWhereItFitsInsideOneBank) {
    const pointer_site banked{0x5000, form::le16_bank};
    const placement_case cases[] = {
        {"the lowest range that holds it",
         {{0xa000, 0xa0ff}, {0x9000, 0x90ff}},
         {{0x4000, 0x80, 0, {banked}}},
         {{0x4000, 0x9000, false}}},
        {"a range too short is passed over",
         {{0x9000, 0x907f}, {0xa000, 0xa0ff}},
         {{0x4000, 0x81, 0, {banked}}},
         {{0x4000, 0xa000, false}}},
        {"never across a bank boundary: the range is two pieces",
         {{0x7f80, 0x807f}},
         {{0x4000, 0x81, 0, {banked}}},
         {}},
        {"the piece after the boundary",
         {{0x7fc0, 0x80ff}},
         {{0x4000, 0x81, 0, {banked}}},
         {{0x4000, 0x8000, false}}},
        {"exactly the piece",
         {{0x7f80, 0x7fff}},
         {{0x4000, 0x80, 0, {banked}}},
         {{0x4000, 0x7f80, false}}},
        {"le16 keeps it in its bank",
         {{0x9000, 0x9fff}, {0x6000, 0x60ff}},
         {{0x4000, 0x80, 0, {{0x5000, form::le16}}}},
         {{0x4000, 0x6000, false}}},
        {"le16 with a bank byte pointer too: still its bank",
         {{0x9000, 0x9fff}, {0x6000, 0x60ff}},
         {{0x4000, 0x80, 0, {banked, {0x5010, form::le16}}}},
         {{0x4000, 0x6000, false}}},
        {"no pointers: any bank (the rebuild moves only blocks with pointers)",
         {{0x9000, 0x9fff}},
         {{0x4000, 0x80, 0, {}}},
         {{0x4000, 0x9000, false}}},
        {"the exact block at a higher offset before the smallest at a lower one",
         {{0x9000, 0x903f}, {0xa000, 0xa0ff}},
         {{0x4000, 0x80, 0x40, {banked}}},
         {{0x4000, 0xa000, false}}},
        {"the smallest where only that fits",
         {{0xa000, 0xa05f}, {0x9000, 0x903f}},
         {{0x4000, 0x80, 0x40, {banked}}},
         {{0x4000, 0x9000, true}}},
        {"several blocks: ascending old offset, each at the lowest offset left",
         {{0x9000, 0x90ff}, {0xb000, 0xb09f}},
         {{0x6000, 0x80, 0, {banked}}, {0x4000, 0x60, 0, {banked}}, {0x5000, 0xb0, 0x90, {banked}}},
         {{0x4000, 0x9000, false}, {0x5000, 0x9060, true}, {0x6000, 0xb000, false}}},
        {"a later block takes a lower offset that an earlier one left",
         {{0x9000, 0x90ff}, {0xb000, 0xb0ff}},
         {{0x6000, 0x80, 0, {banked}}, {0x4000, 0x60, 0, {banked}}, {0x5000, 0xb0, 0x90, {banked}}},
         {{0x4000, 0x9000, false}, {0x5000, 0xb000, false}, {0x6000, 0x9060, false}}},
        {"bank 0 free space for a bank byte pointer",
         {{0x2000, 0x20ff}},
         {{0x4000, 0x80, 0, {banked}}},
         {{0x4000, 0x2000, false}}},
    };
    for (const placement_case& c : cases) {
        const placement p = place_blocks(c.blocks, c.free, 0x10000);
        ASSERT_EQ(p.placed.size(), c.placed.size()) << c.name << "\n" << all_reasons(p.failures);
        for (size_t i = 0; i < p.placed.size(); ++i) {
            EXPECT_EQ(p.placed[i].offset, c.placed[i].offset) << c.name;
            EXPECT_EQ(p.placed[i].new_offset, c.placed[i].new_offset) << c.name;
            EXPECT_EQ(p.placed[i].smallest, c.placed[i].smallest) << c.name;
        }
        EXPECT_EQ(p.failures.size(), c.blocks.size() - c.placed.size()) << c.name;
    }
}

TEST(Placement, ABankByteKeepsTheBlockInBanksAByteCanName) {
    // Free space only in bank 0x100 and in bank 0xff.
    const std::vector<free_range> free{{0x400000, 0x4000ff}, {0x3ff000, 0x3ff0ff}};
    const placement banked =
        place_blocks({{0x4000, 0x80, 0, {{0x10, form::bank_le16}}}}, free, 0x404000);
    ASSERT_EQ(banked.placed.size(), 1u);
    EXPECT_EQ(banked.placed[0].new_offset, 0x3ff000u);
    const placement none = place_blocks({{0x4000, 0x80, 0, {}}}, free, 0x404000);
    ASSERT_EQ(none.placed.size(), 1u);
    EXPECT_EQ(none.placed[0].new_offset, 0x3ff000u);
    const placement high = place_blocks({{0x4000, 0x80, 0, {}}}, {free[0]}, 0x404000);
    ASSERT_EQ(high.placed.size(), 1u);
    EXPECT_EQ(high.placed[0].new_offset, 0x400000u);
    const placement refused =
        place_blocks({{0x4000, 0x80, 0, {{0x10, form::bank_le16}}}}, {free[0]}, 0x404000);
    EXPECT_TRUE(refused.placed.empty());
    EXPECT_TRUE(has_reason(refused.failures, 0x4000, failure_kind::free_space,
                           "in banks 0x0..0xff, the largest free piece is 0x0 bytes"));
}

TEST(Placement, NotEnoughSpaceSaysWhatWasNeededAndTheLargestPiece) {
    const pointer_site banked{0x5000, form::le16_bank};
    const pointer_site le16{0x5000, form::le16};
    struct row {
        std::vector<free_range> free;
        std::vector<block_to_place> blocks;
        size_t offset;
        std::string reason;
    };
    const row rows[] = {
        {{{0x9000, 0x907f}, {0xa000, 0xa03f}},
         {{0x4000, 0x100, 0xc0, {banked}}},
         0x4000,
         "not enough free space: needs 0xc0 bytes (the smallest block; the exact is 0x100) "
         "in banks 0x0..0xff, the largest free piece is 0x80 bytes"},
        {{{0x9000, 0x90ff}},
         {{0x4000, 0x100, 0, {banked}}, {0x5000, 0x10, 0, {banked}}},
         0x5000,
         "needs 0x10 bytes (the exact block) in banks 0x0..0xff, the largest free piece "
         "is 0x0 bytes"},
        {{{0x9000, 0x9fff}, {0x6000, 0x601f}},
         {{0x4000, 0x40, 0x30, {le16}}},
         0x4000,
         "needs 0x30 bytes (the smallest block; the exact is 0x40) in bank 0x1, the largest "
         "free piece is 0x20 bytes"},
        {{{0x7f00, 0x80ff}},
         {{0x4000, 0x180, 0, {}}},
         0x4000,
         "in one bank, the largest free piece is 0x100 bytes"},
        {{}, {{0x4000, 0x10, 0, {}}}, 0x4000, "the largest free piece is 0x0 bytes"},
    };
    for (const row& r : rows) {
        const placement p = place_blocks(r.blocks, r.free, 0x10000);
        EXPECT_TRUE(has_reason(p.failures, r.offset, failure_kind::free_space, r.reason))
            << all_reasons(p.failures);
    }
}

TEST(Placement, AFailedBlockTakesNoSpaceAndLaterOnesStillGo) {
    const pointer_site banked{0x5000, form::le16_bank};
    const placement p = place_blocks({{0x4000, 0x200, 0, {banked}}, {0x4100, 0x80, 0, {banked}}},
                                     {{0x9000, 0x90ff}}, 0x10000);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].offset, 0x4000u);
    ASSERT_EQ(p.placed.size(), 1u);
    EXPECT_EQ(p.placed[0].new_offset, 0x9000u);
}

TEST(Placement, TheSameAnswerWhateverOrderTheBlocksAndRangesComeIn) {
    const pointer_site banked{0x5000, form::le16_bank};
    std::vector<block_to_place> blocks;
    for (size_t i = 0; i < 12; ++i) {
        blocks.push_back({0x4000 + i * 0x100,
                          static_cast<uint32_t>(0x40 + (i * 37) % 0x90),
                          static_cast<uint32_t>(0x30 + (i * 11) % 0x10),
                          {banked}});
    }
    std::vector<free_range> free{{0x9000, 0x90ff}, {0xa000, 0xa07f}, {0xbf80, 0xc0ff}};
    const placement first = place_blocks(blocks, free, 0x10000);
    std::reverse(blocks.begin(), blocks.end());
    std::reverse(free.begin(), free.end());
    const placement second = place_blocks(blocks, free, 0x10000);
    ASSERT_EQ(first.placed.size(), second.placed.size());
    for (size_t i = 0; i < first.placed.size(); ++i) {
        EXPECT_EQ(first.placed[i].offset, second.placed[i].offset);
        EXPECT_EQ(first.placed[i].new_offset, second.placed[i].new_offset);
        EXPECT_EQ(first.placed[i].smallest, second.placed[i].smallest);
    }
    EXPECT_EQ(all_reasons(first.failures), all_reasons(second.failures));
    // No two placed blocks overlap, and each lies in one piece of one bank.
    std::vector<std::pair<size_t, size_t>> spans;
    for (const placed_block& pb : first.placed) {
        for (const block_to_place& b : blocks) {
            if (b.offset == pb.offset) {
                spans.push_back({pb.new_offset, pb.new_offset + (pb.smallest ? b.smallest_length
                                                                             : b.exact_length)});
            }
        }
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(bank_of(spans[i].first), bank_of(spans[i].second - 1));
        if (i > 0) {
            EXPECT_LE(spans[i - 1].second, spans[i].first);
        }
    }
}

TEST(Placement, EditIndicesComeBackWithPlacementsAndFailures) {
    const pointer_site banked{0x5000, form::le16_bank};
    const placement p =
        place_blocks({{0x4000, 0x80, 0, {banked}, 7}, {0x4100, 0x200, 0, {banked}, 3}},
                     {{0x9000, 0x90ff}}, 0x10000);
    ASSERT_EQ(p.placed.size(), 1u);
    EXPECT_EQ(p.placed[0].edit, 7u);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].edit, 3u);
}

// ---- The relocation step of a build ----

TEST(PlanMoves, ChecksFirstThenPlacement) {
    const pointer_fixture f;
    const std::vector<pointed_block> pointed{{0x8100, {{0x5002, form::le16_bank}}, 4}};
    const std::vector<block_to_place> moving{{0x8100, 0x100, 0, {{0x5002, form::le16_bank}}, 4}};
    // Everything sound: placed.
    placement p = plan_moves(f.image.data(), f.image.size(), pointed, f.blocks, moving, f.free);
    EXPECT_TRUE(p.failures.empty()) << all_reasons(p.failures);
    ASSERT_EQ(p.placed.size(), 1u);
    EXPECT_EQ(p.placed[0].new_offset, 0xf000u);
    // A bad free range: refused, and nothing is placed, not even in the good range.
    std::vector<free_range> free = f.free;
    free.push_back({0x8000, 0x8100});
    p = plan_moves(f.image.data(), f.image.size(), pointed, f.blocks, moving, free);
    EXPECT_TRUE(p.placed.empty());
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].kind, failure_kind::free_space);
    EXPECT_EQ(p.failures[0].offset, 0x8000u);
    EXPECT_EQ(p.failures[0].edit, NO_EDIT);
    // A bad pointer, with a free range refused too: both, ascending, nothing placed.
    const std::vector<pointed_block> wrong{{0x8100, {{0x5005, form::le16_bank}}, 4}};
    p = plan_moves(f.image.data(), f.image.size(), wrong, f.blocks, moving, free);
    EXPECT_TRUE(p.placed.empty());
    ASSERT_EQ(p.failures.size(), 2u) << all_reasons(p.failures);
    EXPECT_EQ(p.failures[0].offset, 0x8000u);
    EXPECT_EQ(p.failures[1].offset, 0x8100u);
    EXPECT_EQ(p.failures[1].kind, failure_kind::pointer);
    EXPECT_EQ(p.failures[1].edit, 4u);
    // No room: a free space failure of the block.
    p = plan_moves(f.image.data(), f.image.size(), pointed, f.blocks,
                   {{0x8100, 0x1100, 0, {{0x5002, form::le16_bank}}, 4}}, f.free);
    ASSERT_EQ(p.failures.size(), 1u);
    EXPECT_EQ(p.failures[0].kind, failure_kind::free_space);
    EXPECT_EQ(p.failures[0].offset, 0x8100u);
}

// ---- Free-space candidates ----

TEST(FreeCandidates, RunsOfZeroOrFfThatEndABank) {
    // Six banks of filler without 0x00 or 0xff, with runs planted at the ends.
    bytes image = random_alphabet(6 * BANK_SIZE, 0xfe, 3);
    for (uint8_t& b : image) {
        b = static_cast<uint8_t>(b + 1);  // 1..0xfe
    }
    auto fill = [&](size_t start, size_t end, uint8_t value) {
        std::fill(image.begin() + start, image.begin() + end + 1, value);
    };
    fill(0x3f00, 0x3fff, 0xff);    // bank 0: 0x100 bytes of 0xff
    fill(0x7f01, 0x7fff, 0x00);    // bank 1: 0xff bytes, one short
    fill(0x9000, 0xbfff, 0x00);    // bank 2: 0x3000 bytes of zeros...
    fill(0x8f00, 0x8fff, 0xff);    // ...after 0xff bytes, which are not part of the run
    fill(0xf000, 0xfffe, 0xff);    // bank 3: the run does not reach the bank's end
    fill(0x13000, 0x13fff, 0xaa);  // bank 4: padding of another value
    fill(0x17000, 0x17fff, 0xff);  // bank 5: a listed block inside the run
    const std::vector<listed_block> blocks{{0x17100, 0x20}, {0x17400, 0x10}, {0x8f80, 0x10}};
    const std::vector<free_range> found = find_free_candidates(image.data(), image.size(), blocks);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].start, 0x3f00u);
    EXPECT_EQ(found[0].end, 0x3fffu);
    EXPECT_EQ(found[1].start, 0x9000u);
    EXPECT_EQ(found[1].end, 0xbfffu);
    EXPECT_EQ(found[2].start, 0x17410u);  // after the last block it met
    EXPECT_EQ(found[2].end, 0x17fffu);
}

TEST(FreeCandidates, TheHeaderAndTheImagesEnd) {
    bytes image(BANK_SIZE + 0x300, 0x00);  // bank 0 all zeros; bank 1 cut short, all zeros
    image[0x134] = 0x41;
    std::vector<free_range> found = find_free_candidates(image.data(), image.size(), {});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, 0x150u);  // after the cartridge header
    EXPECT_EQ(found[0].end, 0x3fffu);
    EXPECT_EQ(found[1].start, 0x4000u);
    EXPECT_EQ(found[1].end, 0x42ffu);
    // A block that covers the rest of the bank leaves nothing.
    found = find_free_candidates(image.data(), image.size(), {{0x4000, 0x300}});
    ASSERT_EQ(found.size(), 1u);
    // A block reaching past the run's end too.
    found = find_free_candidates(image.data(), image.size(), {{0x3000, 0x2000}});
    EXPECT_EQ(found.size(), 0u);
    EXPECT_TRUE(find_free_candidates(image.data(), 0, {}).empty());
    EXPECT_TRUE(find_free_candidates(image.data(), 0xff, {}).empty());
    ASSERT_EQ(find_free_candidates(image.data(), 0x100, {}).size(), 1u);
}

TEST(FreeCandidates, CandidatesPassTheFreeRangeCheck) {
    bytes image = random_alphabet(4 * BANK_SIZE, 0x80, 9);
    std::fill(image.begin() + 0x7800, image.begin() + 0x8000, 0xff);
    std::fill(image.begin() + 0xfc00, image.end(), 0x00);
    const std::vector<listed_block> blocks{{0x7700, 0x180}, {0xfe00, 0x40}};
    const std::vector<free_range> found = find_free_candidates(image.data(), image.size(), blocks);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(check_free_ranges(image.size(), true, found, blocks).empty());
}

}  // namespace

// Building an image where blocks grew: moved into free space, their pointers rewritten, on made
// images with a banked layout; every refusal of the relocation checks, with no image built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "cartridge.h"
#include "compress.h"
#include "rebuild.h"
#include "relocate.h"
#include "test_data.h"

using namespace vorlane;

namespace {

using form = pointer_site::form;

struct planted {
    size_t offset;
    bytes data;
    uint32_t stored_length;
};

// Eight banks of random filler. Bank 0 holds a valid cartridge header; bank 1 a pointer table at
// 0x4000..0x40ff and 0xff padding at its end (0x7000..0x7fff); banks 2 and 3 blocks that touch,
// so that none can grow in place, and bank 2 0xff padding at its end (0xbc00..0xbfff); bank 7
// zero padding (0x1c000..0x1ffff). Both checksums are right.
struct banked_image {
    bytes image = random_bytes(8 * BANK_SIZE, 18);
    std::vector<planted> blocks;  // a, b, c at 0x8000.., d, e at 0xc000..

    banked_image() {
        std::fill(image.begin() + 0x7000, image.begin() + 0x8000, 0xff);
        std::fill(image.begin() + 0xbc00, image.begin() + 0xc000, 0xff);
        std::fill(image.begin() + 0x1c000, image.end(), 0x00);
        size_t at = 0x8000;
        for (const bytes& data : {english_text(700, 1), tile_graphics(900, 2), bytes(20, 0x33)}) {
            at = plant(at, data);
        }
        at = 0xc000;
        for (const bytes& data : {english_text(400, 4), zero_runs(600, 5)}) {
            at = plant(at, data);
        }
        // The table: a through le16 and le16_bank, b through le16_bank, c through bank_le16,
        // d through le16, e through bank_le16.
        point({0x4000, form::le16}, 0);
        point({0x4002, form::le16_bank}, 0);
        point({0x4010, form::le16_bank}, 1);
        point({0x4020, form::bank_le16}, 2);
        point({0x4030, form::le16}, 3);
        point({0x4040, form::bank_le16}, 4);
        uint8_t x = 0;
        for (size_t i = 0x134; i < 0x14d; ++i) {
            x = static_cast<uint8_t>(x - image[i] - 1);
        }
        image[0x14d] = x;
        set_global_checksum(image.data(), image.size());
    }

    size_t plant(size_t at, const bytes& data) {
        const bytes block = make_block(data);
        std::copy(block.begin(), block.end(), image.begin() + static_cast<long>(at));
        blocks.push_back({at, data, static_cast<uint32_t>(block.size())});
        return at + block.size();
    }
    void point(const pointer_site& site, size_t block) {
        write_pointer(image.data(), image.size(), site, blocks[block].offset);
        sites.push_back({site, block});
    }
    std::vector<pointer_site> pointers_of(size_t block) const {
        std::vector<pointer_site> found;
        for (const auto& s : sites) {
            if (s.second == block) {
                found.push_back(s.first);
            }
        }
        return found;
    }

    std::vector<std::pair<pointer_site, size_t>> sites;
};

// The block's edit with the table's pointers to it.
block_edit edit_of(const banked_image& t, size_t block, bytes data) {
    block_edit e{};
    e.offset = t.blocks[block].offset;
    e.data = std::move(data);
    e.pointers = t.pointers_of(block);
    return e;
}

// Every edit of the image, unchanged, with its pointers.
std::vector<block_edit> all_edits(const banked_image& t) {
    std::vector<block_edit> edits;
    for (size_t i = 0; i < t.blocks.size(); ++i) {
        edits.push_back(edit_of(t, i, t.blocks[i].data));
    }
    return edits;
}

rebuild_result rebuild(const banked_image& t, const std::vector<block_edit>& edits,
                       const std::vector<free_range>& free, bool exact_only = false,
                       unsigned threads = 0) {
    rebuild_options options;
    options.free = free;
    options.exact_only = exact_only;
    options.threads = threads;
    return rebuild_image(t.image.data(), t.image.size(), edits, options);
}

bytes decoded_at(const bytes& image, size_t offset, uint32_t stored_length) {
    return expand_block(bytes(image.begin() + static_cast<long>(offset),
                              image.begin() + static_cast<long>(offset + stored_length)));
}

std::string reasons(const rebuild_result& r) {
    std::string text;
    for (const rebuild_failure& f : r.failures) {
        text += std::to_string(f.offset) + ": " + f.reason + "\n";
    }
    return text;
}

const rebuilt_block& block_at(const rebuild_result& r, size_t offset) {
    for (const rebuilt_block& b : r.blocks) {
        if (b.offset == offset) {
            return b;
        }
    }
    ADD_FAILURE() << "no block at " << offset;
    return r.blocks.front();
}

// The bytes a build may change: the moved blocks' new places, the pointer sites and the global
// checksum. Everything else must be the base image's.
void expect_only_these_changed(const bytes& base, const rebuild_result& r,
                               const std::vector<block_edit>& edits) {
    std::vector<bool> may(base.size(), false);
    may[0x14e] = may[0x14f] = true;
    for (const rebuilt_block& b : r.blocks) {
        if (b.fate == block_fate::exact || b.fate == block_fate::smallest) {
            std::fill(may.begin() + static_cast<long>(b.offset),
                      may.begin() + static_cast<long>(b.offset + b.new_stored_length), true);
        }
        if (b.fate == block_fate::moved) {
            std::fill(may.begin() + static_cast<long>(b.new_offset),
                      may.begin() + static_cast<long>(b.new_offset + b.new_stored_length), true);
            for (const pointer_site& s : edits[b.edit].pointers) {
                for (size_t i = 0; i < site_length(s.kind); ++i) {
                    may[s.at + i] = true;
                }
            }
        }
    }
    ASSERT_EQ(r.image.size(), base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        if (!may[i]) {
            ASSERT_EQ(r.image[i], base[i]) << "byte " << i;
        }
    }
}

// Data that no block of the old one's length holds: random bytes compress to more than they are.
bytes grown(size_t size, uint32_t seed) {
    return random_alphabet(size, 200, seed);
}

const std::vector<free_range> ALL_FREE{{0x7000, 0x7fff}, {0xbc00, 0xbfff}, {0x1c000, 0x1ffff}};

TEST(Move, AGrownBlockMovesAndEveryPointerIsRewritten) {
    const banked_image t;
    // b (le16_bank only) grows: it goes to the lowest free offset, bank 1's padding.
    std::vector<block_edit> edits = all_edits(t);
    edits[1].data = grown(1200, 7);
    const rebuild_result r = rebuild(t, edits, ALL_FREE);
    ASSERT_TRUE(r.failures.empty()) << reasons(r);
    const rebuilt_block& b = block_at(r, t.blocks[1].offset);
    EXPECT_EQ(b.fate, block_fate::moved);
    EXPECT_EQ(b.new_offset, 0x7000u);
    EXPECT_FALSE(b.smallest);
    EXPECT_EQ(b.new_stored_length, make_block(edits[1].data).size());
    EXPECT_EQ(decoded_at(r.image, b.new_offset, b.new_stored_length), edits[1].data);
    ASSERT_EQ(b.pointer_changes.size(), 1u);
    EXPECT_EQ(b.pointer_changes[0].first, 0x4010u);
    EXPECT_EQ(b.pointer_changes[0].second, pointer_value(form::le16_bank, t.blocks[1].offset));
    EXPECT_TRUE(site_points_at(r.image.data(), r.image.size(), {0x4010, form::le16_bank}, 0x7000));
    EXPECT_EQ(bytes(r.image.begin() + 0x4010, r.image.begin() + 0x4013), from_hex("00 70 01"));
    // The old place is left as it was; the unchanged blocks too.
    for (const rebuilt_block& other : r.blocks) {
        if (other.offset != b.offset) {
            EXPECT_EQ(other.fate, block_fate::unchanged);
            EXPECT_TRUE(other.pointer_changes.empty());
        }
    }
    expect_only_these_changed(t.image, r, edits);
    EXPECT_TRUE(std::equal(t.image.begin() + static_cast<long>(t.blocks[1].offset),
                           t.image.begin() + static_cast<long>(t.blocks[2].offset),
                           r.image.begin() + static_cast<long>(t.blocks[1].offset)));
    EXPECT_EQ(r.checksum, checksum_state::updated);
    EXPECT_TRUE(global_checksum_valid(r.image.data(), r.image.size()));
}

TEST(Move, Le16KeepsTheBlockInItsBankAndBankBytesLetItLeave) {
    const banked_image t;
    struct row {
        size_t block;
        size_t size;
        size_t new_offset;
        std::vector<uint8_t> site_bytes;  // of its first pointer after the move
    };
    const row rows[] = {
        // a: le16 and le16_bank, bank 2: its bank's padding, though bank 1's comes first.
        {0, 800, 0xbc00, from_hex("00 7c")},
        // c: bank_le16 only: bank 1's padding, the lowest.
        {2, 900, 0x7000, from_hex("01 00 70")},
        // d: le16, bank 3, which has no free space: bank 7's zeros would be free, but not for it.
        {3, 500, 0, {}},
        // e: bank_le16, too big for banks 1 and 2's padding: bank 7.
        {4, 0x1800, 0x1c000, from_hex("07 00 40")},
    };
    for (const row& w : rows) {
        std::vector<block_edit> edits = all_edits(t);
        edits[w.block].data = grown(w.size, 9);
        const rebuild_result r = rebuild(t, edits, ALL_FREE);
        if (w.new_offset == 0) {
            ASSERT_EQ(r.failures.size(), 1u) << reasons(r);
            EXPECT_EQ(r.failures[0].kind, failure_kind::free_space);
            EXPECT_EQ(r.failures[0].offset, t.blocks[w.block].offset);
            EXPECT_NE(r.failures[0].reason.find("in bank 0x3, the largest free piece is 0x0"),
                      std::string::npos)
                << r.failures[0].reason;
            EXPECT_TRUE(r.image.empty());
            continue;
        }
        ASSERT_TRUE(r.failures.empty()) << w.block << "\n" << reasons(r);
        const rebuilt_block& b = block_at(r, t.blocks[w.block].offset);
        EXPECT_EQ(b.fate, block_fate::moved);
        EXPECT_EQ(b.new_offset, w.new_offset) << w.block;
        EXPECT_EQ(decoded_at(r.image, b.new_offset, b.new_stored_length), edits[w.block].data);
        const pointer_site first = edits[w.block].pointers[0];
        EXPECT_EQ(bytes(r.image.begin() + static_cast<long>(first.at),
                        r.image.begin() + static_cast<long>(first.at + w.site_bytes.size())),
                  w.site_bytes);
        ASSERT_EQ(b.pointer_changes.size(), edits[w.block].pointers.size());
        for (const pointer_site& s : edits[w.block].pointers) {
            EXPECT_TRUE(site_points_at(r.image.data(), r.image.size(), s, b.new_offset));
        }
        expect_only_these_changed(t.image, r, edits);
    }
}

TEST(Move, TheExactBlockWhereItFitsTheSmallestWhereOnlyThatFits) {
    const banked_image t;
    // c (20 bytes of one value) becomes 6000 zero bytes: the exact block takes 96 bytes a token,
    // the smallest 274, so they differ by far more than a token.
    const bytes zeros(6000, 0);
    bytes block(DATA_SIZE);
    const uint32_t exact = static_cast<uint32_t>(make_block(zeros).size());
    const uint32_t smallest = compress_smallest(zeros.data(), block.data(), zeros.size());
    ASSERT_LT(smallest + 8, exact);
    struct row {
        std::vector<free_range> free;
        bool exact_only;
        size_t new_offset;  // 0: refused
        bool smallest;
    };
    const row rows[] = {
        // Room for the exact block at the higher range: there, not the smallest at the lower.
        {{{0x7000, 0x7000 + smallest - 1}, {0x1c000, 0x1c000 + exact - 1}}, false, 0x1c000, false},
        // Room for the smallest only.
        {{{0x7000, 0x7000 + exact - 2}}, false, 0x7000, true},
        {{{0x7000, 0x7000 + smallest - 1}}, false, 0x7000, true},
        {{{0x7000, 0x7000 + smallest - 2}}, false, 0, false},
        // --exact: never the smallest, moved or not.
        {{{0x7000, 0x7000 + exact - 2}}, true, 0, false},
        {{{0x7000, 0x7000 + exact - 1}}, true, 0x7000, false},
    };
    for (const row& w : rows) {
        std::vector<block_edit> edits = all_edits(t);
        edits[2].data = zeros;
        const rebuild_result r = rebuild(t, edits, w.free, w.exact_only);
        if (w.new_offset == 0) {
            ASSERT_EQ(r.failures.size(), 1u) << reasons(r);
            EXPECT_EQ(r.failures[0].kind, failure_kind::free_space);
            const std::string need = w.exact_only ? "(the exact block)" : "(the smallest block";
            EXPECT_NE(r.failures[0].reason.find(need), std::string::npos) << r.failures[0].reason;
            EXPECT_TRUE(r.image.empty());
            continue;
        }
        ASSERT_TRUE(r.failures.empty()) << reasons(r);
        const rebuilt_block& b = block_at(r, t.blocks[2].offset);
        EXPECT_EQ(b.new_offset, w.new_offset);
        EXPECT_EQ(b.smallest, w.smallest);
        EXPECT_EQ(b.new_stored_length, w.smallest ? smallest : exact);
        EXPECT_EQ(decoded_at(r.image, b.new_offset, b.new_stored_length), zeros);
        expect_only_these_changed(t.image, r, edits);
    }
}

TEST(Move, SeveralBlocksCompeteForOneRangeInAscendingOffset) {
    const banked_image t;
    std::vector<block_edit> edits = all_edits(t);
    // b, c and e grow (all through bank bytes); one range of bank 7 takes them in offset order.
    edits[1].data = grown(1500, 11);
    edits[2].data = grown(1000, 12);
    edits[4].data = grown(1200, 13);
    std::reverse(edits.begin(), edits.end());  // the order given does not matter
    const uint32_t lb = static_cast<uint32_t>(make_block(grown(1500, 11)).size());
    const uint32_t lc = static_cast<uint32_t>(make_block(grown(1000, 12)).size());
    const uint32_t le = static_cast<uint32_t>(make_block(grown(1200, 13)).size());

    rebuild_result r = rebuild(t, edits, {{0x1c000, 0x1ffff}});
    ASSERT_TRUE(r.failures.empty()) << reasons(r);
    EXPECT_EQ(block_at(r, t.blocks[1].offset).new_offset, 0x1c000u);
    EXPECT_EQ(block_at(r, t.blocks[2].offset).new_offset, 0x1c000u + lb);
    EXPECT_EQ(block_at(r, t.blocks[4].offset).new_offset, 0x1c000u + lb + lc);
    for (size_t i : {1, 2, 4}) {
        const rebuilt_block& b = block_at(r, t.blocks[i].offset);
        EXPECT_EQ(b.fate, block_fate::moved);
        EXPECT_EQ(decoded_at(r.image, b.new_offset, b.new_stored_length), edits[b.edit].data);
        for (const pointer_site& s : edits[b.edit].pointers) {
            EXPECT_TRUE(site_points_at(r.image.data(), r.image.size(), s, b.new_offset));
        }
    }
    expect_only_these_changed(t.image, r, edits);

    // Room for the first two only: the third is refused with what it needed and what was left,
    // and nothing is built.
    const size_t end = 0x1c000 + lb + lc + le - 2;
    r = rebuild(t, edits, {{0x1c000, end}});
    ASSERT_EQ(r.failures.size(), 1u) << reasons(r);
    EXPECT_EQ(r.failures[0].offset, t.blocks[4].offset);
    EXPECT_EQ(r.failures[0].kind, failure_kind::free_space);
    char left[16];
    std::snprintf(left, sizeof left, "0x%x ", le - 1);
    EXPECT_NE(r.failures[0].reason.find(std::string("the largest free piece is ") + left),
              std::string::npos)
        << r.failures[0].reason;
    EXPECT_TRUE(r.image.empty());
    EXPECT_TRUE(r.blocks.empty());
}

TEST(Move, ABlockWithoutPointersIsRefusedAsBefore) {
    const banked_image t;
    std::vector<block_edit> edits = all_edits(t);
    edits[1].data = grown(1200, 7);
    edits[1].pointers.clear();
    const rebuild_result r = rebuild(t, edits, ALL_FREE);
    ASSERT_EQ(r.failures.size(), 1u) << reasons(r);
    EXPECT_EQ(r.failures[0].kind, failure_kind::fit);
    EXPECT_TRUE(r.image.empty());
}

TEST(Move, BlocksThatFitStayAndTheirPointersAreLeft) {
    const banked_image t;
    std::vector<block_edit> edits = all_edits(t);
    edits[0].data[5] = 'X';  // a: still fits its place
    const rebuild_result r = rebuild(t, edits, ALL_FREE);
    ASSERT_TRUE(r.failures.empty()) << reasons(r);
    const rebuilt_block& a = block_at(r, t.blocks[0].offset);
    EXPECT_NE(a.fate, block_fate::moved);
    EXPECT_EQ(a.new_offset, a.offset);
    EXPECT_TRUE(a.pointer_changes.empty());
    expect_only_these_changed(t.image, r, edits);
    // With nothing changed, the image itself: pointers and free space given change nothing.
    const rebuild_result same = rebuild(t, all_edits(t), ALL_FREE);
    ASSERT_TRUE(same.failures.empty()) << reasons(same);
    EXPECT_TRUE(same.image == t.image);
}

TEST(Move, EachRefusalBuildsNothing) {
    const banked_image t;
    const size_t b = t.blocks[1].offset;
    struct row {
        std::string name;
        std::function<void(std::vector<block_edit>&, std::vector<free_range>&)> change;
        size_t offset;
        failure_kind kind;
        std::string reason;
    };
    const row rows[] = {
        {"a pointer that does not hold the block's address",
         [](std::vector<block_edit>& e, std::vector<free_range>&) {
             e[1].pointers[0].at = 0x4000;  // a's le16 site read as le16_bank
         },
         b, failure_kind::pointer, "pointer at 0x4000 (le16_bank) holds"},
        {"a pointer checked on a block that does not move",
         [&](std::vector<block_edit>& e, std::vector<free_range>&) {
             e[1].data = t.blocks[1].data;
             e[3].pointers[0].kind = form::le16_bank;
         },
         0xc000, failure_kind::pointer, "(le16_bank) holds"},
        {"a pointer inside a listed block",
         [&](std::vector<block_edit>& e, std::vector<free_range>&) {
             e[1].pointers.push_back({t.blocks[0].offset + 4, form::le16});
         },
         b, failure_kind::pointer, "lies inside the block at 0x8000"},
        {"a pointer inside free space",
         [](std::vector<block_edit>&, std::vector<free_range>& f) {
             f.push_back({0x4010, 0x4010});
         },
         b, failure_kind::pointer, "lies inside the free range 0x4010..0x4010"},
        {"free space over a listed block",
         [](std::vector<block_edit>&, std::vector<free_range>& f) {
             f.push_back({0xc010, 0xc020});
         },
         0xc010, failure_kind::free_space, "overlaps the block at 0xc000"},
        {"free space over the header",
         [](std::vector<block_edit>&, std::vector<free_range>& f) {
             f.push_back({0x140, 0x3fff});
         },
         0x140, failure_kind::free_space, "overlaps the cartridge header"},
        {"free ranges that overlap",
         [](std::vector<block_edit>&, std::vector<free_range>& f) {
             f.push_back({0x1f000, 0x1f0ff});
         },
         0x1f000, failure_kind::free_space, "overlaps the free range 0x1c000..0x1ffff"},
        {"free space past the image",
         [](std::vector<block_edit>&, std::vector<free_range>& f) {
             f.push_back({0x20000, 0x20fff});
         },
         0x20000, failure_kind::free_space, "reaches past the image's end"},
        {"not enough free space",
         [](std::vector<block_edit>&, std::vector<free_range>& f) {
             f = {{0x7000, 0x70ff}};
         },
         b, failure_kind::free_space, "the largest free piece is 0x100 bytes"},
    };
    for (const row& w : rows) {
        std::vector<block_edit> edits = all_edits(t);
        edits[1].data = grown(1200, 7);  // b must move
        std::vector<free_range> free = ALL_FREE;
        w.change(edits, free);
        const rebuild_result r = rebuild(t, edits, free);
        bool found = false;
        for (const rebuild_failure& f : r.failures) {
            found |= f.offset == w.offset && f.kind == w.kind &&
                     f.reason.find(w.reason) != std::string::npos;
        }
        EXPECT_TRUE(found) << w.name << "\n" << reasons(r);
        EXPECT_TRUE(r.image.empty()) << w.name;
        EXPECT_TRUE(r.blocks.empty()) << w.name;
    }
}

TEST(Move, TheSameImageOnAnyNumberOfThreads) {
    const banked_image t;
    std::vector<block_edit> edits = all_edits(t);
    edits[0].data = grown(760, 21);
    edits[1].data = grown(1000, 22);
    edits[2].data = bytes(6000, 0);
    edits[4].data = grown(900, 24);
    const rebuild_result one = rebuild(t, edits, ALL_FREE, false, 1);
    ASSERT_TRUE(one.failures.empty()) << reasons(one);
    for (unsigned threads : {2u, 3u, 8u}) {
        const rebuild_result many = rebuild(t, edits, ALL_FREE, false, threads);
        EXPECT_TRUE(many.image == one.image) << threads;
    }
    expect_only_these_changed(t.image, one, edits);
}

}  // namespace

// Building a new image from block edits: unchanged edits give the image byte for byte, changed
// blocks read back in place, every failure is found and nothing is built, the cartridge checksum,
// and the same image on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cartridge.h"
#include "compress.h"
#include "decompress.h"
#include "rebuild.h"
#include "test_data.h"

using namespace vorlane;

namespace {

struct planted {
    size_t offset;
    bytes data;
    uint32_t stored_length;
    uint8_t code;
};

struct test_image {
    bytes image;
    std::vector<planted> blocks;

    void fill(const bytes& filler) { image.insert(image.end(), filler.begin(), filler.end()); }
    void plant(const bytes& data) {
        const bytes block = make_block(data);
        ASSERT_FALSE(block.empty());
        blocks.push_back({image.size(), data, static_cast<uint32_t>(block.size()), block[2]});
        fill(block);
    }
};

// The cartridge header's checksum made right for the image's bytes 0x134..0x14c.
void set_header_checksum(bytes& image) {
    uint8_t x = 0;
    for (size_t i = 0x134; i < 0x14d; ++i) {
        x = static_cast<uint8_t>(x - image[i] - 1);
    }
    image[0x14d] = x;
}

// A cartridge header, then blocks of several kinds among random filler, many of them touching,
// the last ending at the image's end; both checksums right.
test_image cartridge_image(size_t count, uint32_t seed) {
    test_image t;
    t.fill(random_bytes(0x150, seed));
    set_header_checksum(t.image);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t s = seed * 1000 + static_cast<uint32_t>(i);
        const size_t size = 40 + (i * 397) % 1500;
        switch (i % 6) {
            case 0:
                t.plant(english_text(size, s));
                break;
            case 1:
                t.plant(tile_graphics(size, s));
                break;
            case 2:
                t.plant(tile_map(size, s));
                break;
            case 3:
                t.plant(zero_runs(size, s));
                break;
            case 4:
                t.plant(random_alphabet(size, 5, s));
                break;
            case 5:
                t.plant(bytes(size, static_cast<uint8_t>(i)));
                break;
        }
        if (i % 3 == 2) {
            t.fill(random_bytes(1 + i % 50, s));  // else the next block touches this one
        }
    }
    t.plant(english_text(MAX_INPUT_SIZE, seed));
    set_global_checksum(t.image.data(), t.image.size());
    return t;
}

block_edit edit_of(const planted& p, bytes data) {
    block_edit e{};
    e.offset = p.offset;
    e.data = std::move(data);
    return e;
}

// The block at an offset, decoded as decompression mode does.
bytes decoded_at(const bytes& image, size_t offset) {
    const block_extent e = read_block_extent(image.data(), image.size(), offset);
    return expand_block(bytes(image.begin() + offset, image.begin() + offset + e.stored_length));
}

rebuild_result rebuild(const bytes& image, const std::vector<block_edit>& edits,
                       rebuild_options options = {}) {
    return rebuild_image(image.data(), image.size(), edits, options);
}

TEST(rebuild, unchanged_edits_give_the_image_byte_for_byte) {
    const test_image t = cartridge_image(300, 1);
    std::vector<block_edit> edits;
    for (const planted& p : t.blocks) {
        block_edit e = edit_of(p, p.data);
        e.size = static_cast<uint32_t>(p.data.size());
        e.stored_length = p.stored_length;
        e.code = p.code;
        edits.push_back(e);
    }
    std::reverse(edits.begin(), edits.end());  // any order
    const rebuild_result r = rebuild(t.image, edits);
    ASSERT_TRUE(r.failures.empty()) << r.failures[0].reason;
    EXPECT_TRUE(r.image == t.image);
    EXPECT_EQ(r.checksum, checksum_state::updated);
    ASSERT_EQ(r.blocks.size(), t.blocks.size());
    for (size_t i = 0; i < r.blocks.size(); ++i) {
        EXPECT_EQ(r.blocks[i].offset, t.blocks[i].offset);
        EXPECT_EQ(r.blocks[i].edit, t.blocks.size() - 1 - i);
        EXPECT_EQ(r.blocks[i].fate, block_fate::unchanged);
        EXPECT_EQ(r.blocks[i].new_stored_length, t.blocks[i].stored_length);
    }
}

TEST(rebuild, changed_blocks_read_back_in_place) {
    test_image t = cartridge_image(120, 2);
    // A longer run than the planted one: its exact block is longer, its smallest block not (the
    // smallest takes matches of 274 bytes, the exact block of 96).
    const bytes runs(4000, 0x22);
    const bytes longer_runs(4200, 0x22);
    const uint32_t before = static_cast<uint32_t>(t.image.size());
    t.plant(runs);
    set_global_checksum(t.image.data(), t.image.size());
    bytes smallest_block(DATA_SIZE);
    ASSERT_GT(make_block(longer_runs).size(), make_block(runs).size());
    ASSERT_LE(compress_smallest(longer_runs.data(), smallest_block.data(), longer_runs.size()),
              make_block(runs).size());

    std::vector<block_edit> edits;
    for (size_t i = 0; i + 1 < t.blocks.size(); i += 2) {
        const planted& p = t.blocks[i];
        bytes d = p.data;
        switch (i % 3) {
            case 0:  // shorter
                d.resize(d.size() / 2);
                break;
            case 1:  // another value throughout
                d = bytes(d.size(), 0x41);
                break;
            case 2:  // one byte less at the end
                d.pop_back();
                break;
        }
        edits.push_back(edit_of(p, d));
    }
    edits.push_back(edit_of(t.blocks.back(), longer_runs));
    const rebuild_result r = rebuild(t.image, edits);
    ASSERT_TRUE(r.failures.empty()) << r.failures[0].reason;
    ASSERT_EQ(r.image.size(), t.image.size());
    EXPECT_TRUE(global_checksum_valid(r.image.data(), r.image.size()));
    ASSERT_EQ(r.blocks.size(), edits.size());
    bytes expected = t.image;  // the new blocks written over it
    for (const rebuilt_block& b : r.blocks) {
        const block_edit& e = edits[b.edit];
        SCOPED_TRACE(b.offset);
        EXPECT_EQ(decoded_at(r.image, b.offset), e.data);
        EXPECT_LE(b.new_stored_length, b.old_stored_length);
        EXPECT_EQ(b.new_offset, b.offset);
        EXPECT_EQ(b.size, e.data.size());
        if (b.offset == before) {
            EXPECT_EQ(b.fate, block_fate::smallest);
            EXPECT_TRUE(b.smallest);
        } else {
            EXPECT_EQ(b.fate, block_fate::exact);
            const bytes block = make_block(e.data);
            EXPECT_EQ(bytes(r.image.begin() + b.offset, r.image.begin() + b.offset + block.size()),
                      block);
        }
        std::copy(r.image.begin() + b.offset, r.image.begin() + b.offset + b.new_stored_length,
                  expected.begin() + b.offset);
    }
    set_global_checksum(expected.data(), expected.size());
    EXPECT_TRUE(r.image == expected);  // nothing else changed

    // With exact blocks only, the one that needs the smallest block fails, and the others are
    // not written either.
    rebuild_options exact;
    exact.exact_only = true;
    const rebuild_result x = rebuild(t.image, edits, exact);
    ASSERT_EQ(x.failures.size(), 1u);
    EXPECT_EQ(x.failures[0].kind, failure_kind::fit);
    EXPECT_EQ(x.failures[0].offset, before);
    EXPECT_TRUE(x.image.empty());
    EXPECT_TRUE(x.blocks.empty());
}

// The old block's stored length is room enough for a block exactly as long: the exact block, or
// the smallest where only that fits. The slots are blocks of runs of another value, as long as the
// new data's exact or smallest block.
TEST(rebuild, a_block_exactly_as_long_as_the_old_one_fits) {
    const bytes runs(4200, 0x22);
    const bytes other_runs(4200, 0x23);
    bytes smallest(DATA_SIZE);
    smallest.resize(compress_smallest(other_runs.data(), smallest.data(), other_runs.size()));
    struct slot_case {
        const char* name;
        bytes slot;
        block_fate fate;
    };
    const slot_case cases[] = {
        {"the exact block's length", make_block(other_runs), block_fate::exact},
        {"the smallest block's length", smallest, block_fate::smallest},
    };
    ASSERT_GT(make_block(runs).size(), smallest.size());
    for (const slot_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes image = random_bytes(0x40, 13);
        image.insert(image.end(), c.slot.begin(), c.slot.end());
        image.push_back(0x55);
        const rebuild_result r = rebuild(image, {edit_of({0x40, other_runs, 0, 0}, runs)});
        ASSERT_TRUE(r.failures.empty()) << r.failures[0].reason;
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.blocks[0].fate, c.fate);
        EXPECT_EQ(r.blocks[0].new_stored_length, c.slot.size());
        EXPECT_EQ(decoded_at(r.image, 0x40), runs);
    }
}

TEST(rebuild, same_image_on_any_number_of_threads) {
    const test_image t = cartridge_image(200, 4);
    std::vector<block_edit> edits;
    for (const planted& p : t.blocks) {
        bytes d = p.data;
        d.resize(d.size() * 3 / 4);
        edits.push_back(edit_of(p, d));
    }
    rebuild_options one, four;
    one.threads = 1;
    four.threads = 4;
    const rebuild_result a = rebuild(t.image, edits, one);
    const rebuild_result b = rebuild(t.image, edits, four);
    ASSERT_TRUE(a.failures.empty());
    EXPECT_TRUE(a.image == b.image);
    ASSERT_EQ(a.blocks.size(), b.blocks.size());
    for (size_t i = 0; i < a.blocks.size(); ++i) {
        EXPECT_EQ(a.blocks[i].new_stored_length, b.blocks[i].new_stored_length);
        EXPECT_EQ(a.blocks[i].fate, b.blocks[i].fate);
    }
}

// Each failure, alone among good edits: nothing is built, and the failure names the edit.
TEST(rebuild, every_failure_is_listed_and_nothing_is_built) {
    test_image t = cartridge_image(20, 5);
    // A block across the cartridge header: planted over the header's first bytes.
    const bytes over = make_block(english_text(100, 6));
    std::copy(over.begin(), over.end(), t.image.begin() + 0xf0);
    set_header_checksum(t.image);
    ASSERT_TRUE(header_valid(t.image.data(), t.image.size()));
    const planted& small = t.blocks[3];
    const planted& next = t.blocks[4];

    struct failure_case {
        std::string name;
        std::vector<block_edit> edits;
        std::vector<std::pair<size_t, failure_kind>> failures;
        std::string reason;  // a part of the first failure's reason
    };
    block_edit with_size = edit_of(small, small.data);
    with_size.size = static_cast<uint32_t>(small.data.size() + 1);
    block_edit with_length = edit_of(small, small.data);
    with_length.stored_length = small.stored_length - 1;
    block_edit with_code = edit_of(small, small.data);
    with_code.code = static_cast<uint8_t>(small.code + 1);
    // An offset inside the block where another whole block can be read.
    block_edit inside = edit_of(small, small.data);
    for (inside.offset = small.offset + 1;
         !read_block_extent(t.image.data(), t.image.size(), inside.offset).whole;) {
        ++inside.offset;
    }
    ASSERT_LT(inside.offset, small.offset + small.stored_length);
    inside.data = decoded_at(t.image, inside.offset);
    const bytes grown = random_alphabet(small.data.size() * 3, 200, 7);
    const std::string old_length = "0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%x", small.stored_length);
        return std::string(text);
    }();
    const std::vector<failure_case> cases = {
        {"does not fit",
         {edit_of(small, grown)},
         {{small.offset, failure_kind::fit}},
         "the old block has " + old_length + " bytes, the exact block"},
        {"too long",
         {edit_of(small, bytes(MAX_INPUT_SIZE + 1, 1))},
         {{small.offset, failure_kind::manifest}},
         "more than 61440"},
        {"every byte value",
         {edit_of(small, every_byte_value())},
         {{small.offset, failure_kind::manifest}},
         "all 256 byte values"},
        {"past the image", {edit_of(small, small.data)}, {}, "past the image"},
        {"no whole block", {edit_of(t.blocks.back(), small.data)}, {}, "no whole block"},
        {"size", {with_size}, {{small.offset, failure_kind::manifest}}, "size "},
        {"stored length", {with_length}, {{small.offset, failure_kind::manifest}}, "stored length"},
        {"code", {with_code}, {{small.offset, failure_kind::manifest}}, "control code"},
        {"overlap",
         {edit_of(small, small.data), inside},
         {{small.offset, failure_kind::manifest}, {inside.offset, failure_kind::manifest}},
         "overlaps the block at"},
        {"same offset twice",
         {edit_of(small, small.data), edit_of(small, small.data)},
         {{small.offset, failure_kind::manifest}, {small.offset, failure_kind::manifest}},
         "overlaps the block at"},
        {"cartridge header",
         {edit_of(small, small.data)},
         {{0xf0, failure_kind::header}},
         "cartridge header"},
    };
    for (failure_case c : cases) {
        SCOPED_TRACE(c.name);
        bytes image = t.image;
        if (c.name == "past the image") {
            c.edits[0].offset = image.size();
            c.failures = {{image.size(), failure_kind::image}};
        } else if (c.name == "no whole block") {
            image.resize(image.size() - 1);  // the last block's end cut off
            c.failures = {{t.blocks.back().offset, failure_kind::manifest}};
        } else if (c.name == "cartridge header") {
            c.edits[0].offset = 0xf0;
            c.edits[0].data = english_text(100, 6);
        }
        // Good edits around it, and one that fails no check but is not built either.
        std::vector<block_edit> edits = c.edits;
        edits.push_back(edit_of(next, bytes(next.data.begin(), next.data.begin() + 10)));
        const rebuild_result r = rebuild(image, edits);
        ASSERT_EQ(r.failures.size(), c.failures.size());
        for (size_t i = 0; i < c.failures.size(); ++i) {
            EXPECT_EQ(r.failures[i].offset, c.failures[i].first);
            EXPECT_EQ(r.failures[i].kind, c.failures[i].second);
        }
        EXPECT_NE(r.failures[0].reason.find(c.reason), std::string::npos) << r.failures[0].reason;
        EXPECT_TRUE(r.image.empty());
        EXPECT_TRUE(r.blocks.empty());
    }
}

TEST(rebuild, failures_are_all_listed_in_offset_order) {
    const test_image t = cartridge_image(20, 8);
    std::vector<block_edit> edits = {
        edit_of(t.blocks[9], random_alphabet(5000, 200, 9)),  // does not fit
        edit_of(t.blocks[2], every_byte_value()),             // no control code
        edit_of(t.blocks[5], t.blocks[5].data),               // good
        edit_of(t.blocks[7], bytes(MAX_INPUT_SIZE + 1, 0)),   // too long
    };
    const rebuild_result r = rebuild(t.image, edits);
    ASSERT_EQ(r.failures.size(), 3u);
    EXPECT_EQ(r.failures[0].edit, 1u);
    EXPECT_EQ(r.failures[1].edit, 3u);
    EXPECT_EQ(r.failures[2].edit, 0u);
    EXPECT_EQ(r.failures[2].kind, failure_kind::fit);
}

TEST(rebuild, cartridge_checksum) {
    const test_image t = cartridge_image(10, 10);
    const planted& p = t.blocks[4];
    const std::vector<block_edit> edits = {edit_of(p, bytes(p.data.begin(), p.data.begin() + 8))};
    struct checksum_case {
        std::string name;
        void (*change)(bytes&);
        checksum_state state;
    };
    const checksum_case cases[] = {
        {"right", [](bytes&) {}, checksum_state::updated},
        {"wrong", [](bytes& b) { b[0x14f] ^= 1; }, checksum_state::kept_wrong},
        {"no header", [](bytes& b) { b[0x14d] ^= 1; }, checksum_state::no_header},
    };
    for (const checksum_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes image = t.image;
        c.change(image);
        const rebuild_result r = rebuild(image, edits);
        ASSERT_TRUE(r.failures.empty());
        EXPECT_EQ(r.checksum, c.state);
        EXPECT_EQ(global_checksum_valid(r.image.data(), r.image.size()),
                  c.state == checksum_state::updated);
        if (c.state != checksum_state::updated) {
            EXPECT_EQ(r.image[0x14e], image[0x14e]);
            EXPECT_EQ(r.image[0x14f], image[0x14f]);
        }
    }
    // Without a valid header, a block may lie across 0x100..0x14f.
    bytes image(0x400, 0);
    const bytes data = english_text(300, 11);
    const bytes block = make_block(data);
    std::copy(block.begin(), block.end(), image.begin() + 0xf0);
    ASSERT_FALSE(header_valid(image.data(), image.size()));
    const rebuild_result r =
        rebuild(image, {edit_of({0xf0, data, 0, 0}, bytes(data.begin(), data.begin() + 50))});
    ASSERT_TRUE(r.failures.empty());
    EXPECT_EQ(r.checksum, checksum_state::no_header);
    EXPECT_EQ(decoded_at(r.image, 0xf0), bytes(data.begin(), data.begin() + 50));
}

TEST(rebuild, no_edits_and_empty_image) {
    const test_image t = cartridge_image(5, 12);
    const rebuild_result r = rebuild(t.image, {});
    EXPECT_TRUE(r.failures.empty());
    EXPECT_TRUE(r.image == t.image);
    const rebuild_result empty = rebuild_image(nullptr, 0, {}, {});
    EXPECT_TRUE(empty.failures.empty());
    EXPECT_TRUE(empty.image.empty());
    EXPECT_EQ(empty.checksum, checksum_state::no_header);
}

}  // namespace

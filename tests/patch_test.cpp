// The patch writers, checked by applying their patches with small appliers written from the
// formats' descriptions, and the cartridge checksums.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "cartridge.h"
#include "patch.h"
#include "patch_apply.h"
#include "test_data.h"

using namespace vorlane;

namespace {

// ---- Cases ----

struct patch_case {
    std::string name;
    bytes source;
    bytes target;
};

bytes edited(bytes b, uint32_t seed, size_t edits) {
    uint32_t x = seed;
    for (size_t i = 0; i < edits && !b.empty(); ++i) {
        x = x * 1103515245u + 12345u;
        const size_t at = (x >> 4) % b.size();
        const size_t length = 1 + (x >> 24) % 300;
        for (size_t k = at; k < b.size() && k < at + length; ++k) {
            b[k] = static_cast<uint8_t>(b[k] + 1 + (k * 7 + x) % 5 * ((x >> 8) & 1));
        }
    }
    return b;
}

std::vector<patch_case> patch_cases() {
    std::vector<patch_case> cases;
    const bytes base = random_bytes(70000, 1);
    cases.push_back({"no change", base, base});
    cases.push_back({"empty to empty", {}, {}});
    cases.push_back({"random edits", base, edited(base, 2, 40)});
    cases.push_back({"every other byte", base, edited(base, 3, 2000)});
    bytes longer = base;
    longer.resize(200000, 0xff);  // a long run: RLE and target copies
    longer[150000] = 1;
    cases.push_back({"growth", base, longer});
    cases.push_back({"growth from nothing", {}, random_bytes(100, 4)});
    cases.push_back({"shrink", base, bytes(base.begin(), base.begin() + 1000)});
    bytes all_new = base;
    for (auto& b : all_new) {
        b ^= 0x5a;
    }
    cases.push_back({"everything changed, records over 0xffff bytes", base, all_new});
    // Around the offset whose bytes spell "EOF": a change there, a run there, a record that reaches
    // it from before, and a record split by the size limit that would begin there.
    const bytes big = random_bytes(0x460000, 5);
    for (size_t at : {size_t{0x454f46}, size_t{0x454f45}, size_t{0x454f40}}) {
        bytes t = big;
        for (size_t k = at; k < 0x454f46 + 3; ++k) {
            t[k] ^= 0xff;
        }
        cases.push_back({"change from " + std::to_string(at), big, t});
    }
    bytes run_at_eof = big;
    std::memset(run_at_eof.data() + 0x454f46, 0x33, 100);
    cases.push_back({"a run at 0x454f46", big, run_at_eof});
    bytes split = big;
    for (size_t k = 0x454f46 - 0xffff; k < 0x454f46 + 10; ++k) {
        split[k] ^= 0x80;
    }
    cases.push_back({"record split at 0x454f46", big, split});
    bytes full = random_bytes(0x1000000, 6);
    bytes full_target = full;
    full_target[0xffffff] ^= 1;
    cases.push_back({"the last byte of 16 MiB", full, full_target});
    return cases;
}

TEST(patch, bps_and_ips_give_the_target) {
    for (const patch_case& c : patch_cases()) {
        SCOPED_TRACE(c.name);
        const bytes bps =
            make_bps(c.source.data(), c.source.size(), c.target.data(), c.target.size());
        EXPECT_EQ(apply_bps(c.source, bps), c.target);
        bytes ips;
        ASSERT_TRUE(
            make_ips(c.source.data(), c.source.size(), c.target.data(), c.target.size(), ips));
        // A record at "EOF" would end the applier early and leave bytes after the end.
        EXPECT_EQ(apply_ips(c.source, ips), c.target);
    }
}

TEST(patch, small_for_few_changes) {
    const bytes base = random_bytes(0x400000, 7);
    bytes target = base;
    target[0x1000] ^= 1;
    target[0x200000] ^= 1;
    const bytes bps = make_bps(base.data(), base.size(), target.data(), target.size());
    EXPECT_LE(bps.size(), 40u);
    bytes ips;
    ASSERT_TRUE(make_ips(base.data(), base.size(), target.data(), target.size(), ips));
    EXPECT_EQ(ips.size(), 5u + 2 * 6 + 3);
    ASSERT_TRUE(make_ips(base.data(), base.size(), base.data(), base.size(), ips));
    EXPECT_EQ(ips, from_text("PATCHEOF"));
}

TEST(patch, bps_footer_holds_the_three_crcs) {
    const bytes source = from_text("a source image");
    const bytes target = from_text("a target image, longer");
    const bytes bps = make_bps(source.data(), source.size(), target.data(), target.size());
    ASSERT_GE(bps.size(), 12u);
    const size_t footer = bps.size() - 12;
    EXPECT_EQ(le32_at(bps, footer), crc_of(source, source.size()));
    EXPECT_EQ(le32_at(bps, footer + 4), crc_of(target, target.size()));
    EXPECT_EQ(le32_at(bps, footer + 8), crc_of(bps, footer + 8));
    EXPECT_EQ(crc32_of(target.data(), target.size()), crc_of(target, target.size()));
}

TEST(patch, ips_shrink_writes_the_truncation_size) {
    const bytes source = random_bytes(0x20000, 8);
    bytes ips;
    ASSERT_TRUE(make_ips(source.data(), source.size(), source.data(), 0x12345, ips));
    EXPECT_EQ(ips, from_hex("50 41 54 43 48 45 4f 46 01 23 45"));
}

TEST(patch, ips_refuses_images_over_16_mib) {
    const bytes big(0x1000001, 0);
    bytes ips = from_text("left over");
    EXPECT_FALSE(make_ips(big.data(), big.size(), big.data(), 0x1000000, ips));
    EXPECT_TRUE(ips.empty());
    EXPECT_FALSE(make_ips(big.data(), 0x1000000, big.data(), big.size(), ips));
    EXPECT_TRUE(make_ips(big.data(), 0x1000000, big.data(), 0x1000000, ips));
}
}  // namespace

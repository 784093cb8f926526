// The C API's read-back check seen to refuse: this test links a build of the library in which
// every block is corrupted between compression and the check (lib/block_fault.h). Every call that
// makes a block returns VORLANE_GBC_VERIFY_ERROR, hands over no length and writes nothing; a
// whole-image build fails on every changed block, moved or not, and leaves its output alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_data.h"
#include "vorlane_gbc.h"

namespace {

constexpr uint8_t UNTOUCHED = 0xA5;

const bytes INPUTS[] = {{}, from_text("A"), from_text("abcdabcdabcdabcd"), bytes(300, 0)};

TEST(ApiVerify, CompressHandsOverNothing) {
    const std::unique_ptr<vorlane_gbc_compressor, void (*)(vorlane_gbc_compressor*)> compressor(
        vorlane_gbc_compressor_create(), vorlane_gbc_compressor_destroy);
    ASSERT_NE(compressor, nullptr);
    for (const bytes& input : INPUTS) {
        for (const unsigned flags : {VORLANE_GBC_EXACT, VORLANE_GBC_SMALLEST}) {
            for (const bool with : {false, true}) {
                const std::string name = to_hex(input) + (flags ? " smallest" : " exact") +
                                         (with ? " with a compressor" : "");
                bytes out(vorlane_gbc_compress_bound(input.size()), UNTOUCHED);
                size_t length = 99;
                const vorlane_gbc_status s =
                    with ? vorlane_gbc_compress_with(compressor.get(), input.data(), input.size(),
                                                     out.data(), out.size(), flags, &length)
                         : vorlane_gbc_compress(input.data(), input.size(), out.data(), out.size(),
                                                flags, &length);
                EXPECT_EQ(s, VORLANE_GBC_VERIFY_ERROR) << name;
                EXPECT_STREQ(vorlane_gbc_status_name(s), "Verify error");
                EXPECT_EQ(length, 0u) << name;
                EXPECT_EQ(out, bytes(out.size(), UNTOUCHED)) << name;
            }
        }
    }
}

TEST(ApiVerify, ReplaceLeavesTheImageAlone) {
    // A literal block of 40 bytes at 0x10: every input above fits in it.
    bytes block = from_hex("28 00 ff");
    const bytes letters = english_text(40, 1);
    block.insert(block.end(), letters.begin(), letters.end());
    bytes image = random_bytes(0x100, 2);
    std::copy(block.begin(), block.end(), image.begin() + 0x10);
    for (const bytes& input : INPUTS) {
        for (const unsigned flags : {VORLANE_GBC_EXACT, VORLANE_GBC_SMALLEST}) {
            bytes edited = image;
            size_t length = 99, replaced = 99;
            EXPECT_EQ(vorlane_gbc_replace(edited.data(), edited.size(), 0x10, input.data(),
                                          input.size(), flags, &length, &replaced),
                      VORLANE_GBC_VERIFY_ERROR)
                << to_hex(input);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(replaced, 0u);
            EXPECT_EQ(edited, image) << to_hex(input);
        }
    }
}

TEST(ApiVerify, RebuildBuildsNothing) {
    // The literal block of 40 bytes at 0x10, its address held at 0x04 (bank 0), free space after.
    bytes image(0x400, 0xee);
    bytes block = from_hex("28 00 ff");
    const bytes letters = english_text(40, 1);
    block.insert(block.end(), letters.begin(), letters.end());
    std::copy(block.begin(), block.end(), image.begin() + 0x10);
    image[0x04] = 0x10;
    image[0x05] = 0x00;
    const vorlane_gbc_pointer site{0x04, VORLANE_GBC_POINTER_LE16};
    const vorlane_gbc_edit_pointers pointers{&site, 1};
    const vorlane_gbc_free_range free{0x200, 0x3ff};
    const bytes grown = random_bytes(300, 3);  // fits its old place in neither way: it moves
    for (const bytes& data : {from_text("short"), grown}) {
        for (const unsigned flags : {0u, unsigned{VORLANE_GBC_EXACT_ONLY}}) {
            const vorlane_gbc_edit edit{0x10, data.data(), data.size()};
            bytes out(image.size(), UNTOUCHED);
            vorlane_gbc_edit_result result{};
            EXPECT_EQ(
                vorlane_gbc_rebuild_moving(image.data(), image.size(), &edit, 1, &pointers, &free,
                                           1, flags, 1, out.data(), out.size(), &result, nullptr),
                VORLANE_GBC_VERIFY_ERROR)
                << data.size();
            EXPECT_EQ(result.status, VORLANE_GBC_VERIFY_ERROR);
            EXPECT_STREQ(result.reason, "the new block does not read back as its data");
            EXPECT_EQ(out, bytes(out.size(), UNTOUCHED));
            if (data.size() < letters.size()) {
                EXPECT_EQ(vorlane_gbc_rebuild(image.data(), image.size(), &edit, 1, flags, 1,
                                              out.data(), out.size(), nullptr, nullptr),
                          VORLANE_GBC_VERIFY_ERROR);
                EXPECT_EQ(out, bytes(out.size(), UNTOUCHED));
            }
        }
    }
    // Data that is the old block's makes no block: the build goes through.
    const vorlane_gbc_edit same{0x10, letters.data(), letters.size()};
    bytes out(image.size(), UNTOUCHED);
    EXPECT_EQ(vorlane_gbc_rebuild(image.data(), image.size(), &same, 1, 0, 1, out.data(),
                                  out.size(), nullptr, nullptr),
              VORLANE_GBC_OK);
    EXPECT_EQ(out, image);
}

}  // namespace

// The cartridge header's checksums.
#include <gtest/gtest.h>

#include "cartridge.h"
#include "test_data.h"

using namespace vorlane;

namespace {

// An image with a right header checksum (computed here the long way: 0 - sum - count).
bytes with_header(size_t size, uint32_t seed) {
    bytes image = random_bytes(size, seed);
    unsigned sum = 0;
    for (size_t i = 0x134; i <= 0x14c; ++i) {
        sum += image[i] + 1u;
    }
    image[0x14d] = static_cast<uint8_t>(0u - sum);
    return image;
}

TEST(cartridge, header_checksum) {
    bytes image = with_header(0x8000, 1);
    EXPECT_TRUE(header_valid(image.data(), image.size()));
    EXPECT_TRUE(header_valid(image.data(), 0x150));
    EXPECT_FALSE(header_valid(image.data(), 0x14f));
    image[0x140] ^= 1;
    EXPECT_FALSE(header_valid(image.data(), image.size()));
    image[0x140] ^= 1;
    image[0x133] ^= 1;  // outside the checked bytes
    EXPECT_TRUE(header_valid(image.data(), image.size()));
}

TEST(cartridge, global_checksum) {
    bytes image(0x200, 0);
    image[0x14e] = 0xaa;  // not counted
    image[0x14f] = 0xbb;
    image[0x000] = 0xff;
    image[0x1ff] = 0x03;
    EXPECT_EQ(global_checksum(image.data(), image.size()), 0x102);
    EXPECT_FALSE(global_checksum_valid(image.data(), image.size()));
    set_global_checksum(image.data(), image.size());
    EXPECT_EQ(image[0x14e], 0x01);  // high byte first
    EXPECT_EQ(image[0x14f], 0x02);
    EXPECT_TRUE(global_checksum_valid(image.data(), image.size()));

    bytes full(0x400000, 0xff);  // the sum wraps at 16 bits
    set_global_checksum(full.data(), full.size());
    EXPECT_EQ(global_checksum(full.data(), full.size()),
              static_cast<uint16_t>((0x400000u - 2) * 0xff));
    EXPECT_TRUE(global_checksum_valid(full.data(), full.size()));

    bytes short_image(0x14f, 0);
    set_global_checksum(short_image.data(), short_image.size());
    EXPECT_EQ(short_image, bytes(0x14f, 0));
    EXPECT_FALSE(global_checksum_valid(short_image.data(), short_image.size()));
}

TEST(cartridge, crc32) {
    const bytes check = from_text("123456789");
    EXPECT_EQ(crc32_of(check.data(), check.size()), 0xcbf43926u);
    EXPECT_EQ(crc32_of(nullptr, 0), 0u);
}

}  // namespace

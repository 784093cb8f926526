// Tiles and pictures: known pixels of known tiles, where each tile goes in every layout, and the
// conversions inverse on every tile count, width, depth and layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_data.h"
#include "tiles.h"

using namespace vorlane;

namespace {

// The pixels of a picture as text rows of digits, for known cases.
std::vector<std::string> pixel_rows(const bytes& pixels, const picture_size& size) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < size.height; ++y) {
        std::string row;
        for (uint32_t x = 0; x < size.width; ++x) {
            row += static_cast<char>('0' + pixels[size_t{y} * size.width + x]);
        }
        rows.push_back(row);
    }
    return rows;
}

bytes to_pixels(const bytes& tiles, const tile_layout& layout, picture_size& size) {
    const size_t count = tiles.size() / tile_bytes(layout.bpp);
    EXPECT_TRUE(picture_for(count, layout, size));
    bytes pixels(size_t{size.width} * size.height, 0xee);
    tiles_to_pixels(tiles.data(), count, layout, size, pixels.data());
    return pixels;
}

// ---- Known pixels ----

TEST(Tiles, Known2bppTileGivesItsPixels) {
    // Each row pair: the first byte's bits are bit 0 of the indices, the second byte's bit 1,
    // the most significant bit the leftmost pixel.
    const bytes tile = from_hex(
        "ff 00  00 ff  ff ff  00 00  "  // all 1, all 2, all 3, all 0
        "80 01  0f 33  55 aa  3c 7e");  // 1 at the left and 2 at the right; mixed rows
    picture_size size{};
    const bytes pixels = to_pixels(tile, tile_layout{2, 1, false}, size);
    EXPECT_EQ(size.width, 8u);
    EXPECT_EQ(size.height, 8u);
    EXPECT_EQ(pixel_rows(pixels, size), (std::vector<std::string>{
                                            "11111111",
                                            "22222222",
                                            "33333333",
                                            "00000000",
                                            "10000002",
                                            "00221133",
                                            "21212121",
                                            "02333320",
                                        }));
}

TEST(Tiles, Known1bppTileGivesItsPixels) {
    const bytes tile = from_hex("80 01 ff 00 aa 55 0f f0");
    picture_size size{};
    const bytes pixels = to_pixels(tile, tile_layout{1, 1, false}, size);
    EXPECT_EQ(pixel_rows(pixels, size), (std::vector<std::string>{
                                            "10000000",
                                            "00000001",
                                            "11111111",
                                            "00000000",
                                            "10101010",
                                            "01010101",
                                            "00001111",
                                            "11110000",
                                        }));
}

// ---- Where each tile goes ----

struct layout_case {
    tile_layout layout;
    size_t tiles;
    uint32_t width, height;          // the picture, in pixels
    std::vector<std::string> cells;  // tile number of each 8x8 cell, '.' for padding
};

TEST(Tiles, EachTileGoesToItsCellAndTheRestIsIndexZero) {
    const std::vector<layout_case> cases = {
        {{2, 16, false}, 3, 128, 8, {"012............."}},
        {{2, 3, false}, 7, 24, 24, {"012", "345", "6.."}},
        {{2, 3, false}, 6, 24, 16, {"012", "345"}},
        {{1, 1, false}, 3, 8, 24, {"0", "1", "2"}},
        {{2, 3, true}, 7, 24, 32, {"024", "135", "6..", "..."}},
        {{1, 2, true}, 8, 16, 32, {"02", "13", "46", "57"}},
        {{2, 4, true}, 1, 32, 16, {"0...", "...."}},
        {{2, 2, false}, 0, 16, 8, {".."}},
        {{2, 2, true}, 0, 16, 16, {"..", ".."}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.layout.width) + (c.layout.tall ? " tall" : "") +
                     ", " + std::to_string(c.tiles) + " tiles");
        const size_t per_tile = tile_bytes(c.layout.bpp);
        const uint8_t top = static_cast<uint8_t>((1u << c.layout.bpp) - 1);
        // One tile at a time all of the highest index, the others index 0: the cell it lands in.
        for (size_t lit = 0; lit < c.tiles; ++lit) {
            bytes tiles(c.tiles * per_tile, 0);
            std::fill(tiles.begin() + static_cast<long>(lit * per_tile),
                      tiles.begin() + static_cast<long>((lit + 1) * per_tile), 0xff);
            picture_size size{};
            const bytes pixels = to_pixels(tiles, c.layout, size);
            ASSERT_EQ(size.width, c.width);
            ASSERT_EQ(size.height, c.height);
            for (uint32_t y = 0; y < size.height; ++y) {
                for (uint32_t x = 0; x < size.width; ++x) {
                    const char cell = c.cells[y / 8][x / 8];
                    const bool here = cell != '.' && static_cast<size_t>(cell - '0') == lit;
                    ASSERT_EQ(pixels[size_t{y} * size.width + x], here ? top : 0)
                        << "tile " << lit << " pixel " << x << "," << y;
                }
            }
        }
        // tile_at names the same cells; padding cells get numbers past the last tile.
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                const char cell = c.cells[y / 8][x / 8];
                const size_t at = tile_at(x, y, c.width, c.layout);
                if (cell == '.') {
                    EXPECT_GE(at, c.tiles);
                } else {
                    EXPECT_EQ(at, static_cast<size_t>(cell - '0'));
                }
            }
        }
        EXPECT_EQ(picture_capacity(picture_size{c.width, c.height}),
                  c.cells.size() * c.cells[0].size());
    }
}

TEST(Tiles, PictureSizeLimits) {
    picture_size size{};
    EXPECT_FALSE(picture_for(1, tile_layout{2, 0, false}, size));
    EXPECT_FALSE(picture_for(1, tile_layout{2, MAX_TILE_WIDTH + 1, false}, size));
    ASSERT_TRUE(picture_for(1, tile_layout{2, MAX_TILE_WIDTH, false}, size));
    EXPECT_EQ(size.width, MAX_TILE_WIDTH * 8);
    // A PNG is at most 2^31 - 1 pixels high: 268435455 rows of 8, or 134217727 rows of 16.
    ASSERT_TRUE(picture_for(268435455, tile_layout{1, 1, false}, size));
    EXPECT_EQ(size.height, 2147483640u);
    EXPECT_FALSE(picture_for(268435456, tile_layout{1, 1, false}, size));
    ASSERT_TRUE(picture_for(2 * size_t{134217727}, tile_layout{1, 1, true}, size));
    EXPECT_EQ(size.height, 2147483632u);
    EXPECT_FALSE(picture_for(2 * size_t{134217727} + 1, tile_layout{1, 1, true}, size));
}

// ---- Inverse on every count, width, depth and layout ----

TEST(Tiles, TilesToPixelsAndBackAreInverse) {
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 70; ++n) {
        counts.push_back(n);
    }
    counts.insert(counts.end(), {127, 128, 129, 255, 256, 257, 1000, 3840});
    uint32_t seed = 1;
    for (const unsigned bpp : {1u, 2u}) {
        for (const bool tall : {false, true}) {
            for (const uint32_t width : {1u, 2u, 3u, 5u, 8u, 16u, 17u, 32u, 100u}) {
                const tile_layout layout{bpp, width, tall};
                const uint8_t top = static_cast<uint8_t>((1u << bpp) - 1);
                for (const size_t count : counts) {
                    SCOPED_TRACE(std::to_string(bpp) + "bpp, width " + std::to_string(width) +
                                 (tall ? " tall, " : ", ") + std::to_string(count) + " tiles");
                    // Tiles -> pixels -> tiles.
                    const bytes tiles = random_bytes(count * tile_bytes(bpp), ++seed);
                    picture_size size{};
                    ASSERT_TRUE(picture_for(count, layout, size));
                    ASSERT_EQ(size.width, width * 8);
                    ASSERT_EQ(size.height % row_height(layout), 0u);
                    // As many rows as the tiles need, at least one.
                    const size_t per_row = size_t{width} * (tall ? 2 : 1);
                    const size_t rows = count == 0 ? 1 : (count + per_row - 1) / per_row;
                    ASSERT_EQ(size.height, rows * row_height(layout));
                    ASSERT_EQ(picture_capacity(size), rows * per_row);
                    bytes pixels(size_t{size.width} * size.height, 0xee);
                    tiles_to_pixels(tiles.data(), count, layout, size, pixels.data());
                    for (uint32_t y = 0; y < size.height; ++y) {
                        for (uint32_t x = 0; x < size.width; ++x) {
                            const uint8_t p = pixels[size_t{y} * size.width + x];
                            ASSERT_LE(p, top);
                            if (tile_at(x, y, size.width, layout) >= count) {
                                ASSERT_EQ(p, 0) << "padding at " << x << "," << y;
                            }
                        }
                    }
                    bytes back(tiles.size(), 0xee);
                    pixels_to_tiles(pixels.data(), size, count, layout, back.data());
                    ASSERT_EQ(back, tiles);

                    // Pixels (padding at index 0) -> tiles -> pixels.
                    bytes picture = random_alphabet(pixels.size(), top + 1u, ++seed);
                    for (uint32_t y = 0; y < size.height; ++y) {
                        for (uint32_t x = 0; x < size.width; ++x) {
                            if (tile_at(x, y, size.width, layout) >= count) {
                                picture[size_t{y} * size.width + x] = 0;
                            }
                        }
                    }
                    bytes made(tiles.size(), 0);
                    pixels_to_tiles(picture.data(), size, count, layout, made.data());
                    bytes again(picture.size(), 0xee);
                    tiles_to_pixels(made.data(), count, layout, size, again.data());
                    ASSERT_EQ(again, picture);
                }
            }
        }
    }
}

TEST(Tiles, AWiderOrTallerPictureHoldsTheSameTilesInItsOwnWidth) {
    // Reading takes the picture's own width: 5 tiles written 2 across read back from a picture
    // 2 across, even when the layout asked for another width.
    const tile_layout written{2, 2, false};
    const bytes tiles = random_bytes(5 * 16, 99);
    picture_size size{};
    ASSERT_TRUE(picture_for(5, written, size));
    const picture_size taller{size.width, size.height + 16};
    bytes pixels(size_t{taller.width} * taller.height, 0xee);
    tiles_to_pixels(tiles.data(), 5, tile_layout{2, 7, false}, taller, pixels.data());
    bytes back(tiles.size(), 0);
    pixels_to_tiles(pixels.data(), taller, 5, tile_layout{2, 9, false}, back.data());
    EXPECT_EQ(back, tiles);
    EXPECT_EQ(picture_capacity(taller), 10u);
}

}  // namespace

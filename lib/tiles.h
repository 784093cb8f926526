// Game Boy tiles as pictures: 8x8 tiles in the planar format, laid out in rows of tiles, and back.
//
// A tile is 8 rows from the top. In 2bpp each row is two bytes: the first holds bit 0 and the
// second bit 1 of the colour index of the row's eight pixels, the most significant bit being the
// leftmost pixel (16 bytes a tile, indices 0..3). In 1bpp each row is one byte (8 bytes a tile,
// indices 0..1). A picture holds one colour index per pixel, row by row from the top.
//
// Every function works on caller-owned buffers: no files, no globals, nothing kept between calls.
#ifndef VORLANE_TILES_H
#define VORLANE_TILES_H

#include <cstddef>
#include <cstdint>

namespace vorlane {

constexpr uint32_t TILE_PIXELS = 8;        // a tile's width and height in pixels
constexpr uint32_t MAX_TILE_WIDTH = 4096;  // the most tiles to a row of a picture (32768 pixels)

struct tile_layout {
    unsigned bpp = 2;     // bits per pixel: 2 or 1
    uint32_t width = 16;  // tiles to a row of the picture: 1 to MAX_TILE_WIDTH
    bool tall = false;    // 8x16 pairs: a tile and the one after it below each other, as 8x16
                          // sprites are stored; rows of pairs are 16 pixels high
};

// Bytes of one tile: 8 rows of `bpp` bytes.
constexpr size_t tile_bytes(unsigned bpp) {
    return TILE_PIXELS * bpp;
}

// The height in pixels of one row of the layout: 8, or 16 for pairs.
constexpr uint32_t row_height(const tile_layout& layout) {
    return layout.tall ? 2 * TILE_PIXELS : TILE_PIXELS;
}

struct picture_size {
    uint32_t width;   // pixels: layout.width * 8
    uint32_t height;  // pixels: as many rows as the tiles need, at least one
};

// The picture that `tile_count` tiles fill in `layout`: every row as wide as the layout, the last
// row padded. False for a width outside 1..MAX_TILE_WIDTH, or a height that would not fit in 31
// bits (the most a PNG allows).
bool picture_for(size_t tile_count, const tile_layout& layout, picture_size& size);

// How many tiles a picture of `size` holds: its width and height in tiles multiplied (the width
// a multiple of 8, the height of the layout's row height). The width in tiles is the picture's
// own, whatever a layout's width says; pairs hold as many tiles as their rows of single tiles.
size_t picture_capacity(const picture_size& size);

// The number of the tile that pixel (x, y) of a picture `picture_width` pixels wide belongs to
// (picture_width a multiple of 8), whether or not that tile exists.
size_t tile_at(uint32_t x, uint32_t y, uint32_t picture_width, const tile_layout& layout);

// Tiles to pixels: `tiles` holds `tile_count` * tile_bytes(layout.bpp) bytes; `pixels` receives
// size.width * size.height colour indices for a picture of `size` that holds at least
// `tile_count` tiles (from picture_for, or wider and taller), its width in tiles being its own.
// Pixels that no tile covers get index 0.
void tiles_to_pixels(const uint8_t* tiles, size_t tile_count, const tile_layout& layout,
                     const picture_size& size, uint8_t* pixels);

// Pixels to tiles, the inverse: the first `tile_count` tiles of the picture (at most its capacity)
// into `tiles` (`tile_count` * tile_bytes(layout.bpp) bytes). Every index must be below
// 2^layout.bpp; higher bits are not kept. Pixels past the last tile are not read.
void pixels_to_tiles(const uint8_t* pixels, const picture_size& size, size_t tile_count,
                     const tile_layout& layout, uint8_t* tiles);

}  // namespace vorlane

#endif

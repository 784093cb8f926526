// Tiles as PNG pictures, through libspng: an indexed PNG written from tile bytes, and tile bytes
// read back from indexed, greyscale or (with few colours) truecolour PNGs.
//
// Each refusal comes with a detail line that says what was found and where. Without libspng (the
// Windows cross-build) png_support() is false and every function refuses with png_result::absent.
#ifndef VORLANE_PROGRAMS_PNG_H
#define VORLANE_PROGRAMS_PNG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tiles.h"

namespace vorlane::cli {

// The text chunk that records how many tiles a picture holds, so that the padding of its last
// row is not read back as tiles.
constexpr const char* TILE_COUNT_KEYWORD = "vorlane-tiles";

// Pictures are read and written up to this many pixels: 512 Ki tiles, 8 MiB of 2bpp tiles (a
// whole cartridge). A file's header can claim any size, and the pixels are held in memory, as
// samples of up to 8 bytes and as indices of one.
constexpr uint64_t MAX_PNG_PIXELS = uint64_t{1} << 25;

struct colour {
    uint8_t r, g, b;
};
using tile_palette = std::array<colour, 4>;

enum class png_result {
    ok,
    absent,  // built without libspng: "PNG support not built"
    png,     // not a PNG that libspng reads, or larger than MAX_PNG_PIXELS: "PNG error"
    tiles,   // a picture that is not tiles of the depth and layout: "Tile error"
};

// The refusal message of a result.
const char* png_result_message(png_result result);

// Whether this build reads and writes PNGs.
bool png_support();

// Grey from lightest (index 0) to darkest: 255, 170, 85, 0 for 2bpp; 255, 0 for 1bpp.
tile_palette grey_palette(unsigned bpp);

// A Game Boy Color palette file: 8 bytes, four little-endian colours of 15 bits, five each of red
// (the low bits), green and blue; the top bit is not used. Five bits become eight by repeating
// their top bits below them ((c << 3) | (c >> 2)), so 0 is 0 and 31 is 255. False (with the
// detail) for a file of another length.
bool palette_from_file(const std::vector<uint8_t>& file, tile_palette& palette,
                       std::string& detail);

// An indexed PNG of `tile_count` tiles (`tiles` holds tile_count * tile_bytes(layout.bpp) bytes)
// at the bit depth of the tiles, with the first 2^bpp colours of `palette` and the tile count in
// a text chunk. Refused (png_result::png) beyond MAX_PNG_PIXELS.
png_result write_tiles_png(const uint8_t* tiles, size_t tile_count, const tile_layout& layout,
                           const tile_palette& palette, std::vector<uint8_t>& png,
                           std::string& detail);

// The tiles of a PNG: its width in tiles is its own (layout.width is not used), the depth and
// layout (pairs or not) are the layout's. As many tiles as its text chunk records, or as it holds
// without one. Accepted: indexed pictures whose indices are below 2^bpp (the palette's colours do
// not matter); greyscale ones with at most 2^bpp levels; truecolour ones, with or without alpha,
// with at most 2^bpp colours. See png.cpp for how levels and colours become indices.
png_result read_tiles_png(const uint8_t* png, size_t png_size, const tile_layout& layout,
                          std::vector<uint8_t>& tiles, std::string& detail);

}  // namespace vorlane::cli

#endif

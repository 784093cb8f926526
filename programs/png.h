// Tiles as PNG pictures, through libspng: an indexed PNG written from tile bytes with a record of
// how it was made, and tile bytes read back from indexed, greyscale or truecolour PNGs by their
// colours.
//
// Each refusal comes with a detail line that says what was found and where. Without libspng (the
// Windows cross-build) png_support() is false and every function refuses with png_result::absent.
#ifndef VORLANE_PROGRAMS_PNG_H
#define VORLANE_PROGRAMS_PNG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tiles.h"

namespace vorlane::cli {

// The text chunk that records how a picture was made: its tile count, depth, layout, width and
// palette (record_text), so that it is read back as it was written and its padding is not read as
// tiles.
constexpr const char* TILE_RECORD_KEYWORD = "vorlane-tiles";

// Pictures are read and written up to this many pixels: 512 Ki tiles, 8 MiB of 2bpp tiles (a
// whole cartridge). Reading holds the tiles, not the pixels: a few rows at a time are decoded.
constexpr uint64_t MAX_PNG_PIXELS = uint64_t{1} << 25;

struct colour {
    uint8_t r, g, b;
    bool operator==(const colour& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const colour& o) const { return !(*this == o); }
};
// The colours of indices 0 to 3; a 1bpp picture uses the first two.
using tile_palette = std::array<colour, 4>;

enum class png_result {
    ok,
    absent,      // built without libspng: "PNG support not built"
    png,         // not a PNG that libspng reads (a wrong CRC in any chunk), or too large:
                 // "PNG error"
    tiles,       // a picture that is not tiles of the depth, layout and palette: "Tile error"
    parameters,  // an option or manifest key that contradicts the picture's record:
                 // "Parameters error"
    size,        // more tile bytes than the request's limit: "Input size error"
    palette,     // a palette with two equal colours, which could not be read back: "Palette error"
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

// False, with the detail, when two of the first 2^bpp colours are equal: a picture of them could
// not be read back by its colours.
bool palette_distinct(const tile_palette& palette, unsigned bpp, std::string& detail);

// A colour as text: "#rrggbb", lower case.
std::string colour_text(const colour& c);

// What the text chunk TILE_RECORD_KEYWORD records. Version 2, which this tool writes, is one line
// of fields in this order, one space between them:
//   version=2 tiles=48 bpp=2 tall=no width=16 palette=ffffff,aaaaaa,555555,000000
// (tall "yes" or "no"; width in tiles; the palette's 2^bpp colours as rrggbb). Version 1, of
// earlier pictures, is the tile count alone ("48"): the rest is not recorded.
struct picture_record {
    unsigned version = 2;
    size_t tiles = 0;
    tile_layout layout;
    tile_palette palette{};
};

std::string record_text(const picture_record& record);

// False, with the detail, for a text that is neither version's form, or of a later version.
bool parse_record(const std::string& text, picture_record& record, std::string& detail);

// An indexed PNG of `tile_count` tiles (`tiles` holds tile_count * tile_bytes(layout.bpp) bytes)
// at the bit depth of the tiles, with the first 2^bpp colours of `palette` and its record (above)
// in a text chunk. Refused beyond MAX_PNG_PIXELS (png_result::png), and for a palette whose
// colours are not distinct (png_result::palette).
png_result write_tiles_png(const uint8_t* tiles, size_t tile_count, const tile_layout& layout,
                           const tile_palette& palette, std::vector<uint8_t>& png,
                           std::string& detail);

// What a run says about a picture it reads. What it leaves unset comes from the picture's record,
// else the defaults (2bpp, single tiles, the grey palette).
struct picture_request {
    std::optional<unsigned> bpp;                // --bpp, or a manifest entry's "bpp"
    std::optional<bool> tall;                   // --tall, "tall"
    std::optional<uint32_t> width;              // --width, "width": checked against the record only
    std::optional<tile_palette> palette;        // --palette: before the record's
    std::optional<tile_palette> entry_palette;  // an entry's "palette": after the record's
    std::optional<size_t> tiles;                // an entry's "tiles": exactly this many
    size_t max_tile_bytes = SIZE_MAX;           // more: png_result::size
    bool from_manifest = false;  // contradictions named as manifest keys, not options
};

// The tiles of a PNG and the layout they were read in (its width the picture's own).
struct picture_tiles {
    std::vector<uint8_t> bytes;
    tile_layout layout;
};

// The tiles of a PNG, read against the palette in effect: the request's palette, else the one
// the picture records, else the entry's, else grey. An indexed picture whose palette is exactly
// that one is read by index; every other (another order, greyscale of any depth, truecolour, with
// or without alpha) by colour: each pixel must be one of its colours exactly, and opaque. As many
// tiles as the request says, else as the record says, else as the picture holds; what lies past
// them must be index 0. An option that contradicts the record is png_result::parameters. The
// pixels are decoded a row at a time; memory is the tiles' bytes and a few rows.
//
// The picture is read from `source`: bytes in memory, or a file open for reading in byte mode, read
// from its start (and again, for a record behind the image data), never held whole.
struct png_source {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    std::FILE* file = nullptr;  // when not null, read instead of the bytes
};

png_result read_tiles_png(const png_source& source, const picture_request& request,
                          picture_tiles& tiles, std::string& detail);

inline png_result read_tiles_png(const uint8_t* png, size_t png_size,
                                 const picture_request& request, picture_tiles& tiles,
                                 std::string& detail) {
    return read_tiles_png(png_source{png, png_size, nullptr}, request, tiles, detail);
}

}  // namespace vorlane::cli

#endif

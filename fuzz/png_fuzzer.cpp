// Any bytes as a PNG of tiles: the reader accepts or refuses them, never crashes, and the tiles of
// a picture it accepts come back the same through a picture written of them. The same bytes as
// tiles: pixels made from them give the same tiles back, and so does their PNG.
//
// The first byte is the layout: bit 0 1bpp, bit 1 pairs (--tall), the top four bits the width in
// tiles less one (1 to 16). Reading, the layout is given as options when bit 2 is set, else taken
// from the picture's record; bit 3 asks for exactly five times the width's bits tiles, as a
// manifest entry's "tiles" does.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "png.h"

using namespace vorlane;
using namespace vorlane::cli;

namespace {

// Pictures up to MAX_PNG_PIXELS are decoded row by row; a header that claims more than this is
// left to the tests, so that runs stay fast.
constexpr uint64_t MAX_FUZZ_PIXELS = uint64_t{1} << 22;

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The picture's size as its IHDR chunk claims it (the chunk is the first one of a PNG).
bool small_picture(const uint8_t* png, size_t size) {
    return size < 24 || uint64_t{be32(png + 16)} * be32(png + 20) <= MAX_FUZZ_PIXELS;
}

std::vector<uint8_t> png_of(const uint8_t* tiles, size_t count, const tile_layout& layout) {
    std::vector<uint8_t> png;
    std::string detail;
    if (write_tiles_png(tiles, count, layout, grey_palette(layout.bpp), png, detail) !=
        png_result::ok) {
        std::abort();  // small pictures are always written
    }
    return png;
}

// The tiles read from `png`, with no options or with the layout as options, are `tiles`.
void reads_as(const std::vector<uint8_t>& png, const tile_layout& layout,
              const std::vector<uint8_t>& tiles) {
    for (const bool options : {false, true}) {
        picture_request request;
        if (options) {
            request.bpp = layout.bpp;
            request.tall = layout.tall;
        }
        picture_tiles back;
        std::string detail;
        if (read_tiles_png(png.data(), png.size(), request, back, detail) != png_result::ok ||
            back.bytes != tiles || back.layout.bpp != layout.bpp ||
            back.layout.tall != layout.tall) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    tile_layout layout;
    layout.bpp = data[0] & 1 ? 1 : 2;
    layout.tall = (data[0] & 2) != 0;
    layout.width = (data[0] >> 4) + 1u;
    const uint8_t* rest = data + 1;
    const size_t rest_size = size - 1;

    if (small_picture(rest, rest_size)) {
        picture_request request;
        if (data[0] & 4) {
            request.bpp = layout.bpp;
            request.tall = layout.tall;
        }
        if (data[0] & 8) {
            request.tiles = (data[0] >> 4) * 5u;
        }
        picture_tiles tiles;
        std::string detail;
        const png_result read = read_tiles_png(rest, rest_size, request, tiles, detail);
        if (read == png_result::ok) {
            const size_t per_tile = tile_bytes(tiles.layout.bpp);
            if (tiles.bytes.size() % per_tile != 0 ||
                (request.tiles && tiles.bytes.size() != *request.tiles * per_tile)) {
                std::abort();
            }
            tile_layout written = tiles.layout;
            written.width = std::max(1u, std::min(written.width, 64u));
            reads_as(png_of(tiles.bytes.data(), tiles.bytes.size() / per_tile, written), written,
                     tiles.bytes);
        } else if (read == png_result::absent || detail.empty()) {
            std::abort();  // refused without saying why
        }
    }

    // The bytes as tiles, through pixels and through a PNG.
    const size_t count = rest_size / tile_bytes(layout.bpp);
    const std::vector<uint8_t> tiles(rest, rest + count * tile_bytes(layout.bpp));
    picture_size picture{};
    if (!picture_for(count, layout, picture) || picture_capacity(picture) < count ||
        picture.width != layout.width * TILE_PIXELS) {
        std::abort();
    }
    std::vector<uint8_t> pixels(size_t{picture.width} * picture.height, 0xff);
    tiles_to_pixels(tiles.data(), count, layout, picture, pixels.data());
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t pixel = pixels[size_t{y} * picture.width + x];
            if (pixel >> layout.bpp != 0 ||
                (pixel != 0 && tile_at(x, y, picture.width, layout) >= count)) {
                std::abort();  // an index too high, or padding that is not index 0
            }
        }
    }
    std::vector<uint8_t> back(tiles.size() + 1, 0xa5);  // one byte more: nothing written past
    pixels_to_tiles(pixels.data(), picture, count, layout, back.data());
    if (back.back() != 0xa5 || !std::equal(tiles.begin(), tiles.end(), back.begin())) {
        std::abort();
    }
    reads_as(png_of(tiles.data(), count, layout), layout, tiles);
    return 0;
}

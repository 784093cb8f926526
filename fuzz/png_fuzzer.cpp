// Any bytes as a PNG picture of tiles (the layout from the first byte): reading stays inside its
// buffers and refuses or gives whole tiles, and accepted tiles written as a picture read back as
// the same tiles.
#include <cstdint>
#include <string>
#include <vector>

#include "png.h"

using namespace vorlane;
using namespace vorlane::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const tile_layout layout{(data[0] & 1) ? 1u : 2u, 1u + (data[0] >> 2), (data[0] & 2) != 0};
    std::vector<uint8_t> tiles;
    std::string detail;
    if (read_tiles_png(data + 1, size - 1, layout, tiles, detail) != png_result::ok) {
        return 0;
    }
    const size_t count = tiles.size() / tile_bytes(layout.bpp);
    if (count * tile_bytes(layout.bpp) != tiles.size()) {
        __builtin_trap();
    }
    std::vector<uint8_t> png;
    if (write_tiles_png(tiles.data(), count, layout, grey_palette(layout.bpp), png, detail) !=
        png_result::ok) {
        return 0;  // a picture too large for this layout's width
    }
    std::vector<uint8_t> again;
    if (read_tiles_png(png.data(), png.size(), layout, again, detail) != png_result::ok ||
        again != tiles) {
        __builtin_trap();
    }
    return 0;
}

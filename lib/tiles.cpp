// Tiles to pixel indices and back (the formats: tiles.h).
#include "tiles.h"

namespace vorlane {

namespace {

constexpr uint64_t MAX_PICTURE_HEIGHT = 0x7fffffff;  // a PNG's dimensions fit in 31 bits

struct tile_origin {
    size_t x;
    size_t y;
};

// Where tile `tile` starts in a picture `tiles_across` tiles wide.
tile_origin origin_of(size_t tile, size_t tiles_across, bool tall) {
    if (!tall) {
        return {tile % tiles_across * TILE_PIXELS, tile / tiles_across * TILE_PIXELS};
    }
    const size_t pair = tile / 2;
    return {pair % tiles_across * TILE_PIXELS, (pair / tiles_across * 2 + tile % 2) * TILE_PIXELS};
}

}  // namespace

bool picture_for(size_t tile_count, const tile_layout& layout, picture_size& size) {
    if (layout.width == 0 || layout.width > MAX_TILE_WIDTH) {
        return false;
    }
    const uint64_t per_row = layout.tall ? 2 * uint64_t{layout.width} : layout.width;
    const uint64_t rows = tile_count == 0 ? 1 : (uint64_t{tile_count} + per_row - 1) / per_row;
    if (rows > MAX_PICTURE_HEIGHT / row_height(layout)) {
        return false;
    }
    size.width = layout.width * TILE_PIXELS;
    size.height = static_cast<uint32_t>(rows * row_height(layout));
    return true;
}

size_t picture_capacity(const picture_size& size) {
    return size_t{size.width / TILE_PIXELS} * (size.height / TILE_PIXELS);
}

size_t tile_at(uint32_t x, uint32_t y, uint32_t picture_width, const tile_layout& layout) {
    const size_t across = picture_width / TILE_PIXELS;
    const size_t column = x / TILE_PIXELS;
    if (!layout.tall) {
        return y / TILE_PIXELS * across + column;
    }
    const size_t pair = y / (2 * TILE_PIXELS) * across + column;
    return pair * 2 + y / TILE_PIXELS % 2;
}

void tiles_to_pixels(const uint8_t* tiles, size_t tile_count, const tile_layout& layout,
                     const picture_size& size, uint8_t* pixels) {
    const size_t across = size.width / TILE_PIXELS;
    for (size_t i = 0; i < size_t{size.width} * size.height; ++i) {
        pixels[i] = 0;
    }
    const size_t stride = tile_bytes(layout.bpp);
    for (size_t t = 0; t < tile_count; ++t) {
        const uint8_t* tile = tiles + t * stride;
        const tile_origin at = origin_of(t, across, layout.tall);
        for (size_t row = 0; row < TILE_PIXELS; ++row) {
            const uint8_t low = tile[row * layout.bpp];
            const uint8_t high = layout.bpp == 2 ? tile[row * 2 + 1] : 0;
            uint8_t* line = pixels + (at.y + row) * size.width + at.x;
            for (unsigned px = 0; px < TILE_PIXELS; ++px) {
                const unsigned bit = 7 - px;
                line[px] = static_cast<uint8_t>(((low >> bit) & 1) | (((high >> bit) & 1) << 1));
            }
        }
    }
}

void pixels_to_tiles(const uint8_t* pixels, const picture_size& size, size_t tile_count,
                     const tile_layout& layout, uint8_t* tiles) {
    const size_t across = size.width / TILE_PIXELS;
    const size_t stride = tile_bytes(layout.bpp);
    for (size_t t = 0; t < tile_count; ++t) {
        uint8_t* tile = tiles + t * stride;
        const tile_origin at = origin_of(t, across, layout.tall);
        for (size_t row = 0; row < TILE_PIXELS; ++row) {
            const uint8_t* line = pixels + (at.y + row) * size.width + at.x;
            unsigned low = 0;
            unsigned high = 0;
            for (unsigned px = 0; px < TILE_PIXELS; ++px) {
                low = (low << 1) | (line[px] & 1u);
                high = (high << 1) | ((line[px] >> 1) & 1u);
            }
            tile[row * layout.bpp] = static_cast<uint8_t>(low);
            if (layout.bpp == 2) {
                tile[row * 2 + 1] = static_cast<uint8_t>(high);
            }
        }
    }
}

}  // namespace vorlane

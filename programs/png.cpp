// Tiles as PNG pictures through libspng (what is accepted: png.h).
//
// Colours to indices when reading. Indexed: the index is the pixel value. Greyscale, and
// truecolour whose colours are all grey: when every level present is one of the 2^bpp evenly
// spaced levels of the picture's bit depth (for 2bpp at 8 bits 255, 170, 85, 0, the tool's own
// grey palette), each level keeps its own index, so that a greyscale copy of a picture comes back
// with the same indices even where it lacks some levels. Otherwise the levels or colours present
// are ordered from light to dark (luminance 0.299 red + 0.587 green + 0.114 blue; equal ones by
// their sample values, highest first) and numbered from 0. Alpha only tells colours apart.
#include "png.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#if VORLANE_PNG
#include <spng.h>
#endif

namespace vorlane::cli {

const char* png_result_message(png_result result) {
    switch (result) {
        case png_result::ok:
            return "";
        case png_result::absent:
            return "PNG support not built";
        case png_result::png:
            return "PNG error";
        case png_result::tiles:
            return "Tile error";
    }
    return "";
}

tile_palette grey_palette(unsigned bpp) {
    if (bpp == 1) {
        return {colour{255, 255, 255}, colour{0, 0, 0}, colour{0, 0, 0}, colour{0, 0, 0}};
    }
    return {colour{255, 255, 255}, colour{170, 170, 170}, colour{85, 85, 85}, colour{0, 0, 0}};
}

bool palette_from_file(const std::vector<uint8_t>& file, tile_palette& palette,
                       std::string& detail) {
    if (file.size() != 8) {
        detail = "a palette file holds 8 bytes (four colours of two bytes); this one holds " +
                 std::to_string(file.size());
        return false;
    }
    const auto eight_bits = [](unsigned five) {
        return static_cast<uint8_t>((five << 3) | (five >> 2));
    };
    for (size_t i = 0; i < palette.size(); ++i) {
        const unsigned c = file[2 * i] | (unsigned{file[2 * i + 1]} << 8);
        palette[i] =
            colour{eight_bits(c & 31), eight_bits((c >> 5) & 31), eight_bits((c >> 10) & 31)};
    }
    return true;
}

#if VORLANE_PNG

namespace {

std::string picture_text(uint32_t width, uint32_t height) {
    return "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

struct ctx_free {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using ctx_ptr = std::unique_ptr<spng_ctx, ctx_free>;

ctx_ptr new_ctx(int flags) {
    ctx_ptr ctx(spng_ctx_new(flags));
    if (!ctx) {
        throw std::bad_alloc();
    }
    return ctx;
}

png_result spng_failed(int err, const char* what, std::string& detail) {
    if (err == SPNG_EMEM) {
        throw std::bad_alloc();
    }
    detail = std::string(what) + ": " + spng_strerror(err);
    return png_result::png;
}

std::string at_pixel(uint32_t x, uint32_t y) {
    return "pixel at x " + std::to_string(x) + ", y " + std::to_string(y);
}

const char* ordinal_suffix(unsigned n) {
    return n == 3 ? "rd" : "th";
}

// One pixel's samples at the picture's bit depth, packed into one number (at most four samples
// of 16 bits): equal colours, equal numbers.
struct sample_reader {
    const uint8_t* raw;
    size_t stride;
    unsigned depth;
    unsigned channels;

    uint64_t at(uint32_t x, uint32_t y) const {
        const uint8_t* row = raw + size_t{y} * stride;
        if (depth < 8) {
            const size_t bit = size_t{x} * depth;
            const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
            return (row[bit / 8] >> shift) & ((1u << depth) - 1);
        }
        uint64_t key = 0;
        for (unsigned c = 0; c < channels; ++c) {
            uint16_t sample = 0;
            if (depth == 8) {
                sample = row[size_t{x} * channels + c];
            } else {  // libspng gives 16-bit samples in host order
                std::memcpy(&sample, row + (size_t{x} * channels + c) * 2, 2);
            }
            key = (key << 16) | sample;
        }
        return key;
    }

    uint64_t sample(uint64_t key, unsigned c) const {
        return depth < 8 ? key : (key >> (16 * (channels - 1 - c))) & 0xffff;
    }
};

std::string describe_colour(const sample_reader& s, uint64_t key, bool grey_type) {
    const uint64_t top = (uint64_t{1} << s.depth) - 1;
    if (grey_type) {
        std::string text = std::to_string(s.sample(key, 0)) + " of " + std::to_string(top);
        if (s.channels == 2) {
            text += ", alpha " + std::to_string(s.sample(key, 1));
        }
        return text;
    }
    std::string text = "red " + std::to_string(s.sample(key, 0)) + ", green " +
                       std::to_string(s.sample(key, 1)) + ", blue " +
                       std::to_string(s.sample(key, 2));
    if (s.channels == 4) {
        text += ", alpha " + std::to_string(s.sample(key, 3));
    }
    return text;
}

// Colour indices for the distinct colours of a greyscale or truecolour picture (in order of first
// appearance), by the rules at the top of this file.
std::vector<uint8_t> index_colours(const std::vector<uint64_t>& colours, const sample_reader& s,
                                   bool grey_type, unsigned bpp) {
    const unsigned steps = (1u << bpp) - 1;
    const uint64_t top = (uint64_t{1} << s.depth) - 1;
    std::vector<uint64_t> grey(colours.size());
    std::vector<uint64_t> lightness(colours.size());
    bool all_grey = true;
    for (size_t i = 0; i < colours.size(); ++i) {
        const uint64_t r = s.sample(colours[i], 0);
        if (grey_type) {
            grey[i] = r;
            lightness[i] = r * 1000;
            continue;
        }
        const uint64_t g = s.sample(colours[i], 1);
        const uint64_t b = s.sample(colours[i], 2);
        all_grey = all_grey && r == g && g == b;
        grey[i] = r;
        lightness[i] = 299 * r + 587 * g + 114 * b;
    }
    std::vector<uint8_t> index(colours.size());
    if (all_grey && top % steps == 0) {
        const uint64_t spacing = top / steps;
        bool on_scale = true;
        for (size_t i = 0; i < colours.size() && on_scale; ++i) {
            on_scale = grey[i] % spacing == 0 && std::count(grey.begin(), grey.end(), grey[i]) == 1;
            index[i] = static_cast<uint8_t>((top - grey[i]) / spacing);
        }
        if (on_scale) {
            return index;
        }
    }
    std::vector<size_t> order(colours.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return lightness[a] != lightness[b] ? lightness[a] > lightness[b] : colours[a] > colours[b];
    });
    for (size_t rank = 0; rank < order.size(); ++rank) {
        index[order[rank]] = static_cast<uint8_t>(rank);
    }
    return index;
}

// The tile count that the picture's text chunk records: false in `found` without one.
png_result recorded_count(spng_ctx* ctx, bool& found, size_t& count, std::string& detail) {
    found = false;
    uint32_t n = 0;
    int err = spng_get_text(ctx, nullptr, &n);
    if (err == SPNG_ECHUNKAVAIL) {
        return png_result::ok;
    }
    if (err) {
        return spng_failed(err, "not a PNG that can be read", detail);
    }
    std::vector<spng_text> texts(n);
    err = spng_get_text(ctx, texts.data(), &n);
    if (err) {
        return spng_failed(err, "not a PNG that can be read", detail);
    }
    for (const spng_text& text : texts) {
        if (std::strcmp(text.keyword, TILE_COUNT_KEYWORD) != 0) {
            continue;
        }
        const std::string value(text.text, text.length);
        const bool number =
            !value.empty() && value.size() <= 12 &&
            std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (!number) {
            detail = std::string("text chunk ") + TILE_COUNT_KEYWORD + " holds \"" +
                     value.substr(0, 40) + "\", not a number of tiles";
            return png_result::tiles;
        }
        found = true;
        count = static_cast<size_t>(std::stoull(value));
        return png_result::ok;
    }
    return png_result::ok;
}

}  // namespace

bool png_support() {
    return true;
}

png_result write_tiles_png(const uint8_t* tiles, size_t tile_count, const tile_layout& layout,
                           const tile_palette& palette, std::vector<uint8_t>& png,
                           std::string& detail) {
    picture_size size{};
    if (!picture_for(tile_count, layout, size)) {
        detail = std::to_string(tile_count) + " tiles at " + std::to_string(layout.width) +
                 " to a row need a picture higher than a PNG can be";
        return png_result::tiles;
    }
    // No picture is written that could not be read back.
    if (uint64_t{size.width} * size.height > MAX_PNG_PIXELS) {
        detail = std::to_string(tile_count) + " tiles make " +
                 picture_text(size.width, size.height) + ", larger than the " +
                 std::to_string(MAX_PNG_PIXELS) + " pixels read as tiles";
        return png_result::png;
    }
    std::vector<uint8_t> pixels(size_t{size.width} * size.height);
    tiles_to_pixels(tiles, tile_count, layout, size, pixels.data());
    // Packed at the tiles' own depth, the leftmost pixel in the highest bits.
    const size_t stride = size_t{size.width} * layout.bpp / 8;
    std::vector<uint8_t> packed(stride * size.height, 0);
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            const size_t bit = size_t{x} * layout.bpp;
            packed[y * stride + bit / 8] |= static_cast<uint8_t>(pixels[size_t{y} * size.width + x]
                                                                 << (8 - layout.bpp - bit % 8));
        }
    }

    ctx_ptr ctx = new_ctx(SPNG_CTX_ENCODER);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = size.width;
    ihdr.height = size.height;
    ihdr.bit_depth = static_cast<uint8_t>(layout.bpp);
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte plte{};
    plte.n_entries = 1u << layout.bpp;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
        plte.entries[i].red = palette[i].r;
        plte.entries[i].green = palette[i].g;
        plte.entries[i].blue = palette[i].b;
    }
    std::string count_text = std::to_string(tile_count);
    spng_text text{};
    std::strcpy(text.keyword, TILE_COUNT_KEYWORD);
    text.type = SPNG_TEXT;
    text.length = count_text.size();
    text.text = count_text.data();
    int err = spng_set_ihdr(ctx.get(), &ihdr);
    if (!err) {
        err = spng_set_plte(ctx.get(), &plte);
    }
    if (!err) {
        err = spng_set_text(ctx.get(), &text, 1);
    }
    if (!err) {
        err = spng_encode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE);
    }
    if (err) {
        return spng_failed(err, "the picture cannot be encoded", detail);
    }
    size_t length = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &err);
    if (!buffer) {
        return spng_failed(err, "the picture cannot be encoded", detail);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    png.assign(bytes, bytes + length);
    std::free(buffer);
    return png_result::ok;
}

png_result read_tiles_png(const uint8_t* png, size_t png_size, const tile_layout& layout,
                          std::vector<uint8_t>& tiles, std::string& detail) {
    ctx_ptr ctx = new_ctx(0);
    spng_ctx* c = ctx.get();
    // Text and other chunks are held in memory too; tiles need a few bytes of them.
    spng_set_chunk_limits(c, size_t{1} << 24, size_t{1} << 26);
    spng_set_png_buffer(c, png, png_size);
    spng_ihdr ihdr{};
    int err = spng_get_ihdr(c, &ihdr);
    if (err) {
        return spng_failed(err, "not a PNG that can be read", detail);
    }
    if (uint64_t{ihdr.width} * ihdr.height > MAX_PNG_PIXELS) {
        detail = picture_text(ihdr.width, ihdr.height) + " is larger than the " +
                 std::to_string(MAX_PNG_PIXELS) + " pixels read as tiles";
        return png_result::png;
    }
    const picture_size size{ihdr.width, ihdr.height};
    if (size.width % TILE_PIXELS != 0) {
        detail = picture_text(size.width, size.height) +
                 ": its width is not a multiple of 8 (tiles are 8 pixels wide)";
        return png_result::tiles;
    }
    if (size.height % row_height(layout) != 0) {
        detail = picture_text(size.width, size.height) + ": its height is not a multiple of " +
                 std::to_string(row_height(layout)) +
                 (layout.tall ? " (--tall: pairs of tiles are 16 pixels high)"
                              : " (tiles are 8 pixels high)");
        return png_result::tiles;
    }
    size_t raw_size = 0;
    err = spng_decoded_image_size(c, SPNG_FMT_PNG, &raw_size);
    if (err) {
        return spng_failed(err, "not a PNG that can be read", detail);
    }
    std::vector<uint8_t> raw(raw_size);
    err = spng_decode_image(c, raw.data(), raw.size(), SPNG_FMT_PNG, 0);
    if (err) {
        return spng_failed(err, "not a PNG that can be read", detail);
    }
    // Reading the text chunks reads the file to its end: a damaged file is refused as such before
    // its pixels are looked at.
    bool recorded = false;
    size_t count = 0;
    const png_result text = recorded_count(c, recorded, count, detail);
    if (text != png_result::ok) {
        return text;
    }

    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    const bool grey_type = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                           ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const unsigned channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                              : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                              : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                                   : 1;
    const sample_reader samples{raw.data(), raw_size / size.height, ihdr.bit_depth, channels};
    const unsigned levels = 1u << layout.bpp;

    // Each pixel's colour as the number of its colour in order of first appearance (indexed:
    // its index), stopping at the first colour too many.
    std::vector<uint8_t> pixels(size_t{size.width} * size.height);
    std::vector<uint64_t> colours;
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            const uint64_t key = samples.at(x, y);
            uint8_t& pixel = pixels[size_t{y} * size.width + x];
            if (indexed) {
                if (key >= levels) {
                    detail = "indexed PNG: " + at_pixel(x, y) + " has index " +
                             std::to_string(key) + "; " + std::to_string(layout.bpp) +
                             "bpp tiles hold indices 0 to " + std::to_string(levels - 1);
                    return png_result::tiles;
                }
                pixel = static_cast<uint8_t>(key);
                continue;
            }
            const auto known = std::find(colours.begin(), colours.end(), key);
            if (known == colours.end() && colours.size() == levels) {
                detail = std::string(grey_type ? "greyscale PNG: " : "truecolour PNG: ") +
                         at_pixel(x, y) + " has a " + std::to_string(levels + 1) +
                         ordinal_suffix(levels + 1) + (grey_type ? " grey level (" : " colour (") +
                         describe_colour(samples, key, grey_type) + "); " +
                         std::to_string(layout.bpp) + "bpp tiles hold " + std::to_string(levels);
                return png_result::tiles;
            }
            pixel = static_cast<uint8_t>(known - colours.begin());
            if (known == colours.end()) {
                colours.push_back(key);
            }
        }
    }
    if (!indexed) {
        const std::vector<uint8_t> index = index_colours(colours, samples, grey_type, layout.bpp);
        for (uint8_t& pixel : pixels) {
            pixel = index[pixel];
        }
    }

    const size_t capacity = picture_capacity(size);
    if (!recorded) {
        count = capacity;
    }
    if (count > capacity) {
        detail = std::string("text chunk ") + TILE_COUNT_KEYWORD + " records " +
                 std::to_string(count) + " tiles; " + picture_text(size.width, size.height) +
                 " holds " + std::to_string(capacity);
        return png_result::tiles;
    }
    // What is drawn past the last recorded tile would not be put back: refused, not lost.
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            const uint8_t pixel = pixels[size_t{y} * size.width + x];
            if (pixel != 0 && tile_at(x, y, size.width, layout) >= count) {
                detail = at_pixel(x, y) + " has index " + std::to_string(pixel) +
                         " past the last of the " + std::to_string(count) +
                         " tiles that text chunk " + TILE_COUNT_KEYWORD +
                         " records: padding is index 0, and this pixel would be lost";
                return png_result::tiles;
            }
        }
    }
    tiles.assign(count * tile_bytes(layout.bpp), 0);
    pixels_to_tiles(pixels.data(), size, count, layout, tiles.data());
    return png_result::ok;
}

#else

bool png_support() {
    return false;
}

png_result write_tiles_png(const uint8_t*, size_t, const tile_layout&, const tile_palette&,
                           std::vector<uint8_t>&, std::string&) {
    return png_result::absent;
}

png_result read_tiles_png(const uint8_t*, size_t, const tile_layout&, std::vector<uint8_t>&,
                          std::string&) {
    return png_result::absent;
}

#endif

}  // namespace vorlane::cli

// End to end, tiles as PNG pictures: d --png then c --png gives the block back byte for byte; the
// pictures the tool writes, read by the tests' own reader and by libspng; pictures from another
// encoder (tests/png_codec.cpp) of every colour type and depth, interlaced or not; every refusal,
// with nothing written. A tool built without PNG support refuses every PNG form, and the rest is
// skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if VORLANE_TEST_SPNG
#include <spng.h>
#endif

#include <zlib.h>

#include "png_codec.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

namespace {

const std::string NOT_BUILT = "PNG support not built";

bytes image_with(size_t at, const bytes& block) {
    bytes img = random_bytes(at + block.size() + 300, 77);
    std::copy(block.begin(), block.end(), img.begin() + static_cast<long>(at));
    return img;
}

// Whether the tool under test reads and writes PNGs: asked once, by converting no tiles.
bool png_built() {
    static const bool built = [] {
        scratch_dir dir;
        dir.write("empty.bin", {});
        return run_tool({"--to-png", "empty.bin", "empty.png"}, dir.path()).err != NOT_BUILT;
    }();
    return built;
}

struct layout {
    unsigned bpp;
    uint32_t width;
    bool tall;
};

// The options that say a layout.
std::vector<std::string> layout_options(const layout& l) {
    std::vector<std::string> opts = {"--bpp", std::to_string(l.bpp),
                                     "--width=" + std::to_string(l.width)};
    if (l.tall) {
        opts.push_back("--tall");
    }
    return opts;
}

std::vector<std::string> with(std::vector<std::string> front,
                              const std::vector<std::string>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// The colour index of pixel (x, y) of `count` tiles in a picture `across` tiles wide, straight
// from the tile format: two bytes a row (bit 0, then bit 1), or one; leftmost pixel in bit 7.
unsigned pixel_of(const bytes& tiles, size_t count, const layout& l, uint32_t across, uint32_t x,
                  uint32_t y) {
    const size_t t = l.tall ? ((y / 16) * size_t{across} + x / 8) * 2 + (y / 8) % 2
                            : (y / 8) * size_t{across} + x / 8;
    if (t >= count) {
        return 0;
    }
    const size_t row = t * 8 * l.bpp + (y % 8) * l.bpp;
    const unsigned bit = 7 - x % 8;
    const unsigned low = (tiles[row] >> bit) & 1;
    const unsigned high = l.bpp == 2 ? (tiles[row + 1] >> bit) & 1 : 0;
    return low | high << 1;
}

// The tiles of an index picture, straight from the tile format (the inverse of pixel_of).
bytes tiles_of(const std::vector<unsigned>& indices, uint32_t width, const layout& l,
               size_t count) {
    bytes tiles(count * 8 * l.bpp, 0);
    const uint32_t across = width / 8;
    for (size_t t = 0; t < count; ++t) {
        const size_t cell = l.tall ? t / 2 : t;
        const uint32_t x0 = static_cast<uint32_t>(cell % across) * 8;
        const uint32_t y0 =
            static_cast<uint32_t>(l.tall ? cell / across * 16 + t % 2 * 8 : cell / across * 8);
        for (uint32_t r = 0; r < 8; ++r) {
            for (uint32_t px = 0; px < 8; ++px) {
                const unsigned v = indices[size_t{y0 + r} * width + x0 + px];
                tiles[t * 8 * l.bpp + r * l.bpp] |= static_cast<uint8_t>((v & 1) << (7 - px));
                if (l.bpp == 2) {
                    tiles[t * 16 + r * 2 + 1] |= static_cast<uint8_t>(((v >> 1) & 1) << (7 - px));
                }
            }
        }
    }
    return tiles;
}

std::vector<std::array<uint8_t, 3>> grey_plte(unsigned bpp) {
    if (bpp == 1) {
        return {{255, 255, 255}, {0, 0, 0}};
    }
    return {{255, 255, 255}, {170, 170, 170}, {85, 85, 85}, {0, 0, 0}};
}

#if VORLANE_TEST_SPNG
// The picture as libspng decodes it to 8-bit RGBA: another way through its decoder than the
// tool's, which takes the samples as they are stored.
bool spng_rgba(const bytes& png, uint32_t& width, uint32_t& height, bytes& rgba) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    bool ok =
        spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        rgba.assign(size, 0);
        ok = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0;
    }
    width = ihdr.width;
    height = ihdr.height;
    spng_ctx_free(ctx);
    return ok;
}
#endif

class CliTiles : public tool_test {};

// What needs a tool built with PNG support.
class CliPng : public CliTiles {
  protected:
    void SetUp() override {
        if (!png_built()) {
            GTEST_SKIP() << "the tool is built without PNG support";
        }
    }
};

// ---- The round trip ----

struct round_trip_case {
    layout l;
    size_t tiles;
};

TEST_F(CliPng, PictureOfABlockComesBackAsTheSameBlock) {
    const std::vector<round_trip_case> cases = {
        {{2, 16, false}, 1}, {{2, 16, false}, 16},   {{2, 16, false}, 17},  {{2, 16, false}, 40},
        {{2, 1, false}, 5},  {{2, 3, false}, 7},     {{2, 16, true}, 1},    {{2, 16, true}, 33},
        {{2, 3, true}, 7},   {{1, 16, false}, 9},    {{1, 5, true}, 11},    {{1, 2, false}, 4},
        {{2, 16, false}, 0}, {{2, 16, false}, 3840}, {{1, 32, true}, 7680},
    };
    uint32_t seed = 10;
    for (const round_trip_case& c : cases) {
        const layout& l = c.l;
        const std::vector<std::string> opts = layout_options(l);
        SCOPED_TRACE(std::to_string(l.bpp) + "bpp, width " + std::to_string(l.width) +
                     (l.tall ? " tall, " : ", ") + std::to_string(c.tiles) + " tiles");
        const size_t size = c.tiles * 8 * l.bpp;
        const bytes data =
            l.bpp == 2 ? tile_graphics(size, ++seed) : random_alphabet(size, 200, ++seed);
        const bytes block = make_block(data);
        ASSERT_FALSE(block.empty());
        dir.write("rom.gbc", image_with(0x200, block));

        expect(run(with({"d", "--png"}, with(opts, {"rom.gbc", "pic.png", "0x200"}))),
               d_success(size), "", 0);
        const bytes png = dir.read("pic.png");

        // The tests' own reader: an indexed picture at the tiles' depth, grey, the tile count
        // recorded, every pixel the tile format's.
        png_picture p;
        std::string error;
        ASSERT_TRUE(read_png(png, p, error)) << error;
        const uint32_t per_row = l.tall ? 2 * l.width : l.width;
        const size_t rows = c.tiles == 0 ? 1 : (c.tiles + per_row - 1) / per_row;
        EXPECT_EQ(p.width, l.width * 8);
        EXPECT_EQ(p.height, rows * (l.tall ? 16 : 8));
        EXPECT_EQ(p.bit_depth, l.bpp);
        EXPECT_EQ(p.colour_type, png_colour::indexed);
        EXPECT_EQ(p.palette, grey_plte(l.bpp));
        ASSERT_EQ(p.texts.size(), 1u);
        EXPECT_EQ(p.texts[0].keyword, "vorlane-tiles");
        EXPECT_EQ(
            p.texts[0].text,
            "version=2 tiles=" + std::to_string(c.tiles) + " bpp=" + std::to_string(l.bpp) +
                (l.tall ? " tall=yes" : " tall=no") + " width=" + std::to_string(l.width) +
                (l.bpp == 2 ? " palette=ffffff,aaaaaa,555555,000000" : " palette=ffffff,000000"));
        size_t wrong = 0;
        for (uint32_t y = 0; y < p.height; ++y) {
            for (uint32_t x = 0; x < p.width; ++x) {
                wrong +=
                    p.samples[size_t{y} * p.width + x] != pixel_of(data, c.tiles, l, l.width, x, y);
            }
        }
        EXPECT_EQ(wrong, 0u);
#if VORLANE_TEST_SPNG
        // libspng's colours are the palette's colours of the same indices.
        uint32_t width = 0, height = 0;
        bytes rgba;
        ASSERT_TRUE(spng_rgba(png, width, height, rgba));
        ASSERT_EQ(width, p.width);
        ASSERT_EQ(height, p.height);
        wrong = 0;
        for (size_t i = 0; i < size_t{width} * height; ++i) {
            const std::array<uint8_t, 3> colour = grey_plte(l.bpp)[p.samples[i]];
            wrong += rgba[4 * i] != colour[0] || rgba[4 * i + 1] != colour[1] ||
                     rgba[4 * i + 2] != colour[2] || rgba[4 * i + 3] != 255;
        }
        EXPECT_EQ(wrong, 0u);
#endif

        // Back: the same block, as a file and into the image in place (it fits exactly).
        expect(run(with({"c", "--png"}, with(opts, {"pic.png", "new.lz"}))),
               c_success(size, block.size()), "", 0);
        EXPECT_EQ(dir.read("new.lz"), block);
        const bytes rom = dir.read("rom.gbc");
        EXPECT_EQ(
            run(with({"-q", "--fit", "c", "--png"}, with(opts, {"pic.png", "rom.gbc", "0x200"})))
                .status,
            0);
        EXPECT_EQ(dir.read("rom.gbc"), rom);

        // The converters agree: the same picture from the bytes, the same bytes from it.
        dir.write("data.bin", data);
        EXPECT_EQ(run(with({"-q", "--to-png"}, with(opts, {"data.bin", "conv.png"}))).status, 0);
        EXPECT_EQ(dir.read("conv.png"), png);
        EXPECT_EQ(run(with({"-q", "--from-png"}, with(opts, {"pic.png", "conv.bin"}))).status, 0);
        EXPECT_EQ(dir.read("conv.bin"), data);
    }
}

TEST_F(CliPng, ConvertersSayWhatTheyMade) {
    dir.write("data.bin", random_bytes(18 * 16, 5));
    expect(run({"--to-png", "data.bin", "pic.png"}), "18 tiles, 128 x 16 pixels\n", "", 0);
    expect(run({"--from-png", "pic.png", "back.bin"}), "18 tiles, 288 bytes\n", "", 0);
    EXPECT_EQ(dir.read("back.bin"), dir.read("data.bin"));
    expect(run({"--from-png", "-q", "pic.png", "back.bin"}), "", "", 0);
    expect(run({"--bpp=1", "--tall", "--width", "3", "--to-png", "data.bin", "pic1.png"}),
           "36 tiles, 24 x 96 pixels\n", "", 0);
}

TEST_F(CliPng, CompressionOptionsWorkAsForBytes) {
    // A picture and the bytes it holds give the same runs: --smallest, -v, --fit that refuses.
    const bytes data = tile_graphics(64 * 16, 8);
    dir.write("data.bin", data);
    ASSERT_EQ(run({"-q", "--to-png", "data.bin", "pic.png"}).status, 0);
    const bytes small_rom = image_with(0x80, from_hex("04 00 00 41 42 43 44"));
    dir.write("rom.gbc", small_rom);
    dir.write("rom2.gbc", small_rom);
    const std::vector<std::vector<std::string>> runs = {
        {"--smallest", "c", "@", "out.lz"},
        {"-v", "c", "@", "rom.gbc", "0x80"},
        {"--fit", "c", "@", "rom2.gbc", "0x80"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> from_bytes = args, from_picture = args;
        std::replace(from_bytes.begin(), from_bytes.end(), std::string("@"),
                     std::string("data.bin"));
        std::replace(from_picture.begin(), from_picture.end(), std::string("@"),
                     std::string("pic.png"));
        from_picture.insert(from_picture.begin(), "--png");
        dir.write("rom.gbc", small_rom);
        const run_result a = run(from_bytes);
        const bytes made = dir.exists("out.lz") ? dir.read("out.lz") : bytes{};
        const bytes rom = dir.read("rom.gbc");
        dir.write("rom.gbc", small_rom);
        const run_result b = run(from_picture);
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(dir.exists("out.lz") ? dir.read("out.lz") : bytes{}, made);
        EXPECT_EQ(dir.read("rom.gbc"), rom);
    }
    EXPECT_EQ(dir.read("rom2.gbc"), small_rom);  // the refused --fit left it alone
}

TEST_F(CliPng, PaletteFileGivesThePictureItsColours) {
    // Four little-endian colours, five bits each, red lowest: white, red, green, a grey of 20.
    dir.write("game.pal", from_hex("ff 7f 1f 00 e0 03 94 52"));
    dir.write("data.bin", random_bytes(64, 6));
    for (const unsigned bpp : {2u, 1u}) {
        ASSERT_EQ(run({"--to-png", "--bpp", std::to_string(bpp), "--palette", "game.pal",
                       "data.bin", "pic.png"})
                      .status,
                  0);
        png_picture p;
        std::string error;
        ASSERT_TRUE(read_png(dir.read("pic.png"), p, error)) << error;
        // 20 of 31 is (20 << 3) | (20 >> 2) = 165 of 255.
        std::vector<std::array<uint8_t, 3>> expected = {
            {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {165, 165, 165}};
        expected.resize(1u << bpp);
        EXPECT_EQ(p.palette, expected);
        // The colours do not matter on the way back.
        ASSERT_EQ(
            run({"-q", "--from-png", "--bpp", std::to_string(bpp), "pic.png", "back.bin"}).status,
            0);
        EXPECT_EQ(dir.read("back.bin"), dir.read("data.bin"));
    }
}

// ---- Pictures from another encoder ----

// The index picture every case shows: 32 x 16 pixels, 8 tiles, all of 0..top in each row.
std::vector<unsigned> known_indices(unsigned top, uint32_t width = 32, uint32_t height = 16) {
    std::vector<unsigned> indices(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            indices[size_t{y} * width + x] = (x / 3 + y * 5 + x * y) % (top + 1);
        }
    }
    return indices;
}

// A picture of `indices` with each index shown as `shown[index]` (the samples of one pixel).
png_picture picture_of(const std::vector<unsigned>& indices, uint32_t width, uint8_t colour_type,
                       uint8_t depth, const std::vector<std::vector<uint16_t>>& shown) {
    png_picture p;
    p.width = width;
    p.height = static_cast<uint32_t>(indices.size() / width);
    p.colour_type = colour_type;
    p.bit_depth = depth;
    for (const unsigned i : indices) {
        p.samples.insert(p.samples.end(), shown[i].begin(), shown[i].end());
    }
    return p;
}

struct foreign_case {
    const char* name;
    unsigned bpp;
    uint8_t colour_type;
    uint8_t depth;
    std::vector<std::vector<uint16_t>> shown;       // the samples of index 0, 1, ...
    std::vector<unsigned> expected;                 // the index each of them comes back as
    std::vector<std::array<uint8_t, 3>> plte = {};  // indexed: the picture's palette
    bool game_palette = false;  // read with --palette game.pal (white, red, green, grey 165)
};

// Colours that no palette of the tests holds, to fill an editor's longer palette.
std::vector<std::array<uint8_t, 3>> filled(std::vector<std::array<uint8_t, 3>> plte, size_t n) {
    for (size_t i = plte.size(); i < n; ++i) {
        plte.push_back({static_cast<uint8_t>(i * 7), 9, static_cast<uint8_t>(250 - i % 200)});
    }
    return plte;
}

// Each pixel is read by its colour against the palette in effect (grey, or --palette), whatever
// the colour type, depth and order of an editor's palette.
TEST_F(CliPng, PicturesFromAnotherEncoderOfEveryKind) {
    using png_colour::grey;
    using png_colour::grey_alpha;
    using png_colour::indexed;
    using png_colour::rgb;
    using png_colour::rgba;
    const std::array<uint8_t, 3> white{255, 255, 255}, light{170, 170, 170}, dark{85, 85, 85},
        black{0, 0, 0};
    const std::vector<foreign_case> cases = {
        {"indexed 1-bit", 1, indexed, 1, {{0}, {1}}, {0, 1}, {white, black}},
        {"indexed 2-bit", 2, indexed, 2, {{0}, {1}, {2}, {3}}, {0, 1, 2, 3}, grey_plte(2)},
        {"indexed 4-bit, a longer palette",
         2,
         indexed,
         4,
         {{0}, {1}, {2}, {3}},
         {0, 1, 2, 3},
         filled(grey_plte(2), 16)},
        {"indexed 8-bit, 256 colours",
         2,
         indexed,
         8,
         {{0}, {1}, {2}, {3}},
         {0, 1, 2, 3},
         filled(grey_plte(2), 256)},
        {"indexed 8-bit, 1bpp", 1, indexed, 8, {{0}, {1}}, {0, 1}, filled({white, black}, 256)},
        {"indexed 2-bit, the palette reordered",
         2,
         indexed,
         2,
         {{0}, {1}, {2}, {3}},
         {3, 2, 0, 1},
         {black, dark, white, light}},
        {"indexed 8-bit, the greys at the end in another order",
         2,
         indexed,
         8,
         {{252}, {253}, {254}, {255}},
         {1, 0, 3, 2},
         [&] {
             auto plte = filled({}, 252);
             plte.insert(plte.end(), {light, white, black, dark});
             return plte;
         }()},
        {"grey 1-bit, 1bpp", 1, grey, 1, {{1}, {0}}, {0, 1}},
        {"grey 1-bit, 2bpp: white and black", 2, grey, 1, {{1}, {0}}, {0, 3}},
        {"grey 2-bit", 2, grey, 2, {{3}, {2}, {1}, {0}}, {0, 1, 2, 3}},
        {"grey 4-bit", 2, grey, 4, {{15}, {10}, {5}, {0}}, {0, 1, 2, 3}},
        {"grey 8-bit", 2, grey, 8, {{255}, {170}, {85}, {0}}, {0, 1, 2, 3}},
        {"grey 16-bit", 2, grey, 16, {{65535}, {43690}, {21845}, {0}}, {0, 1, 2, 3}},
        {"grey 8-bit, 1bpp", 1, grey, 8, {{255}, {0}}, {0, 1}},
        {"grey 8-bit, two levels of four", 2, grey, 8, {{170}, {0}}, {1, 3}},
        {"grey 4-bit, dark levels only", 2, grey, 4, {{5}, {0}}, {2, 3}},
        {"grey and alpha 8-bit, opaque",
         2,
         grey_alpha,
         8,
         {{255, 255}, {170, 255}, {85, 255}, {0, 255}},
         {0, 1, 2, 3}},
        {"truecolour grey 8-bit",
         2,
         rgb,
         8,
         {{255, 255, 255}, {170, 170, 170}, {85, 85, 85}, {0, 0, 0}},
         {0, 1, 2, 3}},
        {"truecolour 8-bit, three colours of a palette file out of order",
         2,
         rgb,
         8,
         {{0, 255, 0}, {255, 255, 255}, {165, 165, 165}},
         {2, 0, 3},
         {},
         true},
        {"truecolour 16-bit", 1, rgb, 16, {{65535, 65535, 65535}, {0, 0, 0}}, {0, 1}},
        {"truecolour and alpha 8-bit, opaque",
         2,
         rgba,
         8,
         {{255, 0, 0, 255}, {255, 255, 255, 255}, {0, 255, 0, 255}, {165, 165, 165, 255}},
         {1, 0, 2, 3},
         {},
         true},
        {"indexed 4-bit, a palette file's colours",
         2,
         indexed,
         4,
         {{0}, {1}, {2}, {3}},
         {3, 2, 1, 0},
         filled({{165, 165, 165}, {0, 255, 0}, {255, 0, 0}, white}, 16),
         true},
    };
    dir.write("game.pal", from_hex("ff 7f 1f 00 e0 03 94 52"));
    for (const foreign_case& c : cases) {
        SCOPED_TRACE(c.name);
        const layout l{c.bpp, 4, false};
        const std::vector<unsigned> shown_as =
            known_indices(static_cast<unsigned>(c.shown.size() - 1));
        png_picture p = picture_of(shown_as, 32, c.colour_type, c.depth, c.shown);
        p.palette = c.plte;
        std::vector<unsigned> indices;
        for (const unsigned s : shown_as) {
            indices.push_back(c.expected[s]);
        }
        std::vector<std::string> args = {"--from-png", "--bpp", std::to_string(c.bpp)};
        if (c.game_palette) {
            args.insert(args.end(), {"--palette", "game.pal"});
        }
        args.insert(args.end(), {"pic.png", "out.bin"});
        for (const bool interlaced : {false, true}) {
            p.interlaced = interlaced;
            dir.write("pic.png", write_png(p));
            expect(run(args), "8 tiles, " + std::to_string(8 * 8 * c.bpp) + " bytes\n", "", 0);
            EXPECT_EQ(dir.read("out.bin"), tiles_of(indices, 32, l, 8))
                << (interlaced ? "interlaced" : "");
        }
    }
}

TEST_F(CliPng, TallPicturesAndTextBehindTheImageData) {
    const layout l{2, 2, true};
    const std::vector<unsigned> indices = known_indices(3, 16, 32);
    png_picture p = picture_of(indices, 16, png_colour::grey, 8, {{255}, {170}, {85}, {0}});
    dir.write("all.png", write_png(p));
    expect(run({"--from-png", "--tall", "all.png", "out.bin"}), "8 tiles, 128 bytes\n", "", 0);
    EXPECT_EQ(dir.read("out.bin"), tiles_of(indices, 16, l, 8));

    // Seven tiles recorded after the image data: the eighth cell (bottom right) is padding.
    std::vector<unsigned> padded = indices;
    for (uint32_t y = 24; y < 32; ++y) {
        for (uint32_t x = 8; x < 16; ++x) {
            padded[y * 16 + x] = 0;
        }
    }
    p = picture_of(padded, 16, png_colour::grey, 8, {{255}, {170}, {85}, {0}});
    dir.write("seven.png", write_png(p, {{"Comment", "drawn by hand"}, {"vorlane-tiles", "7"}}));
    expect(run({"--from-png", "--tall", "seven.png", "out.bin"}), "7 tiles, 112 bytes\n", "", 0);
    EXPECT_EQ(dir.read("out.bin"), tiles_of(padded, 16, l, 7));

    // A record of version 2 there says pairs, no option does: the picture is read again with it.
    dir.write("seven2.png", write_png(p, {{"vorlane-tiles",
                                           "version=2 tiles=7 bpp=2 tall=yes width=2 "
                                           "palette=ffffff,aaaaaa,555555,000000"}}));
    expect(run({"--from-png", "seven2.png", "out.bin"}), "7 tiles, 112 bytes\n", "", 0);
    EXPECT_EQ(dir.read("out.bin"), tiles_of(padded, 16, l, 7));
}

// ---- Refusals: what was found and where, status 1, nothing written ----

struct refusal_case {
    const char* name;
    std::vector<std::string> opts;
    std::function<bytes()> file;
    std::string err;
};

TEST_F(CliPng, PicturesThatAreNotTilesAreRefused) {
    const auto indexed = [](uint32_t w, uint32_t h, unsigned top, uint8_t depth) {
        png_picture p = picture_of(known_indices(top, w, h), w, png_colour::indexed, depth,
                                   {{0}, {1}, {2}, {3}, {4}});
        // The grey of 2bpp tiles, then colours of no palette's.
        p.palette = grey_plte(2);
        p.palette.resize(size_t{1} << depth, {1, 2, 3});
        return p;
    };
    const auto grey_levels = [](std::vector<uint16_t> levels, uint32_t at) {
        // 16 x 8, every pixel the first level, then the others in raster order from `at`.
        png_picture p =
            picture_of(std::vector<unsigned>(128, 0), 16, png_colour::grey, 8, {{levels[0]}});
        for (size_t i = 1; i < levels.size(); ++i) {
            p.samples[at + i - 1] = levels[i];
        }
        return p;
    };
    const std::vector<refusal_case> cases = {
        {"an index whose colour 1bpp tiles lack",
         {"--bpp", "1"},
         [&] {
             png_picture p = indexed(16, 8, 1, 2);
             p.palette[1] = {0, 0, 0};
             p.samples[3 * 16 + 5] = 2;
             return write_png(p);
         },
         "indexed PNG: pixel at x 5, y 3 has index 2, colour #555555, not one of the grey "
         "palette (#ffffff #000000); the picture records no palette: give the one it was made "
         "with as --palette FILE\nTile error"},
        {"a grey level that is no colour of the palette",
         {},
         [&] {
             return write_png(grey_levels({255, 0, 85, 170, 40}, 2 * 16 + 6));
         },
         "greyscale PNG: pixel at x 9, y 2 has grey 40 of 255, not one of the grey palette "
         "(#ffffff #aaaaaa #555555 #000000); the picture records no palette: give the one it "
         "was made with as --palette FILE\nTile error"},
        {"a pixel that is not opaque",
         {"--bpp", "1"},
         [&] {
             png_picture p = picture_of(std::vector<unsigned>(128, 0), 16, png_colour::rgba, 8,
                                        {{255, 255, 255, 255}});
             p.samples[4 * 20 + 3] = 0;  // pixel 20: transparent white
             p.samples[4 * 21] = 1;      // pixel 21: another colour, further on
             return write_png(p);
         },
         "truecolour PNG: pixel at x 4, y 1 has red 255, green 255, blue 255 of 255, alpha 0, "
         "not one of the grey palette (#ffffff #000000); the picture records no palette: give "
         "the one it was made with as --palette FILE\nTile error"},
        {"a width not a multiple of 8",
         {},
         [&] { return write_png(indexed(12, 8, 3, 2)); },
         "a picture of 12 x 8 pixels: its width is not a multiple of 8 (tiles are 8 pixels "
         "wide)\nTile error"},
        {"a height not a multiple of 8",
         {},
         [&] { return write_png(indexed(16, 20, 3, 2)); },
         "a picture of 16 x 20 pixels: its height is not a multiple of 8 (tiles are 8 pixels "
         "high)\nTile error"},
        {"a height not a multiple of 16 with --tall",
         {"--tall"},
         [&] { return write_png(indexed(16, 24, 3, 2)); },
         "a picture of 16 x 24 pixels: its height is not a multiple of 16 (--tall: pairs of "
         "tiles are 16 pixels high)\nTile error"},
        {"more tiles recorded than the picture holds",
         {},
         [&] {
             png_picture p = indexed(16, 8, 3, 2);
             p.texts = {{"vorlane-tiles", "3"}};
             return write_png(p);
         },
         "text chunk vorlane-tiles records 3 tiles; a picture of 16 x 8 pixels holds 2\n"
         "Tile error"},
        {"a tile count that is not a number",
         {},
         [&] {
             png_picture p = indexed(16, 8, 3, 2);
             p.texts = {{"vorlane-tiles", "2 tiles"}};
             return write_png(p);
         },
         "text chunk vorlane-tiles holds \"2 tiles\", not a number of tiles nor a record of "
         "version 2\nTile error"},
        {"a pixel drawn in the padding",
         {},
         [&] {
             png_picture p = indexed(16, 8, 0, 2);
             p.samples[4 * 16 + 9] = 1;
             p.texts = {{"vorlane-tiles", "1"}};
             return write_png(p);
         },
         "pixel at x 9, y 4 has index 1 past the last of the 1 tiles that text chunk "
         "vorlane-tiles records: padding is index 0, and this pixel would be lost\nTile error"},
        {"more pixels than are read",
         {},
         [&] {
             // A header that claims 8192 x 8192 pixels, its CRC made again; the image data is
             // never reached.
             bytes png = write_png(indexed(16, 8, 3, 2));
             const uint8_t size[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
             std::copy(size, size + 8, png.begin() + 16);
             const uLong crc = crc32(0, png.data() + 12, 17);
             for (int i = 0; i < 4; ++i) {
                 png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
             }
             return png;
         },
         "a picture of 8192 x 8192 pixels is larger than the 33554432 pixels read as tiles\n"
         "PNG error"},
        {"not a PNG", {}, [] { return from_text("GIF89a, not a PNG at all"); }, ""},
        {"a wrong CRC",
         {},
         [&] {
             bytes png = write_png(indexed(16, 8, 3, 2));
             png[png.size() - 13] ^= 1;  // the IDAT's CRC, just before IEND
             return png;
         },
         ""},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("pic.png", c.file());
        for (const bool compress : {true, false}) {
            const run_result r =
                compress ? run(with({"c", "--png"}, with(c.opts, {"pic.png", "out.lz"})))
                         : run(with({"--from-png"}, with(c.opts, {"pic.png", "out.lz"})));
            EXPECT_EQ(r.out, compress ? C_MODE : "");
            if (c.err.empty()) {  // libspng's own words, then the message
                EXPECT_EQ(r.err.rfind("\nPNG error"), r.err.size() - 10) << r.err;
                EXPECT_EQ(r.err.find("not a PNG that can be read: "), 0u) << r.err;
            } else {
                EXPECT_EQ(r.err, c.err);
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(dir.exists("out.lz"));
        }
    }
}

TEST_F(CliPng, PictureOfMoreThanABlockHoldsIsAnInputSizeError) {
    // 3856 tiles of 16 bytes: 61696 bytes, more than the 61440 of a block.
    png_picture p =
        picture_of(std::vector<unsigned>(128 * 1928, 1), 128, png_colour::indexed, 2, {{0}, {1}});
    p.palette.assign(4, {0, 0, 0});
    dir.write("big.png", write_png(p));
    dir.write("rom.gbc", random_bytes(4096, 3));
    const bytes rom = dir.read("rom.gbc");
    expect(run({"c", "--png", "big.png", "out.lz"}), C_MODE, "Input size error", 1);
    expect(run({"c", "--png", "big.png", "rom.gbc", "0x100"}), C_MODE, "Input size error", 1);
    EXPECT_FALSE(dir.exists("out.lz"));
    EXPECT_EQ(dir.read("rom.gbc"), rom);
    // The converter has no such limit.
    expect(run({"--from-png", "big.png", "out.bin"}), "3856 tiles, 61696 bytes\n", "", 0);

    // Decided from the header: a file of a header and no image data that claims 8192 x 4096
    // pixels of 16-bit RGBA is refused as a picture too large for a block, and as a damaged
    // file where no limit applies, and neither costs what the header claims.
    bytes claim = write_png(picture_of(std::vector<unsigned>(64, 0), 8, png_colour::rgba, 16,
                                       {{65535, 65535, 65535, 65535}}));
    const uint8_t size[8] = {0, 0, 0x20, 0, 0, 0, 0x10, 0};
    std::copy(size, size + 8, claim.begin() + 16);
    const uLong crc = crc32(0, claim.data() + 12, 17);
    for (int i = 0; i < 4; ++i) {
        claim[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    dir.write("claim.png", claim);
    expect(run({"c", "--png", "claim.png", "rom.gbc", "0x100"}), C_MODE, "Input size error", 1);
    const run_result r = run({"--from-png", "claim.png", "out.bin"});
    EXPECT_EQ(r.err.find("not a PNG that can be read: "), 0u) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("rom.gbc"), rom);
}

TEST_F(CliPng, BlockOfPartOfATileIsRefusedWithNothingWritten) {
    dir.write("rom.gbc", image_with(0x40, make_block(random_bytes(100, 4))));
    expect(run({"d", "--png", "rom.gbc", "pic.png", "0x40"}), D_MODE,
           "the block holds 100 bytes, not a whole number of 16-byte tiles (2bpp): its last 4 "
           "bytes would be lost\nTile error",
           1);
    expect(run({"d", "--png", "--bpp", "1", "rom.gbc", "pic.png", "0x40"}), D_MODE,
           "the block holds 100 bytes, not a whole number of 8-byte tiles (1bpp): its last 4 "
           "bytes would be lost\nTile error",
           1);
    dir.write("odd.bin", random_bytes(33, 4));
    expect(run({"--to-png", "odd.bin", "pic.png"}), "",
           "the file holds 33 bytes, not a whole number of 16-byte tiles (2bpp): its last 1 "
           "bytes would be lost\nTile error",
           1);
    EXPECT_FALSE(dir.exists("pic.png"));
    // 96 bytes are 12 tiles of 1bpp, or 6 of 2bpp.
    dir.write("rom.gbc", image_with(0x40, make_block(random_bytes(96, 4))));
    expect(run({"d", "--png", "--bpp", "1", "rom.gbc", "pic.png", "0x40"}), d_success(96), "", 0);
}

TEST_F(CliPng, PaletteFileOfAnotherLengthOrNoneIsRefused) {
    dir.write("rom.gbc", image_with(0x40, make_block(random_bytes(64, 4))));
    dir.write("short.pal", from_hex("ff 7f 00 00 00"));
    expect(run({"d", "--png", "--palette", "short.pal", "rom.gbc", "pic.png", "0x40"}), D_MODE,
           "a palette file holds 8 bytes (four colours of two bytes); this one holds 5\n"
           "Palette error",
           1);
    expect(run({"d", "--png", "--palette=none.pal", "rom.gbc", "pic.png", "0x40"}), D_MODE,
           "the palette file none.pal cannot be read\nPalette error", 1);
    EXPECT_FALSE(dir.exists("pic.png"));
    // Reading, the palette is read too: it may be the one the picture's colours are read by.
    ASSERT_EQ(run({"-q", "d", "--png", "rom.gbc", "pic.png", "0x40"}).status, 0);
    expect(run({"--from-png", "--palette", "short.pal", "pic.png", "out.bin"}), "",
           "a palette file holds 8 bytes (four colours of two bytes); this one holds 5\n"
           "Palette error",
           1);
    expect(run({"c", "--png", "--palette=none.pal", "pic.png", "out.bin"}), C_MODE,
           "the palette file none.pal cannot be read\nPalette error", 1);
    EXPECT_FALSE(dir.exists("out.bin"));
}

// The options are read the same with PNG support or without.
TEST_F(CliTiles, TileOptionsOutOfPlaceAreParameterErrors) {
    dir.write("data.bin", random_bytes(64, 4));
    const std::vector<std::vector<std::string>> with_banner = {
        {"d", "--bpp", "1", "rom.gbc", "out.bin", "0"},  // a tile option without --png
        {"c", "--tall", "data.bin", "out.lz"},
        {"c", "--palette", "x.pal", "data.bin", "out.lz"},
        {"d", "--png", "--bpp", "3", "rom.gbc", "out.png", "0"},
        {"d", "--png", "--bpp", "0", "rom.gbc", "out.png", "0"},
        {"d", "--png", "--width", "0", "rom.gbc", "out.png", "0"},
        {"d", "--png", "--width", "4097", "rom.gbc", "out.png", "0"},
        {"d", "--png", "--width=16x", "rom.gbc", "out.png", "0"},
        {"d", "--png", "--palette=", "rom.gbc", "out.png", "0"},
        {"x", "--png", "data.bin", "out.png"},  // a mode other than c or d
        {"--to-png", "--from-png", "data.bin", "out.png"},
    };
    for (const auto& args : with_banner) {
        expect(run(args), BANNER, "Parameters error", 255);
    }
    // A command's own usage, and the option that does not apply to it named.
    const std::vector<std::pair<std::vector<std::string>, std::string>> with_usage = {
        {{"--to-png", "data.bin"}, ""},                         // two files
        {{"--to-png", "--tall=1", "data.bin", "out.png"}, ""},  // a value where none is taken
        {{"--to-png", "data.bin", "out.png", "more"}, ""},
        {{"--to-png", "-v", "data.bin", "out.png"}, "-v does not apply to --to-png\n"},
        {{"--from-png", "--smallest", "data.bin", "out.png"},
         "--smallest does not apply to --from-png\n"},
        {{"--scan", "--png", "data.bin"}, "--png does not apply to --scan\n"},
        {{"--scan", "--bpp", "1", "data.bin"}, "--bpp does not apply to --scan\n"},
    };
    for (const auto& [args, line] : with_usage) {
        expect(run(args), usage_of(args[0]), line + "Parameters error", 255);
    }
    EXPECT_FALSE(dir.exists("out.png"));
    EXPECT_FALSE(dir.exists("out.lz"));
    EXPECT_FALSE(dir.exists("out.bin"));
}

// ---- Project folders: --unpack --png and pictures in the manifest ----

std::string text_of(const bytes& b) {
    return std::string(b.begin(), b.end());
}

// An image of 0xff filler (where no block can lie) with 48 tiles at 0x400 and text at 0x1000.
struct tile_project {
    bytes tiles = tile_graphics(48 * 16, 31);
    bytes text = english_text(1001, 32);
    bytes image = bytes(0x4000, 0xff);
    tile_project() {
        const bytes a = make_block(tiles), b = make_block(text);
        std::copy(a.begin(), a.end(), image.begin() + 0x400);
        std::copy(b.begin(), b.end(), image.begin() + 0x1000);
    }
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(CliPng, UnpackWithPngAlsoWritesPicturesOfBlocksOfWholeTiles) {
    const tile_project p;
    dir.write("rom.gbc", p.image);
    ASSERT_EQ(run({"--unpack", "rom.gbc", "plain"}).status, 0);
    const run_result r = run({"--unpack", "--png", "rom.gbc", "proj"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.err, ", 2 unpacked, 1 of them also as pictures\n")) << r.err;
    // The manifest as without --png, but for how many tiles the pictured block holds; the .bin
    // files the same; a picture beside the tiles' .bin only.
    std::string plain = text_of(dir.read("plain/manifest.json"));
    const size_t tiles_entry = plain.find('}', plain.find("blocks/0400.bin"));
    ASSERT_NE(tiles_entry, std::string::npos);
    plain.insert(tiles_entry, ", \"tiles\": 48");
    EXPECT_EQ(text_of(dir.read("proj/manifest.json")), plain);
    EXPECT_EQ(dir.read("proj/blocks/0400.bin"), p.tiles);
    EXPECT_EQ(dir.read("proj/blocks/1000.bin"), p.text);
    EXPECT_FALSE(dir.exists("proj/blocks/1000.png"));
    png_picture picture;
    std::string error;
    ASSERT_TRUE(read_png(dir.read("proj/blocks/0400.png"), picture, error)) << error;
    EXPECT_EQ(picture.width, 128u);
    EXPECT_EQ(picture.height, 24u);
    EXPECT_EQ(picture.bit_depth, 2);
    ASSERT_EQ(run({"-q", "--to-png", "proj/blocks/0400.bin", "same.png"}).status, 0);
    EXPECT_EQ(dir.read("proj/blocks/0400.png"), dir.read("same.png"));
    // -v names the picture beside the .bin it shows.
    const run_result verbose = run({"--unpack", "-v", "--png", "rom.gbc", "verbose"});
    EXPECT_EQ(verbose.err, r.err);
    EXPECT_NE(verbose.out.find(" blocks/0400.bin, blocks/0400.png\n"), std::string::npos)
        << verbose.out;
    EXPECT_NE(verbose.out.find(" blocks/1000.bin\n"), std::string::npos) << verbose.out;

    // The tile options: 1bpp tall pictures of 8-byte tiles.
    ASSERT_EQ(
        run({"--unpack", "--png", "--bpp=1", "--tall", "--width", "4", "rom.gbc", "one"}).status,
        0);
    ASSERT_EQ(run({"-q", "--to-png", "--bpp=1", "--tall", "--width", "4", "proj/blocks/0400.bin",
                   "same1.png"})
                  .status,
              0);
    EXPECT_EQ(dir.read("one/blocks/0400.png"), dir.read("same1.png"));

    // Refused before the folder is made.
    dir.write("bad.pal", from_hex("00 00"));
    expect(run({"--unpack", "--png", "--palette", "bad.pal", "rom.gbc", "never"}), "",
           "a palette file holds 8 bytes (four colours of two bytes); this one holds 2\n"
           "Palette error",
           1);
    for (const auto& [args, line] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--unpack", "--bpp", "1", "rom.gbc", "never"},
              "--bpp does not apply to --unpack without --png"},
             {{"--pack", "--png", "proj", "rom.gbc", "out.gbc"}, "--png does not apply to --pack"},
             {{"--pack", "--tall", "proj", "rom.gbc", "out.gbc"},
              "--tall does not apply to --pack"}}) {
        expect(run(args), usage_of(args[0]), line + "\nParameters error", 255);
    }
    EXPECT_FALSE(dir.exists("never"));
    EXPECT_FALSE(dir.exists("out.gbc"));
}

TEST_F(CliPng, PackTurnsAPictureEntryIntoTiles) {
    const tile_project p;
    dir.write("rom.gbc", p.image);
    ASSERT_EQ(run({"--unpack", "--png", "rom.gbc", "proj"}).status, 0);
    // The manifest of a plain --unpack: entries that say no tile count (see
    // ManifestRecordsTheTilesOfItsPictures for those that do).
    ASSERT_EQ(run({"--unpack", "rom.gbc", "plain"}).status, 0);
    const std::string manifest = text_of(dir.read("plain/manifest.json"));
    const std::string bin_file = "\"file\": \"blocks/0400.bin\"";
    ASSERT_NE(manifest.find(bin_file), std::string::npos);
    const auto with_file = [&](const std::string& file_and_keys) {
        std::string text = manifest;
        text.replace(text.find(bin_file), bin_file.size(), file_and_keys);
        dir.write("proj/manifest.json", from_text(text));
    };

    // The picture --unpack wrote, the same tiles as another encoder's greyscale picture, and as
    // a 1bpp picture of pairs with its keys: each builds the image unchanged.
    std::vector<unsigned> indices(128 * 24);
    for (uint32_t y = 0; y < 24; ++y) {
        for (uint32_t x = 0; x < 128; ++x) {
            indices[y * 128 + x] = pixel_of(p.tiles, 48, layout{2, 16, false}, 16, x, y);
        }
    }
    dir.write("proj/grey.png",
              write_png(picture_of(indices, 128, png_colour::grey, 8, {{255}, {170}, {85}, {0}})));
    ASSERT_EQ(
        run({"-q", "--to-png", "--bpp", "1", "--tall", "proj/blocks/0400.bin", "proj/pairs.png"})
            .status,
        0);
    for (const std::string& entry :
         {std::string("\"file\": \"blocks/0400.png\""), std::string("\"file\": \"grey.png\""),
          std::string("\"file\": \"pairs.png\", \"bpp\": 1, \"tall\": true, \"width\": 16"),
          std::string("\"file\": \"blocks/0400.PNG\", \"bpp\": 2, \"tall\": false")}) {
        SCOPED_TRACE(entry);
        if (entry.find(".PNG") != std::string::npos) {
            dir.write("proj/blocks/0400.PNG", dir.read("proj/blocks/0400.png"));
        }
        with_file(entry);
        std::filesystem::remove(dir.file("out.gbc"));
        const run_result r = run({"--pack", "proj", "rom.gbc", "out.gbc"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("out.gbc"), p.image);
    }

    // An edited picture: every tile blank. The block is made of those tiles.
    dir.write("proj/blank.png", write_png(picture_of(std::vector<unsigned>(128 * 24, 0), 128,
                                                     png_colour::grey, 8, {{255}})));
    with_file("\"file\": \"blank.png\"");
    std::filesystem::remove(dir.file("out.gbc"));
    ASSERT_EQ(run({"--pack", "proj", "rom.gbc", "out.gbc"}).status, 0);
    ASSERT_EQ(run({"-q", "d", "out.gbc", "blank.bin", "0x400"}).status, 0);
    EXPECT_EQ(dir.read("blank.bin"), bytes(48 * 16, 0));
    ASSERT_EQ(run({"-q", "d", "out.gbc", "text.bin", "0x1000"}).status, 0);
    EXPECT_EQ(dir.read("text.bin"), p.text);

    // Refused, each with its reason on the entry's line, and nothing written.
    struct manifest_refusal {
        std::string entry;
        std::string line;
    };
    // The first pixel of grey 170 or 85, which 1bpp tiles (white and black) lack.
    const size_t first = static_cast<size_t>(
        std::find_if(indices.begin(), indices.end(), [](unsigned i) { return i == 1 || i == 2; }) -
        indices.begin());
    const std::string where = "x " + std::to_string(first % 128) + ", y " +
                              std::to_string(first / 128) + " has grey " +
                              std::to_string(indices[first] == 1 ? 170 : 85) + " of 255";
    const std::vector<manifest_refusal> refusals = {
        {"\"file\": \"blocks/0400.bin\", \"bpp\": 2",
         "0x400: \"bpp\", \"width\" and \"tall\" are for a \"file\" ending in .png"},
        {"\"file\": \"blocks/0400.bin\", \"tall\": true",
         "0x400: \"bpp\", \"width\" and \"tall\" are for a \"file\" ending in .png"},
        {"\"file\": \"blocks/0400.png\", \"bpp\": 3", "0x400: \"bpp\" is not 1 or 2"},
        {"\"file\": \"blocks/0400.png\", \"width\": 0",
         "0x400: \"width\" is not a number of tiles from 1 to 4096"},
        {"\"file\": \"blocks/0400.png\", \"tall\": 1", "0x400: \"tall\" is not true or false"},
        {"\"file\": \"blocks/0400.png\", \"bpp\": 1",
         "0x400: \"blocks/0400.png\": Parameters error: \"bpp\": 1 contradicts the picture's "
         "record of 2bpp tiles (text chunk vorlane-tiles)"},
        {"\"file\": \"grey.png\", \"bpp\": 1",
         "0x400: \"grey.png\": Tile error: greyscale PNG: pixel at " + where +
             ", not one of the grey palette (#ffffff #000000); the picture records no palette: "
             "give the entry the picture's colours as \"palette\""},
        {"\"file\": \"blocks/0400.png\", \"tall\": true",
         "0x400: \"blocks/0400.png\": Parameters error: \"tall\": true contradicts the picture's "
         "record of single 8x8 tiles (text chunk vorlane-tiles)"},
        {"\"file\": \"grey.png\", \"tall\": true",
         "0x400: \"grey.png\": Tile error: a picture of 128 x 24 pixels: its height is not "
         "a multiple of 16 (--tall: pairs of tiles are 16 pixels high)"},
    };
    for (const manifest_refusal& c : refusals) {
        SCOPED_TRACE(c.entry);
        with_file(c.entry);
        std::filesystem::remove(dir.file("out.gbc"));
        const run_result r = run({"--pack", "proj", "rom.gbc", "out.gbc"});
        EXPECT_EQ(r.err, c.line + "\nManifest error");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(dir.exists("out.gbc"));
    }
}

// ---- Pictures an editor touched: read by their colours and their record ----

// A source of pictures: the tiles and the options they are written with.
struct picture_source {
    const char* name;
    layout l;
    size_t tiles;
    std::vector<unsigned> used;        // the indices the tiles use
    std::vector<std::string> palette;  // {"--palette", "game.pal"} or none
};

// Tiles that use only the indices `used`, `count` of them in `l`.
bytes tiles_using(const std::vector<unsigned>& used, size_t count, const layout& l, uint32_t seed) {
    const uint32_t across = l.width;
    const uint32_t per_row = l.tall ? 2 * across : across;
    const uint32_t height =
        static_cast<uint32_t>((count + per_row - 1) / per_row) * (l.tall ? 16 : 8);
    const bytes choice =
        random_alphabet(size_t{across} * 8 * height, static_cast<uint32_t>(used.size()), seed);
    std::vector<unsigned> indices(choice.size());
    for (size_t i = 0; i < choice.size(); ++i) {
        indices[i] = used[choice[i]];
    }
    return tiles_of(indices, across * 8, l, count);
}

// What editors do to a picture the tool wrote (tests/png_codec.h pictures).
png_picture reordered(png_picture p, const std::vector<unsigned>& order) {
    // Colour i moves to entry order[i], and every pixel with it.
    std::vector<std::array<uint8_t, 3>> plte(p.palette.size());
    for (size_t i = 0; i < p.palette.size(); ++i) {
        plte[order[i]] = p.palette[i];
    }
    p.palette = plte;
    for (uint16_t& s : p.samples) {
        s = static_cast<uint16_t>(order[s]);
    }
    return p;
}

png_picture eight_bit_256(png_picture p) {
    p.bit_depth = 8;
    p.palette = filled(p.palette, 256);
    return p;
}

png_picture truecolour(png_picture p, bool alpha, uint8_t depth = 8) {
    std::vector<uint16_t> samples;
    for (const uint16_t s : p.samples) {
        for (const uint8_t v : p.palette[s]) {
            samples.push_back(static_cast<uint16_t>(depth == 16 ? v * 257 : v));
        }
        if (alpha) {
            samples.push_back(depth == 16 ? 65535 : 255);
        }
    }
    p.samples = samples;
    p.colour_type = alpha ? png_colour::rgba : png_colour::rgb;
    p.bit_depth = depth;
    p.palette.clear();
    return p;
}

// Greyscale at `depth`: every colour of the palette must be a grey of that depth.
png_picture greyscale(png_picture p, uint8_t depth) {
    const unsigned top = (1u << depth) - 1;
    for (uint16_t& s : p.samples) {
        s = static_cast<uint16_t>(p.palette[s][0] * top / 255);
    }
    p.colour_type = png_colour::grey;
    p.bit_depth = depth;
    p.palette.clear();
    return p;
}

png_picture stripped(png_picture p) {
    p.texts.clear();
    return p;
}

struct editor_case {
    const char* name;
    std::function<png_picture(const png_picture&)> edit;
    bool keeps_record;
    std::vector<const char*> sources;  // the sources it applies to (their colours allow it)
};

// The faults of editors' copies that once came back as other tiles with status 0: each copy now
// gives the tiles it was made of, with the options it was written with or none at all.
TEST_F(CliPng, EditorCopiesOfAPictureGiveItsTilesBack) {
    dir.write("game.pal", from_hex("ff 7f 1f 00 e0 03 94 52"));  // white, red, green, grey 165
    const std::vector<picture_source> sources = {
        {"grey", {2, 16, false}, 32, {0, 1, 2, 3}, {}},
        {"game palette, 3 of its 4 colours",
         {2, 8, false},
         30,
         {0, 1, 3},
         {"--palette", "game.pal"}},
        {"tall", {2, 4, true}, 20, {0, 1, 2, 3}, {}},
        {"1bpp", {1, 16, false}, 24, {0, 1}, {}},
        {"white and black", {2, 16, false}, 32, {0, 3}, {}},
    };
    const std::vector<editor_case> edits = {
        {"untouched", [](const png_picture& p) { return p; }, true, {}},
        {"palette reordered",
         [](const png_picture& p) {
             return reordered(p, p.palette.size() == 4 ? std::vector<unsigned>{2, 0, 3, 1}
                                                       : std::vector<unsigned>{1, 0});
         },
         true,
         {}},
        {"palette reordered, record dropped",
         [](const png_picture& p) {
             return stripped(reordered(p, p.palette.size() == 4 ? std::vector<unsigned>{3, 2, 1, 0}
                                                                : std::vector<unsigned>{1, 0}));
         },
         false,
         {}},
        {"8-bit, 256 colours", [](const png_picture& p) { return eight_bit_256(p); }, true, {}},
        {"truecolour", [](const png_picture& p) { return truecolour(p, false); }, true, {}},
        {"truecolour, record dropped",
         [](const png_picture& p) { return stripped(truecolour(p, false)); },
         false,
         {}},
        {"truecolour and alpha, 16-bit",
         [](const png_picture& p) { return truecolour(p, true, 16); },
         true,
         {}},
        {"greyscale 8-bit",
         [](const png_picture& p) { return greyscale(p, 8); },
         true,
         {"grey", "tall", "1bpp", "white and black"}},
        {"greyscale 1-bit",
         [](const png_picture& p) { return greyscale(p, 1); },
         true,
         {"1bpp", "white and black"}},
        {"greyscale 1-bit, record dropped",
         [](const png_picture& p) { return stripped(greyscale(p, 1)); },
         false,
         {"1bpp", "white and black"}},
        {"interlaced",
         [](const png_picture& p) {
             png_picture q = truecolour(p, false);
             q.interlaced = true;
             return q;
         },
         true,
         {}},
    };
    uint32_t seed = 40;
    for (const picture_source& src : sources) {
        const bytes data = tiles_using(src.used, src.tiles, src.l, ++seed);
        dir.write("data.bin", data);
        const std::vector<std::string> write_opts = with(layout_options(src.l), src.palette);
        ASSERT_EQ(run(with({"-q", "--to-png"}, with(write_opts, {"data.bin", "pic.png"}))).status,
                  0);
        png_picture picture;
        std::string error;
        ASSERT_TRUE(read_png(dir.read("pic.png"), picture, error)) << error;
        const size_t capacity = size_t{picture.width / 8} * (picture.height / 8);
        for (const editor_case& e : edits) {
            if (!e.sources.empty() && std::find(e.sources.begin(), e.sources.end(),
                                                std::string(src.name)) == e.sources.end()) {
                continue;
            }
            SCOPED_TRACE(std::string(src.name) + ", " + e.name);
            dir.write("copy.png", write_png(e.edit(picture)));
            // With its record: no options needed. Without: the options it was written with, and
            // the padding comes back as blank tiles (a manifest's "tiles" tells them apart).
            std::vector<std::string> read_opts;
            bytes expected = data;
            if (!e.keeps_record) {
                read_opts = write_opts;
                expected.resize(capacity * 8 * src.l.bpp, 0);
            }
            const run_result r =
                run(with({"--from-png"}, with(read_opts, {"copy.png", "out.bin"})));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(dir.read("out.bin"), expected);
            if (src.l.bpp == 2 && e.keeps_record) {
                expect(run({"c", "--png", "copy.png", "out.lz"}),
                       c_success(data.size(), make_block(data).size()), "", 0);
                EXPECT_EQ(dir.read("out.lz"), make_block(data));
            }
        }
    }
}

// A copy that no longer shows the tiles, or options that contradict how the picture was made:
// refused with what and where, nothing written, every file as it was.
TEST_F(CliPng, PicturesThatCannotGiveTheirTilesBackAreRefused) {
    dir.write("game.pal", from_hex("ff 7f 1f 00 e0 03 94 52"));
    dir.write("same.pal", from_hex("ff 7f 1f 00 1f 00 94 52"));     // red twice
    dir.write("swapped.pal", from_hex("1f 00 ff 7f e0 03 94 52"));  // game.pal, red first
    const layout l{2, 16, false};
    const bytes data = tiles_using({0, 1, 2, 3}, 32, l, 7);
    dir.write("data.bin", data);
    ASSERT_EQ(run({"-q", "--to-png", "data.bin", "pic.png"}).status, 0);
    ASSERT_EQ(run({"-q", "--to-png", "--palette", "game.pal", "data.bin", "game.png"}).status, 0);
    png_picture grey, game;
    std::string error;
    ASSERT_TRUE(read_png(dir.read("pic.png"), grey, error)) << error;
    ASSERT_TRUE(read_png(dir.read("game.png"), game, error)) << error;
    // Pixel (5, 3) drawn in a colour of no palette.
    const auto new_colour = [](png_picture p) {
        p = truecolour(p, false);
        const size_t at = (3 * size_t{p.width} + 5) * 3;
        p.samples[at] = 12;
        p.samples[at + 1] = 200;
        p.samples[at + 2] = 34;
        return p;
    };
    const auto with_record = [](png_picture p, const std::string& text) {
        p.texts = {{"vorlane-tiles", text}};
        return p;
    };
    const std::string grey_record =
        "version=2 tiles=32 bpp=2 tall=no width=16 palette=ffffff,aaaaaa,555555,000000";
    struct case_ {
        const char* name;
        std::vector<std::string> opts;
        bytes file;
        std::string err;
        int status;
    };
    const std::vector<case_> cases = {
        {"a new colour in a copy with its record",
         {},
         write_png(new_colour(game)),
         "truecolour PNG: pixel at x 5, y 3 has red 12, green 200, blue 34 of 255, not one of the "
         "colours it was made with (#ffffff #ff0000 #00ff00 #a5a5a5, text chunk vorlane-tiles)\n"
         "Tile error",
         1},
        {"a new colour in a copy without its record",
         {},
         write_png(stripped(new_colour(grey))),
         "truecolour PNG: pixel at x 5, y 3 has red 12, green 200, blue 34 of 255, not one of the "
         "grey palette (#ffffff #aaaaaa #555555 #000000); the picture records no palette: give the "
         "one it was made with as --palette FILE\nTile error",
         1},
        {"a palette file's colours without its record or --palette",
         {},
         write_png(stripped(game)),
         "indexed PNG: pixel at x 1, y 0 has index 1, colour #ff0000, not one of the grey palette "
         "(#ffffff #aaaaaa #555555 #000000); the picture records no palette: give the one it was "
         "made with as --palette FILE\nTile error",
         1},
        {"a colour that --palette holds twice",
         {"--palette", "same.pal"},
         write_png(stripped(truecolour(game, false))),
         "truecolour PNG: pixel at x 1, y 0 has red 255, green 0, blue 0 of 255, which the palette "
         "in effect holds twice (#ffffff #ff0000 #ff0000 #a5a5a5)\nTile error",
         1},
        {"--bpp 1 on a picture of 2bpp tiles",
         {"--bpp", "1"},
         dir.read("pic.png"),
         "--bpp 1 contradicts the picture's record of 2bpp tiles (text chunk vorlane-tiles)\n"
         "Parameters error",
         255},
        {"--tall on a picture of single tiles",
         {"--tall"},
         dir.read("pic.png"),
         "--tall contradicts the picture's record of single 8x8 tiles (text chunk vorlane-tiles)\n"
         "Parameters error",
         255},
        {"--palette of the recorded colours in another order",
         {"--palette", "swapped.pal"},
         write_png(truecolour(game, false)),
         "--palette of #ff0000 #ffffff #00ff00 #a5a5a5 contradicts the picture's record of the "
         "palette #ffffff #ff0000 #00ff00 #a5a5a5 (text chunk vorlane-tiles)\nParameters error",
         255},
        {"--width on a picture of another width",
         {"--width", "8"},
         dir.read("pic.png"),
         "--width 8 contradicts the picture's record of 16 tiles to a row (text chunk "
         "vorlane-tiles)\nParameters error",
         255},
        {"a width an editor changed",
         {},
         [&] {
             png_picture p = grey;
             p.width = 64;  // the same pixels, 8 tiles to a row
             p.height = 32;
             return write_png(p);
         }(),
         "a picture of 64 x 32 pixels is 8 tiles wide, against the picture's record of 16 tiles "
         "to a row (text chunk vorlane-tiles): its tiles would not be read in their order\n"
         "Tile error",
         1},
        {"a record with a wrong CRC",
         {},
         [&] {
             bytes png = dir.read("pic.png");
             const std::string keyword = "vorlane-tiles";
             const auto at = std::search(png.begin(), png.end(), keyword.begin(), keyword.end());
             at[static_cast<long>(keyword.size()) + 9] ^= 1;  // a digit of "tiles=32"
             return png;
         }(),
         "",
         1},
        {"two records",
         {},
         write_png(grey, {{"vorlane-tiles", "32"}}),
         "the picture holds text chunk vorlane-tiles twice: it cannot tell how it was made\n"
         "Tile error",
         1},
        {"a record of a later version",
         {},
         write_png(with_record(grey, "version=3 tiles=32")),
         "text chunk vorlane-tiles holds \"version=3 tiles=32\", a record of version 3: a later "
         "version of the tool wrote it, and reads it\nTile error",
         1},
        {"a record cut short",
         {},
         write_png(with_record(grey, grey_record.substr(0, grey_record.size() - 7))),
         "text chunk vorlane-tiles holds \"" + grey_record.substr(0, grey_record.size() - 7) +
             "\", not a record of version 2\nTile error",
         1},
    };
    dir.write("rom.gbc", image_with(0x200, make_block(data)));
    const bytes rom = dir.read("rom.gbc");
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("copy.png", c.file);
        for (const bool compress : {false, true}) {
            const run_result r =
                compress ? run(with({"c", "--png"}, with(c.opts, {"copy.png", "rom.gbc", "0x200"})))
                         : run(with({"--from-png"}, with(c.opts, {"copy.png", "out.bin"})));
            EXPECT_EQ(r.out, compress ? C_MODE : "");
            if (c.err.empty()) {
                EXPECT_EQ(r.err.find("not a PNG that can be read: "), 0u) << r.err;
                EXPECT_EQ(r.err.rfind("\nPNG error"), r.err.size() - 10) << r.err;
            } else {
                EXPECT_EQ(r.err, c.err);
            }
            EXPECT_EQ(r.status, c.status);
            EXPECT_FALSE(dir.exists("out.bin"));
            EXPECT_EQ(dir.read("rom.gbc"), rom);
            EXPECT_EQ(dir.read("copy.png"), c.file);
        }
    }

    // A palette of two equal colours is refused when a picture is written: it could not be read
    // back. A 1bpp picture uses the first two colours only.
    const std::string twice =
        "same.pal: colours 1 and 2 of the palette are both #ff0000: a picture of them could not "
        "be read back\nPalette error";
    expect(run({"--to-png", "--palette", "same.pal", "data.bin", "out.png"}), "", twice, 1);
    expect(run({"d", "--png", "--palette", "same.pal", "rom.gbc", "out.png", "0x200"}), D_MODE,
           twice, 1);
    expect(run({"--unpack", "--png", "--palette", "same.pal", "rom.gbc", "proj"}), "", twice, 1);
    EXPECT_FALSE(dir.exists("out.png"));
    EXPECT_FALSE(dir.exists("proj"));
    EXPECT_EQ(run({"-q", "--to-png", "--bpp", "1", "--palette", "same.pal", "data.bin", "out.png"})
                  .status,
              0);
}

// A project folder: the entry of a pictured block says how many tiles it holds and in which
// colours, so that a copy whose record an editor dropped still builds the block it came from.
TEST_F(CliPng, ManifestRecordsTheTilesOfItsPictures) {
    // 45 tiles of three colours (index 2 made 3): the picture's last row has three cells of
    // padding.
    bytes tiles = tile_graphics(45 * 16, 12);
    for (size_t i = 0; i < tiles.size(); i += 2) {
        tiles[i] |= tiles[i + 1];
    }
    bytes image(0x2000, 0xff);
    const bytes block = make_block(tiles);
    std::copy(block.begin(), block.end(), image.begin() + 0x400);
    dir.write("rom.gbc", image);
    dir.write("game.pal", from_hex("ff 7f 1f 00 e0 03 94 52"));
    ASSERT_EQ(run({"--unpack", "--png", "--palette", "game.pal", "rom.gbc", "proj"}).status, 0);
    std::string manifest = text_of(dir.read("proj/manifest.json"));
    const std::string keys =
        "\"tiles\": 45, \"palette\": [\"#ffffff\", \"#ff0000\", \"#00ff00\", \"#a5a5a5\"]}";
    ASSERT_NE(manifest.find(keys), std::string::npos) << manifest;
    const std::string bin_file = "\"file\": \"blocks/0400.bin\"";
    const auto with_entry = [&](const std::string& file, const std::string& more = "") {
        std::string text = manifest;
        text.replace(text.find(bin_file), bin_file.size(), "\"file\": \"" + file + "\"" + more);
        dir.write("proj/manifest.json", from_text(text));
    };
    const auto pack = [&]() {
        std::filesystem::remove(dir.file("out.gbc"));
        return run({"--pack", "proj", "rom.gbc", "out.gbc"});
    };
    // The unedited folder, the picture itself, and an editor's truecolour copy without its
    // record: each builds the image unchanged (the padding is not read as tiles).
    png_picture picture;
    std::string error;
    ASSERT_TRUE(read_png(dir.read("proj/blocks/0400.png"), picture, error)) << error;
    dir.write("proj/copy.png", write_png(stripped(truecolour(picture, false))));
    for (const std::string& file : {std::string("blocks/0400.bin"), std::string("blocks/0400.png"),
                                    std::string("copy.png")}) {
        SCOPED_TRACE(file);
        with_entry(file);
        const run_result r = pack();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("out.gbc"), image);
    }

    // A tile drawn in the padding, a picture cut shorter, a .bin of another length: each fails
    // its entry with both counts. Changing "tiles" builds the block of that size on purpose.
    png_picture drawn = stripped(truecolour(picture, false));
    drawn.samples[(17 * size_t{drawn.width} + 8 * 14 + 2) * 3] = 0;  // tile 46: red 0, a green
    drawn.samples[(17 * size_t{drawn.width} + 8 * 14 + 2) * 3 + 2] = 0;
    dir.write("proj/drawn.png", write_png(drawn));
    png_picture cut = picture;
    cut.height = 16;
    cut.samples.resize(size_t{cut.width} * 16);
    dir.write("proj/cut.png", write_png(cut));
    dir.write("proj/long.bin", bytes(46 * 16, 0));
    dir.write("proj/odd.bin", bytes(45 * 16 + 5, 0));
    const std::string change =
        "; to build a block of another size on purpose, change \"tiles\" in the entry";
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"drawn.png",
         "0x400: \"drawn.png\": Tile error: the picture holds 47 tiles, past blank "
         "padding; the entry says \"tiles\": 45" +
             change},
        {"cut.png",
         "0x400: \"cut.png\": Tile error: a picture of 128 x 16 pixels holds 32 tiles; "
         "the entry says \"tiles\": 45" +
             change},
        {"long.bin",
         "0x400: \"long.bin\" holds 736 bytes, 46 tiles of 16 bytes; the entry says "
         "\"tiles\": 45" +
             change},
        {"odd.bin",
         "0x400: \"odd.bin\" holds 725 bytes, not a whole number of tiles of 16 bytes; the entry "
         "says \"tiles\": 45; to build a block of bytes that are not tiles on purpose, remove "
         "\"tiles\" (and \"bpp\" and \"tall\") from the entry"},
    };
    for (const auto& [file, line] : refusals) {
        SCOPED_TRACE(file);
        with_entry(file);
        const run_result r = pack();
        EXPECT_EQ(r.err, line + "\nManifest error");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(dir.exists("out.gbc"));
        EXPECT_EQ(dir.read("rom.gbc"), image);
    }
    // 47 tiles on purpose: read, and their block, longer, no longer fits where the old one was
    // (it would move with "free" space and "pointers").
    manifest.replace(manifest.find("\"tiles\": 45"), 11, "\"tiles\": 47");
    with_entry("drawn.png");
    const run_result r = pack();
    EXPECT_EQ(r.err.find("0x400: does not fit: "), 0u) << r.err;
    EXPECT_EQ(r.status, 1);

    // An entry's "tall" that contradicts the record fails the entry; a "palette" of the wrong
    // count is refused as any malformed key is.
    with_entry("blocks/0400.png", ", \"tall\": true");
    EXPECT_EQ(pack().err,
              "0x400: \"blocks/0400.png\": Parameters error: \"tall\": true "
              "contradicts the picture's record of single 8x8 tiles (text chunk "
              "vorlane-tiles)\nManifest error");
    std::string two = manifest;
    two.replace(two.find(", \"#00ff00\", \"#a5a5a5\""), 22, "");
    dir.write("proj/manifest.json", from_text(two));
    EXPECT_EQ(pack().err,
              "0x400: \"palette\" is not a list of 4 colours \"#rrggbb\" (one for "
              "each index of 2bpp tiles)\nManifest error");
}

// ---- Without libspng ----

TEST(CliPngAbsent, EveryPictureFormIsRefusedWhenPngSupportIsNotBuilt) {
    if (png_built()) {
        GTEST_SKIP() << "the tool is built with PNG support";
    }
    scratch_dir dir;
    dir.write("data.bin", random_bytes(64, 4));
    dir.write("rom.gbc", image_with(0x40, make_block(random_bytes(64, 4))));
    const bytes rom = dir.read("rom.gbc");
    struct absent_case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<absent_case> cases = {
        {{"d", "--png", "rom.gbc", "out.png", "0x40"}, D_MODE},
        {{"c", "--png", "data.bin", "out.lz"}, C_MODE},
        {{"c", "--png", "data.bin", "rom.gbc", "0x40"}, C_MODE},
        {{"--to-png", "data.bin", "out.png"}, ""},
        {{"--from-png", "data.bin", "out.bin"}, ""},
    };
    for (const absent_case& c : cases) {
        const run_result r = run_tool(c.args, dir.path());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, NOT_BUILT);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_FALSE(dir.exists("out.png"));
    EXPECT_FALSE(dir.exists("out.lz"));
    EXPECT_FALSE(dir.exists("out.bin"));
    EXPECT_EQ(dir.read("rom.gbc"), rom);

    // A project folder: no pictures unpacked, and a picture entry refused by its line.
    const tile_project p;
    dir.write("game.gbc", p.image);
    const run_result unpacked = run_tool({"--unpack", "--png", "game.gbc", "never"}, dir.path());
    EXPECT_EQ(unpacked.err, NOT_BUILT);
    EXPECT_EQ(unpacked.status, 1);
    EXPECT_FALSE(dir.exists("never"));
    ASSERT_EQ(run_tool({"--unpack", "game.gbc", "proj"}, dir.path()).status, 0);
    std::string manifest = text_of(dir.read("proj/manifest.json"));
    const std::string bin_file = "\"blocks/0400.bin\"";
    manifest.replace(manifest.find(bin_file), bin_file.size(), "\"tiles.png\"");
    dir.write("proj/manifest.json", from_text(manifest));
    dir.write("proj/tiles.png", from_text("a picture"));
    const run_result packed = run_tool({"--pack", "proj", "game.gbc", "out.gbc"}, dir.path());
    EXPECT_EQ(packed.err, "0x400: \"tiles.png\": " + NOT_BUILT + "\nManifest error");
    EXPECT_EQ(packed.status, 1);
    EXPECT_FALSE(dir.exists("out.gbc"));
}

}  // namespace

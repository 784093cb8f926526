// Reading pictures of tiles (programs/png.cpp over libspng): a block's worth of tiles (3840, 61440
// bytes) and a whole cartridge's (32768 tiles, 512 KiB), each as the tool writes it (indexed, read
// by index) and as an editor's truecolour copy without its record (read by colour, with options),
// and the decoder on the largest picture read, 8192 x 4096 pixels of 16-bit RGBA in one colour.
//
//   picture_bench --benchmark_repetitions=5   the figures in docs/pictures.md (ms per picture)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "png.h"
#include "png_codec.h"
#include "test_data.h"

using namespace vorlane;
using namespace vorlane::cli;

namespace {

bytes tool_picture(size_t tiles) {
    const bytes data = tile_graphics(tiles * 16, 9);
    tile_layout layout;
    std::vector<uint8_t> png;
    std::string detail;
    if (write_tiles_png(data.data(), tiles, layout, grey_palette(2), png, detail) !=
        png_result::ok) {
        std::abort();
    }
    return png;
}

// The tool's picture as 8-bit truecolour, its record dropped.
bytes truecolour_copy(const bytes& png) {
    png_picture p;
    std::string error;
    if (!read_png(png, p, error)) {
        std::abort();
    }
    std::vector<uint16_t> samples;
    for (const uint16_t s : p.samples) {
        samples.insert(samples.end(), p.palette[s].begin(), p.palette[s].end());
    }
    p.samples = std::move(samples);
    p.colour_type = png_colour::rgb;
    p.bit_depth = 8;
    p.palette.clear();
    p.texts.clear();
    return write_png(p);
}

bytes largest_picture() {
    png_picture p;
    p.width = 8192;
    p.height = 4096;
    p.colour_type = png_colour::rgba;
    p.bit_depth = 16;
    p.samples.assign(size_t{p.width} * p.height * 4, 65535);
    return write_png(p);
}

void read_picture(benchmark::State& state, const bytes& png, const picture_request& request) {
    size_t tiles = 0;
    for (auto _ : state) {
        picture_tiles out;
        std::string detail;
        if (read_tiles_png(png.data(), png.size(), request, out, detail) != png_result::ok) {
            state.SkipWithError(detail.c_str());
            return;
        }
        tiles = out.bytes.size() / 16;
    }
    state.counters["tiles"] = static_cast<double>(tiles);
    state.counters["file_bytes"] = static_cast<double>(png.size());
}

void BM_tool_picture(benchmark::State& state) {
    const bytes png = tool_picture(static_cast<size_t>(state.range(0)));
    read_picture(state, png, picture_request{});
}

void BM_truecolour_copy(benchmark::State& state) {
    const bytes png = truecolour_copy(tool_picture(static_cast<size_t>(state.range(0))));
    picture_request request;
    request.bpp = 2;
    read_picture(state, png, request);
}

void BM_largest_picture(benchmark::State& state) {
    static const bytes png = largest_picture();
    read_picture(state, png, picture_request{});
}

}  // namespace

BENCHMARK(BM_tool_picture)->Arg(3840)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_truecolour_copy)->Arg(3840)->Arg(32768)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_largest_picture)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

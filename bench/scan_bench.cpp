// Throughput of the scan over 4 MiB images, the size of a large cartridge, on one thread and on
// every hardware thread:
//   random     random bytes: nothing but misplaced offsets and chance blocks
//   cartridge  blocks of text, tiles, tile maps and zero runs (500 to 61440 bytes each) between
//              random filler and 0xff padding, as in a game's image
//   text       uncompressed text: every offset decodes as a block of printable bytes
//
//   scan_bench --benchmark_repetitions=5   the README's figures (ms per 4 MiB image)
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "scan.h"
#include "test_data.h"

using namespace vorlane;

namespace {

constexpr size_t IMAGE_SIZE = size_t{4} << 20;

bytes cartridge_image(uint32_t seed) {
    bytes image;
    uint32_t n = seed;
    while (image.size() < IMAGE_SIZE) {
        n = n * 1103515245u + 12345u;
        const size_t size = 500 + (n >> 8) % (MAX_INPUT_SIZE - 500);
        bytes data;
        switch ((n >> 4) % 4) {
            case 0:
                data = english_text(size, n);
                break;
            case 1:
                data = tile_graphics(size, n);
                break;
            case 2:
                data = tile_map(size, n);
                break;
            default:
                data = zero_runs(size, n);
                break;
        }
        const bytes block = make_block(data);
        image.insert(image.end(), block.begin(), block.end());
        const bytes filler = random_bytes((n >> 12) % 2048, n);
        image.insert(image.end(), filler.begin(), filler.end());
        image.insert(image.end(), (n >> 20) % 1024, 0xff);
    }
    image.resize(IMAGE_SIZE);
    return image;
}

void run_scan(benchmark::State& state, const bytes& image, unsigned threads) {
    scan_options options;
    options.threads = threads;
    uint64_t exact = 0;
    for (auto _ : state) {
        const scan_result r = scan_image(image.data(), image.size(), options);
        exact = r.exact_blocks;
        benchmark::DoNotOptimize(r.blocks.data());
    }
    state.counters["exact_blocks"] = static_cast<double>(exact);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

}  // namespace

int main(int argc, char** argv) {
    static const bytes random = random_bytes(IMAGE_SIZE, 1);
    static const bytes cartridge = cartridge_image(2);
    static const bytes text = english_text(IMAGE_SIZE, 3);
    const std::pair<const char*, const bytes*> images[] = {
        {"random", &random}, {"cartridge", &cartridge}, {"text", &text}};
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    for (const auto& image : images) {
        for (const unsigned threads : {1u, all}) {
            const bytes* data = image.second;
            const std::string name =
                std::string(image.first) + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(
                name.c_str(), [data, threads](benchmark::State& s) { run_scan(s, *data, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

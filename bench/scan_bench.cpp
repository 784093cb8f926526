// Throughput of the scan over 4 MiB images, the size of a large cartridge, on one thread and on
// every hardware thread, for the default listing and for --all: the images of scan_images.h
// (random, cartridge, text, and the two made against the scan, staggered and headers).
//
//   scan_bench --benchmark_repetitions=5   the figures in docs/performance.md (ms per 4 MiB image)
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "scan.h"
#include "scan_images.h"

using namespace vorlane;

namespace {

constexpr size_t IMAGE_SIZE = size_t{4} << 20;

void run_scan(benchmark::State& state, const bytes& image, unsigned threads, bool all) {
    scan_options options;
    options.threads = threads;
    options.all = all;
    uint64_t exact = 0;
    uint64_t listed = 0;
    for (auto _ : state) {
        listed = 0;
        const scan_result r =
            scan_image(image.data(), image.size(), options,
                       [&](const found_block*, size_t count) { listed += count; });
        exact = r.exact_blocks;
    }
    state.counters["exact_blocks"] = static_cast<double>(exact);
    state.counters["listed"] = static_cast<double>(listed);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const char* const names[] = {"random", "cartridge", "text", "staggered", "headers"};
    static std::vector<bytes> images;
    for (const char* name : names) {
        images.push_back(bench_image(name, IMAGE_SIZE));
    }
    const unsigned all_threads = std::max(1u, std::thread::hardware_concurrency());
    for (size_t n = 0; n < images.size(); ++n) {
        for (const bool all : {false, true}) {
            for (const unsigned threads : {1u, all_threads}) {
                const bytes* data = &images[n];
                const std::string name = std::string(names[n]) + (all ? "/all" : "") +
                                         "/threads:" + std::to_string(threads);
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [data, threads, all](benchmark::State& s) { run_scan(s, *data, threads, all); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

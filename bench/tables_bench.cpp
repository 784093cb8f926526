// Finding pointer tables in 4 MiB images: the made cartridge of the tests (five tables, 35 blocks
// among random filler and padding, test_data.h) and random bytes, on every hardware thread and on
// one; and the search over exact blocks already known (the scan left out), on the cartridge.
//
//   tables_bench --benchmark_repetitions=5   the figures in docs/performance.md
#include <benchmark/benchmark.h>

#include "pointer_tables.h"
#include "scan.h"
#include "test_data.h"

using namespace vorlane;

namespace {

constexpr size_t MIB4 = 4u << 20;

const bytes& cartridge() {
    static const bytes image = make_table_cartridge(MIB4, 7).image;
    return image;
}

const bytes& noise() {
    static const bytes image = random_bytes(MIB4, 5);
    return image;
}

void find(benchmark::State& state, const bytes& image) {
    table_search_options options;
    options.threads = static_cast<unsigned>(state.range(0));
    size_t found = 0;
    for (auto _ : state) {
        found = find_tables(image.data(), image.size(), options).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["tables"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

void BM_find_tables_cartridge(benchmark::State& state) {
    find(state, cartridge());
}

void BM_find_tables_random(benchmark::State& state) {
    find(state, noise());
}

void BM_find_tables_among_known_blocks(benchmark::State& state) {
    const bytes& image = cartridge();
    scan_options all;
    all.all = true;
    const std::vector<found_block> exact = scan_image(image.data(), image.size(), all).blocks;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_tables_among(image.data(), image.size(), exact, 4));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}

}  // namespace

// 0: one thread per hardware thread.
BENCHMARK(BM_find_tables_cartridge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_find_tables_random)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_find_tables_among_known_blocks)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The whole-image build: a 4 MiB image with 1,000 blocks (text, tiles, tile maps, zero runs of
// 1,000 to 7,000 bytes among random filler), every block edited: a few bytes of each moved
// elsewhere in it, as a translation changes words, so that some blocks need the smallest block to
// fit. On one thread, four, and one per hardware thread; then the BPS and IPS patches of the
// build.
//
//   rebuild_bench --benchmark_repetitions=5   the figures in docs/performance.md (ms per build)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "compress.h"
#include "patch.h"
#include "rebuild.h"
#include "test_data.h"

using namespace vorlane;

namespace {

constexpr size_t IMAGE_SIZE = size_t{4} << 20;
constexpr size_t BLOCKS = 1000;

struct workload {
    bytes image;
    std::vector<block_edit> edits;
};

workload make_workload() {
    workload w;
    std::vector<bytes> data;
    uint32_t n = 1;
    while (data.size() < BLOCKS) {
        n = n * 1103515245u + 12345u;
        const size_t size = 1000 + (n >> 8) % 6000;
        data.push_back(cartridge_data((n >> 4) % 4, size, n));
        block_edit e{};
        e.offset = w.image.size();
        const bytes block = make_block(data.back());
        w.image.insert(w.image.end(), block.begin(), block.end());
        const bytes filler = random_bytes((n >> 12) % 1024, n);
        w.image.insert(w.image.end(), filler.begin(), filler.end());
        // Eight bytes copied from one place of the data to another.
        e.data = data.back();
        const size_t from = (n >> 3) % (size - 8), to = (n >> 11) % (size - 8);
        std::copy(e.data.begin() + from, e.data.begin() + from + 8, e.data.begin() + to);
        w.edits.push_back(e);
    }
    w.image.resize(IMAGE_SIZE, 0xff);
    // An edit that fits in no way is made shorter, so that the build succeeds.
    rebuild_result r = rebuild_image(w.image.data(), w.image.size(), w.edits, {});
    for (const rebuild_failure& f : r.failures) {
        w.edits[f.edit].data.resize(w.edits[f.edit].data.size() - 64);
    }
    return w;
}

const workload& the_workload() {
    static const workload w = make_workload();
    return w;
}

void BM_rebuild(benchmark::State& state) {
    const workload& w = the_workload();
    rebuild_options options;
    options.threads = static_cast<unsigned>(state.range(0));
    size_t smallest = 0, failures = 0;
    for (auto _ : state) {
        const rebuild_result r = rebuild_image(w.image.data(), w.image.size(), w.edits, options);
        failures = r.failures.size();
        smallest = static_cast<size_t>(std::count_if(
            r.blocks.begin(), r.blocks.end(), [](const rebuilt_block& b) { return b.smallest; }));
        benchmark::DoNotOptimize(r.image.data());
    }
    state.counters["edits"] = static_cast<double>(w.edits.size());
    state.counters["smallest"] = static_cast<double>(smallest);
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["threads"] =
        options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

// The patches from the image to the built one.
void BM_patch(benchmark::State& state) {
    const workload& w = the_workload();
    const rebuild_result r = rebuild_image(w.image.data(), w.image.size(), w.edits, {});
    size_t length = 0;
    for (auto _ : state) {
        bytes patch;
        if (state.range(0) == 0) {
            patch = make_bps(w.image.data(), w.image.size(), r.image.data(), r.image.size());
        } else {
            make_ips(w.image.data(), w.image.size(), r.image.data(), r.image.size(), patch);
        }
        length = patch.size();
        benchmark::DoNotOptimize(patch.data());
    }
    state.SetLabel(state.range(0) == 0 ? "bps" : "ips");
    state.counters["patch_bytes"] = static_cast<double>(length);
}

}  // namespace

BENCHMARK(BM_rebuild)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_patch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

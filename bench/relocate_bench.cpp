// Moving blocks on a 4 MiB image of 256 banks with 1,000 blocks (text, tiles, tile maps, zero runs
// of 500 to 3,000 bytes, each bank's blocks touching, 0xff padding at each bank's end) and a table
// of two pointers a block (le16_bank, bank_le16) in bank 1: the pointer search for one offset, the
// free-space candidates, the checks of 2,000 pointers against the blocks and 255 free ranges, and
// whole builds with every pointer declared: none of the blocks moving, and 100 of them grown so
// that each must move (on four threads).
//
//   relocate_bench --benchmark_repetitions=5   the figures in docs/performance.md
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "compress.h"
#include "rebuild.h"
#include "relocate.h"
#include "test_data.h"

using namespace vorlane;

namespace {

constexpr size_t BANKS = 256;
constexpr size_t BLOCKS = 1000;
constexpr size_t TABLE = 0x4000;  // bank 1: 5 bytes a block

struct workload {
    bytes image = bytes(BANKS * BANK_SIZE, 0xff);
    std::vector<block_edit> edits;  // every block unchanged, with its two pointers
    std::vector<listed_block> listed;
    std::vector<free_range> free;  // every bank's padding from bank 2 on
};

workload make_workload() {
    workload w;
    const bytes table_filler = random_bytes(BANK_SIZE, 3);
    std::copy(table_filler.begin(), table_filler.end(), w.image.begin() + BANK_SIZE);
    uint32_t n = 7;
    size_t bank = 2;
    size_t at = bank * BANK_SIZE;
    while (w.edits.size() < BLOCKS) {
        n = n * 1103515245u + 12345u;
        const size_t size = 500 + (n >> 8) % 2500;
        const bytes data = cartridge_data((n >> 4) % 4, size, n);
        const bytes block = make_block(data);
        if (at + block.size() + 0x400 > (bank + 1) * BANK_SIZE) {
            w.free.push_back({at, (bank + 1) * BANK_SIZE - 1});
            ++bank;
            at = bank * BANK_SIZE;
        }
        std::copy(block.begin(), block.end(), w.image.begin() + static_cast<long>(at));
        block_edit e{};
        e.offset = at;
        e.data = data;
        const size_t site = TABLE + w.edits.size() * 5;
        e.pointers = {{site, pointer_site::form::le16_bank},
                      {site + 3 + 0x2000, pointer_site::form::bank_le16}};
        for (const pointer_site& s : e.pointers) {
            write_pointer(w.image.data(), w.image.size(), s, at);
        }
        w.listed.push_back({at, block.size()});
        w.edits.push_back(std::move(e));
        at += block.size();
    }
    w.free.push_back({at, (bank + 1) * BANK_SIZE - 1});
    for (size_t b = bank + 1; b < BANKS; ++b) {
        w.free.push_back({b * BANK_SIZE, (b + 1) * BANK_SIZE - 1});
    }
    return w;
}

const workload& the_workload() {
    static const workload w = make_workload();
    return w;
}

void BM_pointer_search(benchmark::State& state) {
    const workload& w = the_workload();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            find_pointer_candidates(w.image.data(), w.image.size(), w.edits[500].offset));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.image.size()));
}

void BM_free_candidates(benchmark::State& state) {
    const workload& w = the_workload();
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_free_candidates(w.image.data(), w.image.size(), w.listed));
    }
}

void BM_checks(benchmark::State& state) {
    const workload& w = the_workload();
    std::vector<pointed_block> pointed;
    for (const block_edit& e : w.edits) {
        pointed.push_back({e.offset, e.pointers, 0});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            plan_moves(w.image.data(), w.image.size(), pointed, w.listed, {}, w.free));
    }
}

// Every edit declared with its pointers; `grown` of them (every tenth) longer than fits, so that
// they move.
void BM_rebuild(benchmark::State& state) {
    const workload& w = the_workload();
    std::vector<block_edit> edits = w.edits;
    const size_t grown = static_cast<size_t>(state.range(0));
    for (size_t i = 0; i < grown; ++i) {
        block_edit& e = edits[i * (BLOCKS / grown)];
        const bytes more = random_alphabet(e.data.size() / 4, 200, static_cast<uint32_t>(i));
        e.data.insert(e.data.end(), more.begin(), more.end());
    }
    rebuild_options options;
    options.free = w.free;
    options.threads = 4;
    size_t moved = 0;
    for (auto _ : state) {
        const rebuild_result r = rebuild_image(w.image.data(), w.image.size(), edits, options);
        if (!r.failures.empty()) {
            state.SkipWithError(r.failures[0].reason.c_str());
            break;
        }
        moved = static_cast<size_t>(
            std::count_if(r.blocks.begin(), r.blocks.end(),
                          [](const rebuilt_block& b) { return b.fate == block_fate::moved; }));
    }
    state.counters["moved"] = static_cast<double>(moved);
}

BENCHMARK(BM_pointer_search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_free_candidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_checks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rebuild)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Text through a table of 4,000 entries (text_tables.h): reading the table, and 1 MiB each way,
// bytes to text (dump) and text to bytes (insert), on one thread.
//
//   text_bench --benchmark_repetitions=5   the figures in docs/performance.md
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text_table.h"
#include "text_tables.h"

using namespace vorlane;

namespace {

constexpr size_t TEXT_SIZE = size_t{1} << 20;

const text_table& table() {
    static const text_table t = [] {
        text_table made;
        parse_text_table(bench_table(), made);
        return made;
    }();
    return t;
}

void BM_parse_table(benchmark::State& state) {
    const std::string file = bench_table();
    for (auto _ : state) {
        text_table t;
        benchmark::DoNotOptimize(parse_text_table(file, t));
    }
    state.counters["entries"] = static_cast<double>(table().entries().size());
}

// 1 MiB of bytes to text.
void BM_dump(benchmark::State& state) {
    const bytes data = bench_text_bytes(TEXT_SIZE, 1);
    size_t text_bytes = 0;
    for (auto _ : state) {
        const dumped_text d = dump_text(table(), data.data(), data.size());
        text_bytes = d.text_bytes;
        benchmark::DoNotOptimize(d.text.data());
    }
    state.counters["as_text"] = static_cast<double>(text_bytes) / static_cast<double>(data.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// 1 MiB of text (a dump, cut at a line) to bytes.
void BM_insert(benchmark::State& state) {
    const bytes data = bench_text_bytes(TEXT_SIZE, 2);
    std::string text = dump_text(table(), data.data(), data.size()).text;
    text.resize(text.rfind('\n', TEXT_SIZE) + 1);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(insert_text(table(), text, out));
    }
    state.counters["bytes_out"] = static_cast<double>(out.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_parse_table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insert)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

// Throughput of the fast compressor, the exhaustive reference and the decompressor on a small
// generated corpus of 61440-byte blocks, the largest the tool makes, and of memcpy of as many
// bytes, the decoder's physical limit. After the usual output it prints a table of MB/s and of
// the fast/reference and fast/decompress ratios, and one of the decoder against memcpy.
//
//   compress_bench --benchmark_repetitions=5   the tables in docs/performance.md (the reference
//                                              takes a minute)
//   compress_bench --benchmark_filter=fast
//   compress_bench --benchmark_filter='fast|smallest'   the smallest block beside the exact one
//   compress_bench --benchmark_filter='decompress|memcpy'   the decoder against memcpy
//   compress_bench --benchmark_filter='fast|bounded'   the worst input beside the bound
//   compress_bench --benchmark_filter=suffix_sort   the second finder's suffix sort alone
//
// `bounded` makes the whole block with the finder whose cost does not depend on the data (the
// walks' budget at 0): what any input costs at most, give or take the walks' allowance. The last
// table sets the slowest of the inputs built or searched against the finder beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compress.h"
#include "decompress.h"
#include "suffix_sort.h"
#include "test_data.h"

using namespace vorlane;

namespace {

// The generated inputs, and the ones kept as files in bench/inputs.
const std::vector<named_input>& corpus() {
    static const std::vector<named_input> entries = [] {
        std::vector<named_input> all = benchmark_corpus();
        for (const char* name :
             {"climbed_binary_runs", "climbed_then_flood", "climbed_then_flood_searched",
              "climbed_then_period", "climbed_then_ruler", "climbed_then_words"}) {
            const std::string path = std::string(VORLANE_BENCH_INPUTS) + "/" + name + ".bin";
            bytes data(MAX_INPUT_SIZE);
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                continue;
            }
            data.resize(std::fread(data.data(), 1, data.size(), f));
            std::fclose(f);
            all.push_back({name, data});
        }
        return all;
    }();
    return entries;
}

// The inputs made against the finder: the ones the worst case is looked for among.
bool adversarial(const std::string& name) {
    for (const char* ordinary : {"text", "tiles", "tile_map", "random", "zeros"}) {
        if (name == ordinary) {
            return false;
        }
    }
    return true;
}

void run_bounded(benchmark::State& state, const bytes& input) {
    bytes out(DATA_SIZE);
    const compress_workspace_ptr ws(compress_workspace_create());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            compress_with_budget(*ws, input.data(), out.data(), input.size(), 0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void run_compress(benchmark::State& state, const bytes& input, bool fast) {
    bytes out(DATA_SIZE);
    for (auto _ : state) {
        const uint32_t n = fast ? compress(input.data(), out.data(), input.size())
                                : compress_reference(input.data(), out.data(), input.size());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void run_smallest(benchmark::State& state, const bytes& input) {
    bytes out(DATA_SIZE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(compress_smallest(input.data(), out.data(), input.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void run_decompress(benchmark::State& state, const bytes& input) {
    bytes block(DATA_SIZE), read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE);
    const uint32_t length = compress(input.data(), block.data(), input.size());
    std::copy(block.begin() + 2, block.begin() + length, read_buf.begin());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            decompress(read_buf.data(), write_buf.data(), static_cast<uint32_t>(input.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// The second finder's suffix sort alone, of what it sorts: 4,096 zero bytes, then the input.
void run_suffix_sort(benchmark::State& state, const bytes& input) {
    bytes text(WINDOW_SIZE, 0);
    text.insert(text.end(), input.begin(), input.end());
    const auto room = std::make_unique<suffix_sort_room>();
    std::vector<uint16_t> order(text.size()), place(text.size());
    for (auto _ : state) {
        sort_suffixes(text.data(), static_cast<uint32_t>(text.size()), order.data(), place.data(),
                      *room);
        benchmark::DoNotOptimize(order.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void run_memcpy(benchmark::State& state, const bytes& input) {
    bytes out(DATA_SIZE);
    for (auto _ : state) {
        std::memcpy(out.data(), input.data(), input.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Records MB/s per benchmark for the summary table: the best of the repetitions, since on a
// shared machine the slow runs are the ones something else disturbed.
class table_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> mbps;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (run.run_type != Run::RT_Iteration || it == run.counters.end()) {
                continue;
            }
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find("/min_time"));
            name = name.substr(0, name.find("/repeats"));
            double& best = mbps[name];
            best = std::max(best, it->second.value / 1e6);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& entry : corpus()) {
        const bytes* data = &entry.data;
        benchmark::RegisterBenchmark((std::string("fast/") + entry.name).c_str(),
                                     [data](benchmark::State& s) { run_compress(s, *data, true); });
        benchmark::RegisterBenchmark((std::string("reference/") + entry.name).c_str(),
                                     [data](benchmark::State& s) { run_compress(s, *data, false); })
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((std::string("decompress/") + entry.name).c_str(),
                                     [data](benchmark::State& s) { run_decompress(s, *data); });
        benchmark::RegisterBenchmark((std::string("smallest/") + entry.name).c_str(),
                                     [data](benchmark::State& s) { run_smallest(s, *data); });
        benchmark::RegisterBenchmark((std::string("memcpy/") + entry.name).c_str(),
                                     [data](benchmark::State& s) { run_memcpy(s, *data); });
        benchmark::RegisterBenchmark((std::string("bounded/") + entry.name).c_str(),
                                     [data](benchmark::State& s) { run_bounded(s, *data); });
        benchmark::RegisterBenchmark((std::string("suffix_sort/") + entry.name).c_str(),
                                     [data](benchmark::State& s) { run_suffix_sort(s, *data); });
    }
    benchmark::Initialize(&argc, argv);
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf(
        "\n| input | block/input | fast MB/s | reference MB/s | decompress MB/s | "
        "fast/reference | decompress/fast | smallest MB/s | smallest/exact block | "
        "smallest time/fast |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& entry : corpus()) {
        bytes out(DATA_SIZE);
        const double ratio =
            static_cast<double>(compress(entry.data.data(), out.data(), entry.data.size())) /
            static_cast<double>(entry.data.size());
        auto get = [&](const char* kind) {
            const auto it = reporter.mbps.find(std::string(kind) + "/" + entry.name);
            return it == reporter.mbps.end() ? 0.0 : it->second;
        };
        const double fast = get("fast"), ref = get("reference"), dec = get("decompress");
        const double smallest = get("smallest");
        const double smallest_ratio =
            static_cast<double>(
                compress_smallest(entry.data.data(), out.data(), entry.data.size())) /
            static_cast<double>(compress(entry.data.data(), out.data(), entry.data.size()));
        std::printf("| %s | %.3f | %.1f | %.3f | %.1f | %.0fx | %.1fx | %.1f | %.3f | %.2fx |\n",
                    entry.name.c_str(), ratio, fast, ref, dec, ref > 0 ? fast / ref : 0.0,
                    fast > 0 ? dec / fast : 0.0, smallest, smallest_ratio,
                    smallest > 0 ? fast / smallest : 0.0);
    }
    std::printf(
        "\n| input | decompress MB/s | memcpy MB/s | decompress time/memcpy "
        "|\n|---|---|---|---|\n");
    for (const auto& entry : corpus()) {
        const auto get = [&](const char* kind) {
            const auto it = reporter.mbps.find(std::string(kind) + "/" + entry.name);
            return it == reporter.mbps.end() ? 0.0 : it->second;
        };
        const double dec = get("decompress"), copy = get("memcpy");
        std::printf("| %s | %.0f | %.0f | %.1fx |\n", entry.name.c_str(), dec, copy,
                    dec > 0 ? copy / dec : 0.0);
    }
    // The worst adversarial input (the fast compressor's slowest) beside the bound, the slowest
    // block made all by the finder whose cost does not depend on the data.
    std::string worst, bound_name;
    double worst_fast = 0, bound = 0;
    for (const auto& entry : corpus()) {
        const auto fast = reporter.mbps.find("fast/" + entry.name);
        const auto bounded = reporter.mbps.find("bounded/" + entry.name);
        if (adversarial(entry.name) && fast != reporter.mbps.end() &&
            (worst.empty() || fast->second < worst_fast)) {
            worst = entry.name;
            worst_fast = fast->second;
        }
        if (bounded != reporter.mbps.end() && (bound_name.empty() || bounded->second < bound)) {
            bound_name = entry.name;
            bound = bounded->second;
        }
    }
    if (!worst.empty() && !bound_name.empty()) {
        std::printf(
            "\n| worst adversarial input | fast MB/s | bound: slowest bounded | bounded MB/s |\n"
            "|---|---|---|---|\n| %s | %.1f | %s | %.1f |\n",
            worst.c_str(), worst_fast, bound_name.c_str(), bound);
    }
    return 0;
}

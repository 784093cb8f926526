// Throughput of the fast compressor, the exhaustive reference and the decompressor on a small
// generated corpus of 61440-byte blocks, the largest the tool makes. After the usual output it
// prints a table of MB/s and of the fast/reference and fast/decompress ratios.
//
//   compress_bench --benchmark_repetitions=5   the README's table (the reference takes a minute)
//   compress_bench --benchmark_filter=fast
//   compress_bench --benchmark_filter='fast|smallest'   the smallest block beside the exact one
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"

namespace {

// Binary-free de Bruijn-style data over 3 letters: every 8-byte string occurs once in 6561
// bytes, so no match reaches 8 bytes while every 4-byte string has some 50 earlier copies in the
// window. That makes the fast finder walk its shortest chains in full at every position.
bytes de_bruijn_3_8(size_t size) {
    constexpr int K = 3, N = 8;
    std::vector<int> a(K * N, 0);
    bytes seq;
    // The classic recursive construction, unrolled into an explicit stack.
    struct frame {
        int t, p, j;
    };
    std::vector<frame> stack{{1, 1, 0}};
    while (!stack.empty()) {
        frame& f = stack.back();
        if (f.t > N) {
            if (N % f.p == 0) {
                for (int i = 1; i <= f.p; ++i) {
                    seq.push_back(static_cast<uint8_t>('a' + a[i]));
                }
            }
            stack.pop_back();
            continue;
        }
        if (f.j == 0) {
            a[f.t] = a[f.t - f.p];
            f.j = 1;
            stack.push_back({f.t + 1, f.p, 0});
            continue;
        }
        const int next = f.j == 1 ? a[f.t - f.p] + 1 : a[f.t] + 1;
        if (next >= K) {
            stack.pop_back();
            continue;
        }
        a[f.t] = next;
        f.j = 2;
        stack.push_back({f.t + 1, f.t, 0});
    }
    bytes out;
    while (out.size() < size) {
        out.insert(out.end(), seq.begin(), seq.end());
    }
    out.resize(size);
    return out;
}

// Zero runs of every length from 1 to 120, each ended by a 1: every position of a run is a
// candidate for every other, and the longest match hangs on where a run ends.
bytes growing_zero_runs(size_t size) {
    bytes out;
    for (size_t r = 1; out.size() < size; r = r % 120 + 1) {
        out.insert(out.end(), r, 0);
        out.push_back(1);
    }
    out.resize(size);
    return out;
}

struct corpus_entry {
    const char* name;
    bytes data;
};

const std::vector<corpus_entry>& corpus() {
    static const std::vector<corpus_entry> entries = [] {
        const size_t n = MAX_INPUT_SIZE;
        return std::vector<corpus_entry>{
            {"text", english_text(n, 1)},
            {"tiles", tile_graphics(n, 2)},
            {"tile_map", tile_map(n, 3)},
            {"random", random_alphabet(n, 255, 4)},
            {"zeros", bytes(n, 0)},
            {"two_letters", random_alphabet(n, 2, 5)},
            {"adversarial", de_bruijn_3_8(n)},
            {"zero_runs", growing_zero_runs(n)},
        };
    }();
    return entries;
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
                    entry.name, ratio, fast, ref, dec, ref > 0 ? fast / ref : 0.0,
                    fast > 0 ? dec / fast : 0.0, smallest, smallest_ratio,
                    smallest > 0 ? fast / smallest : 0.0);
    }
    return 0;
}

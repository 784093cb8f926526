// Reading a project folder's manifest (programs/manifest.cpp) of many entries: the time follows
// the text's length, not the square of the entries' count. BM_ReadManifest/N/0: the manifest that
// --unpack writes for N empty blocks (some 100 bytes an entry); /N/1: entries as short as they
// come, offset and file (some 45 bytes: a million of them fit the 64 MiB that --pack reads).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "manifest.h"

namespace {

std::string manifest_text(size_t entries, bool short_entries) {
    std::string text =
        "{\n  \"image\": {\"size\": 16777216, \"crc32\": \"0x00000000\"},\n  \"blocks\": [";
    char line[160];
    for (size_t i = 0; i < entries; ++i) {
        const size_t offset = 0x200 + 3 * i;
        std::snprintf(line, sizeof line,
                      short_entries
                          ? "%s\n    {\"offset\": \"0x%06zx\", \"file\": \"b/%06zx\"}"
                          : "%s\n    {\"offset\": \"0x%06zx\", \"file\": \"blocks/%06zx.bin\", "
                            "\"size\": \"0x0\", \"stored_length\": \"0x3\", \"code\": \"0x00\"}",
                      i == 0 ? "" : ",", offset, offset);
        text += line;
    }
    return text + "\n  ]\n}\n";
}

void BM_ReadManifest(benchmark::State& state) {
    const std::string text =
        manifest_text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        vorlane::cli::manifest m;
        std::vector<vorlane::cli::manifest_problem> problems;
        if (!vorlane::cli::read_manifest(text, m, problems) || !problems.empty()) {
            state.SkipWithError("the manifest was refused");
            break;
        }
        benchmark::DoNotOptimize(m.blocks.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["entries"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadManifest)
    ->ArgsProduct({{16000, 64000, 128000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A hill climb for inputs that make the fast compressor slow: random mutations of a 61440-byte
// input (letters, runs and copies of its own pieces), keeping each one that raises the time of one
// compression (the least of a few runs). The worst input found is written to a file, to be
// measured with callgrind (compress_once counts instructions on the benchmark's inputs).
//
//   worst_case_search START SECONDS OUT   START: a benchmark input's name
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "compress.h"
#include "test_data.h"

namespace {

double seconds_for(compress_workspace& ws, const bytes& input, bytes& out) {
    double best = 1e9;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        compress_with(ws, input.data(), out.data(), input.size());
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
        best = std::min(best, t.count());
    }
    return best;
}

void mutate(bytes& data, std::mt19937& rng) {
    const size_t n = data.size();
    const size_t at = rng() % n;
    const size_t len = std::min<size_t>(1 + rng() % 64, n - at);
    const uint8_t a = data[rng() % n];
    const uint8_t b = data[rng() % n];
    switch (rng() % 4) {
        case 0:  // letters already in the data
            for (size_t i = 0; i < len; ++i) {
                data[at + i] = rng() % 2 ? a : b;
            }
            break;
        case 1:  // a run
            std::fill(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + len), a);
            break;
        case 2: {  // a copy of a piece from up to a window before
            const size_t from = at > 4096 ? at - 1 - rng() % 4096 : rng() % (at + 1);
            for (size_t i = 0; i < len; ++i) {
                data[at + i] = data[from + i];
            }
            break;
        }
        default:  // one byte
            data[at] = a;
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: worst_case_search START SECONDS OUT\n");
        return 2;
    }
    bytes current;
    for (const auto& input : benchmark_corpus()) {
        if (input.name == argv[1]) {
            current = input.data;
        }
    }
    if (current.empty()) {
        std::fprintf(stderr, "no input named %s\n", argv[1]);
        return 2;
    }
    compress_workspace* ws = compress_workspace_create();
    bytes out(DATA_SIZE);
    std::mt19937 rng(12345);
    double cost = seconds_for(*ws, current, out);
    const double start_cost = cost;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    int kept = 0, tried = 0;
    while (std::chrono::steady_clock::now() < until) {
        bytes next = current;
        const int steps = 1 + static_cast<int>(rng() % 200);
        for (int i = 0; i < steps; ++i) {
            mutate(next, rng);
        }
        if (search_code(next.data(), next.size()) == NO_CONTROL_CODE) {
            continue;
        }
        ++tried;
        const double c = seconds_for(*ws, next, out);
        if (c > cost * 1.01 && seconds_for(*ws, next, out) > cost * 1.01) {
            cost = c;
            current = next;
            ++kept;
        }
    }
    compress_workspace_destroy(ws);
    std::printf("%s: %.0f -> %.0f ns/byte, %d of %d mutations kept\n", argv[1],
                start_cost * 1e9 / static_cast<double>(current.size()),
                cost * 1e9 / static_cast<double>(current.size()), kept, tried);
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) {
        return 1;
    }
    std::fwrite(current.data(), 1, current.size(), f);
    std::fclose(f);
    return 0;
}

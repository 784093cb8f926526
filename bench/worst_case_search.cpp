// A hill climb for inputs that make the fast compressor slow: random mutations of a 61440-byte
// input (letters, runs and copies of its own pieces), keeping each one that raises the number of
// instructions of one compression, counted by callgrind running compress_once (next to this
// program) on the candidate. The worst input found is written to OUT.
//
//   worst_case_search START STEPS OUT   START: a benchmark input's name, or a file
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "compress.h"
#include "test_data.h"

using namespace vorlane;

namespace {

std::string g_driver;

// Instructions of one compress_with call on `input`, from callgrind.
double instructions_for(const bytes& input, const std::string& scratch) {
    std::FILE* f = std::fopen(scratch.c_str(), "wb");
    if (!f) {
        return 0;
    }
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    const std::string command =
        "valgrind --tool=callgrind --callgrind-out-file=/dev/null "
        "--toggle-collect='compress_with*' " +
        g_driver + " " + scratch + " 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return 0;
    }
    char line[512];
    double count = 0;
    while (std::fgets(line, sizeof line, p)) {
        const char* at = std::strstr(line, "Collected : ");
        if (at) {
            count = std::atof(at + 12);
        }
    }
    pclose(p);
    return count;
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
            std::fill(data.begin() + static_cast<long>(at),
                      data.begin() + static_cast<long>(at + len), a);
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
        std::fprintf(stderr, "usage: worst_case_search START STEPS OUT\n");
        return 2;
    }
    const std::string self = argv[0];
    g_driver = self.substr(0, self.rfind('/') + 1) + "compress_once";
    bytes current;
    for (const auto& input : benchmark_corpus()) {
        if (input.name == argv[1]) {
            current = input.data;
        }
    }
    if (current.empty()) {
        std::FILE* f = std::fopen(argv[1], "rb");
        if (f) {
            current.resize(MAX_INPUT_SIZE);
            current.resize(std::fread(current.data(), 1, current.size(), f));
            std::fclose(f);
        }
    }
    if (current.empty()) {
        std::fprintf(stderr, "no input named %s\n", argv[1]);
        return 2;
    }
    const std::string scratch = std::string(argv[3]) + ".try";
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>()(argv[3])));
    double cost = instructions_for(current, scratch);
    const double start_cost = cost;
    const double per_byte = static_cast<double>(current.size());
    int kept = 0;
    const int steps = std::atoi(argv[2]);
    for (int step = 0; step < steps; ++step) {
        bytes next = current;
        const int changes = 1 + static_cast<int>(rng() % 100);
        for (int i = 0; i < changes; ++i) {
            mutate(next, rng);
        }
        if (search_code(next.data(), next.size()) == NO_CONTROL_CODE) {
            continue;
        }
        const double c = instructions_for(next, scratch);
        if (c > cost) {
            cost = c;
            current = next;
            ++kept;
            std::printf("step %d: %.1f instructions/byte\n", step, cost / per_byte);
            std::fflush(stdout);
            std::FILE* f = std::fopen(argv[3], "wb");
            if (f) {
                std::fwrite(current.data(), 1, current.size(), f);
                std::fclose(f);
            }
        }
    }
    std::printf("%s: %.1f -> %.1f instructions/byte, %d of %d steps kept\n", argv[1],
                start_cost / per_byte, cost / per_byte, kept, steps);
    return 0;
}

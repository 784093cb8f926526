// One scan of one generated image, with its time and the process's peak memory: the figures for
// images made against the scan, whose cost is their memory as much as their time.
//
//   scan_memory IMAGE MIB [THREADS] [all]
//     IMAGE    random | cartridge | staggered | headers
//     MIB      the image's size in MiB
//     THREADS  0 (the default) for one per hardware thread
//     all      every exact block, streamed to a sink that only counts them (as --all prints them)
//
// Prints the seconds of the scan alone, its counts, and the peak resident memory of the whole
// process (getrusage), which includes the image.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan.h"
#include "scan_images.h"
#include "test_data.h"

using namespace vorlane;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: scan_memory random|cartridge|staggered|headers MIB [THREADS] [all]\n");
        return 2;
    }
    const std::string name = argv[1];
    const size_t size = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)) << 20;
    scan_options options;
    options.threads = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0;
    options.all = argc > 4 && std::strcmp(argv[4], "all") == 0;
    const bytes image = bench_image(name, size);
    if (image.empty()) {
        std::fprintf(stderr, "unknown image %s\n", name.c_str());
        return 2;
    }
    uint64_t streamed = 0;
    const auto start = std::chrono::steady_clock::now();
    const scan_result r = scan_image(image.data(), image.size(), options,
                                     [&](const found_block*, size_t count) { streamed += count; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%s %zu MiB threads %u%s: %.3f s, %llu exact, %llu listed, %llu recompressed, "
        "max RSS %.1f MiB\n",
        name.c_str(), size >> 20, options.threads, options.all ? " all" : "", seconds,
        static_cast<unsigned long long>(r.exact_blocks), static_cast<unsigned long long>(streamed),
        static_cast<unsigned long long>(r.recompressed), usage.ru_maxrss / 1024.0);
    return 0;
}

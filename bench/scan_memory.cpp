// One scan of one image file, with its time and the process's peak memory: the figures for images
// made against the scan, whose cost is their memory as much as their time.
//
//   scan_memory write IMAGE MIB FILE   writes a generated image (scan_images.h: random, cartridge,
//                                      text, staggered, headers) of MIB MiB to FILE
//   scan_memory FILE [THREADS] [all]   reads FILE into one buffer of its size and scans it
//     THREADS  0 (the default) for one per hardware thread
//     all      every exact block, handed to a sink that counts them (as --all prints them)
//
// Prints the seconds of the scan alone, its counts, and the peak resident memory of the process
// (getrusage), which holds the image, as the tool's does; generating an image takes more, so it is
// a run of its own.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "scan.h"
#include "scan_images.h"

using namespace vorlane;

namespace {

int write_image(const std::string& name, size_t mib, const char* path) {
    const bytes image = bench_image(name, mib << 20);
    if (image.empty()) {
        std::fprintf(stderr, "unknown image %s\n", name.c_str());
        return 2;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "write") == 0) {
        return write_image(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    }
    if (argc < 2) {
        std::fprintf(
            stderr, "usage: scan_memory write IMAGE MIB FILE | scan_memory FILE [THREADS] [all]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    bytes image(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    scan_options options;
    options.threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    options.all = argc > 3 && std::strcmp(argv[3], "all") == 0;
    uint64_t listed = 0;
    const auto start = std::chrono::steady_clock::now();
    const scan_result r = scan_image(image.data(), image.size(), options,
                                     [&](const found_block*, size_t count) { listed += count; });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%s (%.0f MiB) threads %u%s: %.3f s, %llu exact, %llu listed, %llu recompressed, "
        "max RSS %.1f MiB\n",
        argv[1], image.size() / 1048576.0, options.threads, options.all ? " all" : "", seconds,
        static_cast<unsigned long long>(r.exact_blocks), static_cast<unsigned long long>(listed),
        static_cast<unsigned long long>(r.recompressed), usage.ru_maxrss / 1024.0);
    return 0;
}

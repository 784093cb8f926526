// --pack of a folder of many entries, as a whole run of the tool: its time and its peak memory,
// which follow the bytes of the image and the files, not the count of entries.
//
//   pack_scale ENTRIES DIR          writes DIR/rom.gbc (ENTRIES empty blocks back to back from
//                                   0x200) and DIR/proj (manifest.json with one short entry per
//                                   block, and its empty file)
//   pack_scale ENTRIES DIR TOOL     the same, then runs TOOL --pack DIR/proj DIR/rom.gbc
//                                   DIR/out.gbc and prints its seconds and peak resident memory
//
// POSIX only (fork, exec and the child's getrusage).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cartridge.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace {

bool write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool write_inputs(size_t entries, const fs::path& dir) {
    const bytes empty_block = make_block(bytes{});
    const size_t first = 0x200;
    std::string image(first + entries * empty_block.size() + 0x100, '\xff');
    std::string manifest;
    char line[96];
    fs::create_directories(dir / "proj" / "b");
    for (size_t i = 0; i < entries; ++i) {
        const size_t offset = first + i * empty_block.size();
        std::copy(empty_block.begin(), empty_block.end(),
                  image.begin() + static_cast<long>(offset));
        std::snprintf(line, sizeof line, "%s\n    {\"offset\": \"0x%zx\", \"file\": \"b/%zx\"}",
                      i == 0 ? "" : ",", offset, offset);
        manifest += line;
        std::snprintf(line, sizeof line, "%zx", offset);
        if (!write_file(dir / "proj" / "b" / line, "")) {
            return false;
        }
    }
    const bytes image_bytes(image.begin(), image.end());
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08x",
                  vorlane::crc32_of(image_bytes.data(), image_bytes.size()));
    return write_file(dir / "rom.gbc", image) &&
           write_file(dir / "proj" / "manifest.json",
                      "{\n  \"image\": {\"size\": " + std::to_string(image.size()) +
                          ", \"crc32\": \"" + crc + "\"},\n  \"blocks\": [" + manifest +
                          "\n  ]\n}\n");
}

int run_pack(const char* tool, const fs::path& dir) {
    const std::string proj = (dir / "proj").string(), rom = (dir / "rom.gbc").string(),
                      out = (dir / "out.gbc").string();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The tool's list and summary are not wanted here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr ||
            std::freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(127);
        }
        execl(tool, tool, "--pack", proj.c_str(), rom.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("status %d, %.2f s, peak memory %.1f MB\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds,
                static_cast<double>(usage.ru_maxrss) / 1000.0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: pack_scale ENTRIES DIR [TOOL]\n");
        return 2;
    }
    const size_t entries = std::strtoull(argv[1], nullptr, 10);
    if (!write_inputs(entries, argv[2])) {
        std::fprintf(stderr, "cannot write the inputs\n");
        return 1;
    }
    return argc == 4 ? run_pack(argv[3], argv[2]) : 0;
}

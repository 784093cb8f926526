// Inputs for timing --unpack and --pack as whole runs of the tool, on a cartridge-sized image:
//
//   pack_inputs image rom.gbc   a 4 MiB image with a valid cartridge header and 1,000 blocks
//                               (text, tiles, tile maps, zero runs; 500 to 6,000 bytes each)
//                               between random filler
//   pack_inputs table game.tbl  the table of 4,000 entries of text_tables.h, under which the
//                               image's text blocks read as text (for --unpack --tbl)
//   pack_inputs edit DIR        after `vorlane_gbc --unpack rom.gbc DIR`: every file of DIR/blocks
//                               edited (bytes moved about, a few per cent cut off) so that its
//                               exact block still fits the old one; DIR/manifest.json is left
//
// Then, for example:
//   /usr/bin/time -v vorlane_gbc --unpack rom.gbc fresh
//   /usr/bin/time -v vorlane_gbc --pack DIR rom.gbc new.gbc
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge.h"
#include "compress.h"
#include "test_data.h"
#include "text_tables.h"

using namespace vorlane;

namespace {

constexpr size_t IMAGE_SIZE = size_t{4} << 20;
constexpr size_t BLOCKS = 1000;

bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::filesystem::path& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bytes cartridge() {
    bytes image = random_bytes(IMAGE_SIZE, 11);
    uint32_t n = 11;
    size_t at = 0x200;
    for (size_t i = 0; i < BLOCKS; ++i) {
        n = n * 1103515245u + 12345u;
        const size_t size = 500 + (n >> 8) % 5500;
        const uint32_t seed = static_cast<uint32_t>(i);
        const bytes data = i % 4 == 0   ? english_text(size, seed)
                           : i % 4 == 1 ? tile_graphics(size, seed)
                           : i % 4 == 2 ? tile_map(size, seed)
                                        : zero_runs(size, seed);
        const bytes block = make_block(data);
        if (at + block.size() > IMAGE_SIZE) {
            break;
        }
        std::copy(block.begin(), block.end(), image.begin() + static_cast<long>(at));
        at += block.size() + 64 + (n >> 4) % 1024;
    }
    for (size_t i = 0x134; i < 0x144; ++i) {
        image[i] = static_cast<uint8_t>("VORLANE BENCH   "[i - 0x134]);
    }
    uint8_t x = 0;
    for (size_t i = 0x134; i < 0x14d; ++i) {
        x = static_cast<uint8_t>(x - image[i] - 1);
    }
    image[0x14d] = x;
    set_global_checksum(image.data(), image.size());
    return image;
}

// The data with bytes of its first half replaced by others of its own (so that a control code
// stays free) and its end cut, shorter until its exact block fits where the old one was.
bytes edited(const bytes& data) {
    std::vector<uint8_t> block(DATA_SIZE);
    const uint32_t old_length = compress(data.data(), block.data(), data.size());
    for (size_t cut = data.size() / 32 + 1; cut < data.size(); cut *= 2) {
        bytes e(data.begin(), data.end() - static_cast<long>(cut));
        for (size_t i = 0; i < e.size() / 2; i += 7) {
            e[i] = data[(i * 31 + 5) % data.size()];
        }
        if (compress(e.data(), block.data(), e.size()) <= old_length) {
            return e;
        }
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "image") == 0) {
        return write_file(argv[2], cartridge()) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "table") == 0) {
        const std::string table = bench_table();
        return write_file(argv[2], bytes(table.begin(), table.end())) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "edit") == 0) {
        size_t count = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(argv[2]) / "blocks")) {
            if (!write_file(entry.path(), edited(read_file(entry.path())))) {
                return 1;
            }
            ++count;
        }
        std::printf("%zu files edited\n", count);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: pack_inputs image FILE | pack_inputs table FILE | pack_inputs edit DIR\n");
    return 2;
}

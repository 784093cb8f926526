// Compresses (or decompresses) one benchmark input once, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='vorlane::compress_with*' compress_once text
//   valgrind --tool=callgrind --toggle-collect='vorlane::compress_reference*' compress_once text reference
//   valgrind --tool=callgrind --toggle-collect='vorlane::decompress*' compress_once text decompress
//   valgrind --tool=callgrind --toggle-collect='copy_once*' compress_once text memcpy
//   compress_once path/to/file   (any name with a slash: the file's bytes, up to 61440)
//
// `decompress` decodes the input's exact block once; `memcpy` copies as many bytes once, the
// decoder's physical limit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"

using namespace vorlane;

// Not inlined, so that callgrind can count it alone.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void copy_once(uint8_t* to, const uint8_t* from, size_t n) {
    std::memcpy(to, from, n);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: compress_once NAME [reference|decompress|memcpy]\n");
        return 2;
    }
    std::vector<named_input> inputs = benchmark_corpus();
    if (std::strchr(argv[1], '/')) {
        bytes data(MAX_INPUT_SIZE);
        std::FILE* f = std::fopen(argv[1], "rb");
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        data.resize(std::fread(data.data(), 1, data.size(), f));
        std::fclose(f);
        inputs = {{argv[1], data}};
    }
    const std::string mode = argc > 2 ? argv[2] : "";
    for (const auto& input : inputs) {
        if (input.name != argv[1]) {
            continue;
        }
        bytes out(DATA_SIZE);
        if (mode == "decompress" || mode == "memcpy") {
            const bytes block = make_block(input.data);
            bytes read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0);
            std::memcpy(read_buf.data(), block.data() + 2, block.size() - 2);
            const auto size = static_cast<uint32_t>(input.data.size());
            uint32_t produced = size;
            if (mode == "memcpy") {
                copy_once(write_buf.data(), input.data.data(), size);
            } else {
                produced = decompress(read_buf.data(), write_buf.data(), size);
            }
            std::printf("%s: %u bytes\n", input.name.c_str(), produced);
            return 0;
        }
        compress_workspace* ws = compress_workspace_create();
        const uint32_t length =
            mode == "reference"
                ? compress_reference(input.data.data(), out.data(), input.data.size())
                : compress_with(*ws, input.data.data(), out.data(), input.data.size());
        compress_workspace_destroy(ws);
        std::printf("%s: %u bytes\n", input.name.c_str(), length);
        return 0;
    }
    std::fprintf(stderr, "no input named %s\n", argv[1]);
    return 2;
}

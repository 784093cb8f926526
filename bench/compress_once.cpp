// Compresses (or decompresses) one benchmark input once, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='vorlane::compress_with*' compress_once text
//   valgrind --tool=callgrind --toggle-collect='vorlane::compress_reference*' compress_once text
//   reference valgrind --tool=callgrind --toggle-collect='vorlane::decompress*' compress_once text
//   decompress valgrind --tool=callgrind --toggle-collect='copy_once*' compress_once text memcpy
//   compress_once path/to/file   (any name with a slash: the file's bytes, up to 61440)
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='vorlane::compress_with*'
//            --callgrind-out-file=DIR/count compress_once --serve
//
// `--serve` compresses the file named by each line of standard input with one workspace and
// after each dumps callgrind's counts (DIR/count.1, .2, ...) and prints a line: a whole valgrind
// start-up per input costs many times one compression. bench/worst_case_search drives it.
//
// `decompress` decodes the input's exact block once; `memcpy` copies as many bytes once, the
// decoder's physical limit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VORLANE_HAVE_CALLGRIND 1
#endif
#endif

using namespace vorlane;

// Not inlined, so that callgrind can count it alone.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void copy_once(uint8_t* to, const uint8_t* from, size_t n) {
    std::memcpy(to, from, n);
}

namespace {

bool read_file(const char* path, bytes& data) {
    data.resize(MAX_INPUT_SIZE);
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        return false;
    }
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
    return true;
}

int serve() {
#ifdef VORLANE_HAVE_CALLGRIND
    compress_workspace* ws = compress_workspace_create();
    bytes out(DATA_SIZE), data;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\n")] = 0;
        if (!read_file(line, data)) {
            std::printf("cannot read %s\n", line);
        } else {
            CALLGRIND_ZERO_STATS;
            const uint32_t length = compress_with(*ws, data.data(), out.data(), data.size());
            CALLGRIND_DUMP_STATS;
            std::printf("%u\n", length);
        }
        std::fflush(stdout);
    }
    compress_workspace_destroy(ws);
    return 0;
#else
    std::fprintf(stderr, "compress_once: built without valgrind/callgrind.h\n");
    return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) {
        return serve();
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: compress_once NAME [reference|decompress|memcpy]\n");
        return 2;
    }
    std::vector<named_input> inputs;
    if (std::strchr(argv[1], '/')) {
        bytes data;
        if (!read_file(argv[1], data)) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        inputs = {{argv[1], data}};
    } else {
        inputs = benchmark_corpus();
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

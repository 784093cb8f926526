// Compresses one benchmark input once, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='compress_with*' compress_once text
//   valgrind --tool=callgrind --toggle-collect='compress_reference*' compress_once text reference
//   compress_once path/to/file   (any name with a slash: the file's bytes, up to 61440)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"

using namespace vorlane;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: compress_once NAME [reference]\n");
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
    for (const auto& input : inputs) {
        if (input.name != argv[1]) {
            continue;
        }
        bytes out(DATA_SIZE);
        const bool reference = argc > 2 && std::strcmp(argv[2], "reference") == 0;
        compress_workspace* ws = compress_workspace_create();
        const uint32_t length =
            reference ? compress_reference(input.data.data(), out.data(), input.data.size())
                      : compress_with(*ws, input.data.data(), out.data(), input.data.size());
        compress_workspace_destroy(ws);
        std::printf("%s: %u bytes\n", input.name.c_str(), length);
        return 0;
    }
    std::fprintf(stderr, "no input named %s\n", argv[1]);
    return 2;
}

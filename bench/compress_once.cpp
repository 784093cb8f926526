// Compresses (or decompresses) one benchmark input once, for instruction counts under callgrind,
// which counts only the call made through measured():
//
//   valgrind --tool=callgrind --toggle-collect='*measured*' compress_once NAME [MODE]
//
// NAME is a benchmark input, or a file (any name with a slash: its bytes, up to 61440). MODE:
//   (none)      compress_with on a workspace that has already made the same block once: what
//               every block after the first costs a caller that reuses one (--pack, the library)
//   fresh       compress, with a new workspace, as the tool makes a block
//   reference   compress_reference, the exhaustive search
//   bounded     compress_with_budget at 0, on a workspace used once before: the whole block by
//               the finder whose cost does not depend on the data
//   smallest    compress_smallest; smallest_bounded: compress_smallest_with_budget at 0, all of
//               its matches from its finder whose cost does not depend on the data
//   decompress  decodes the input's exact block
//   memcpy      copies as many bytes: the decoder's physical limit
//
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='vorlane::compress_with*'
//            --callgrind-out-file=DIR/count compress_once --serve
//
// `--serve` compresses the file named by each line of standard input with one workspace and
// after each dumps callgrind's counts (DIR/count.1, .2, ...) and prints a line: a whole valgrind
// start-up per input costs many times one compression. bench/worst_case_search drives it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compress.h"
#include "decompress.h"
#include "test_data.h"

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VORLANE_HAVE_CALLGRIND 1
#endif
#endif

using namespace vorlane;

// The one call that is counted; not inlined, so that callgrind sees it.
template <class F>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
uint32_t
measured(F f) {
    return f();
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
    // What a workspace makes ready once (its tables, as far as the largest block and the sort
    // need them) is paid here, so that every input counts only its own block.
    for (const auto& input : benchmark_corpus()) {
        compress_with(*ws, input.data.data(), out.data(), input.data.size());
    }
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
        std::fprintf(stderr,
                     "usage: compress_once NAME "
                     "[fresh|reference|bounded|smallest|smallest_bounded|decompress|memcpy]\n");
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
        const uint8_t* data = input.data.data();
        const auto size = static_cast<uint32_t>(input.data.size());
        bytes out(DATA_SIZE);
        uint32_t result = 0;
        if (mode == "decompress" || mode == "memcpy") {
            const bytes block = make_block(input.data);
            bytes read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0);
            std::memcpy(read_buf.data(), block.data() + 2, block.size() - 2);
            result =
                mode == "memcpy"
                    ? measured([&] {
                          std::memcpy(write_buf.data(), data, size);
                          return size;
                      })
                    : measured([&] { return decompress(read_buf.data(), write_buf.data(), size); });
        } else if (mode == "reference") {
            result = measured([&] { return compress_reference(data, out.data(), size); });
        } else if (mode == "bounded") {
            compress_workspace* ws = compress_workspace_create();
            compress_with_budget(*ws, data, out.data(), size, 0);
            result = measured([&] { return compress_with_budget(*ws, data, out.data(), size, 0); });
            compress_workspace_destroy(ws);
        } else if (mode == "smallest") {
            result = measured([&] { return compress_smallest(data, out.data(), size); });
        } else if (mode == "smallest_bounded") {
            result =
                measured([&] { return compress_smallest_with_budget(data, out.data(), size, 0); });
        } else if (mode == "fresh") {
            result = measured([&] { return compress(data, out.data(), size); });
        } else {
            compress_workspace* ws = compress_workspace_create();
            compress_with(*ws, data, out.data(), size);
            result = measured([&] { return compress_with(*ws, data, out.data(), size); });
            compress_workspace_destroy(ws);
        }
        std::printf("%s: %u bytes\n", input.name.c_str(), result);
        return 0;
    }
    std::fprintf(stderr, "no input named %s\n", argv[1]);
    return 2;
}

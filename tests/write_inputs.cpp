// Writes the benchmark's inputs as files, <name>.bin in the given directory, for end-to-end runs
// of the tool (CI compresses and decompresses them under a memory checker).
#include <cstdio>
#include <string>

#include "test_data.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_inputs DIRECTORY\n");
        return 2;
    }
    for (const auto& input : benchmark_corpus()) {
        const std::string path = std::string(argv[1]) + "/" + input.name + ".bin";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(input.data.data(), 1, input.data.size(), f) != input.data.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

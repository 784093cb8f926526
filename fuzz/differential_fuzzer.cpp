// The fast compressor and the exhaustive reference make the same block, byte for byte.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress.h"

using namespace vorlane;

// The reference costs microseconds per byte (more under the sanitizers): keep inputs long enough
// to cross the 4096-byte window, short enough for many runs.
constexpr size_t MAX_FUZZ_INPUT = WINDOW_SIZE + 1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_FUZZ_INPUT) {
        size = MAX_FUZZ_INPUT;
    }
    std::vector<uint8_t> fast(DATA_SIZE, 0), reference(DATA_SIZE, 0);
    const uint32_t a = compress(data, fast.data(), size);
    const uint32_t b = compress_reference(data, reference.data(), size);
    if (a != b || std::memcmp(fast.data(), reference.data(), a) != 0) {
        std::abort();
    }
    return 0;
}

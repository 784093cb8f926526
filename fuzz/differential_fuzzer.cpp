// The fast compressor and the exhaustive reference make the same block, byte for byte; so does the
// fast one with its walks' budget at 0 (the whole block by the second finder) and at a few units
// (the block shared between the two finders where the budget runs out).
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
    static compress_workspace* const ws = compress_workspace_create();
    for (const uint32_t budget : {0u, 64u}) {
        std::vector<uint8_t> bounded(DATA_SIZE, 0);
        const uint32_t c = compress_with_budget(*ws, data, bounded.data(), size, budget);
        if (c != b || std::memcmp(bounded.data(), reference.data(), c) != 0) {
            std::abort();
        }
    }
    return 0;
}

// The smallest block reads back as its input, keeps the exact block's header and control code,
// and is never longer than the exact block; and it is the same block with its trees' budget at 0
// (all its matches from the second finder) and at a few units (the block shared between the two).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compress.h"
#include "decompress.h"

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT_SIZE) {
        size = MAX_INPUT_SIZE;
    }
    std::vector<uint8_t> exact(DATA_SIZE, 0), smallest(DATA_SIZE, 0);
    const uint32_t a = compress(data, exact.data(), size);
    const uint32_t b = compress_smallest(data, smallest.data(), size);
    if ((a == 0) != (b == 0) || b > a) {
        std::abort();
    }
    if (b != 0 && (std::memcmp(exact.data(), smallest.data(), HEADER_SIZE) != 0 ||
                   !block_reads_back(smallest.data(), b, data, size))) {
        std::abort();
    }
    for (const uint32_t budget : {0u, 64u}) {
        std::vector<uint8_t> bounded(DATA_SIZE, 0);
        const uint32_t c = compress_smallest_with_budget(data, bounded.data(), size, budget);
        if (c != b || std::memcmp(bounded.data(), smallest.data(), b) != 0) {
            std::abort();
        }
    }
    return 0;
}

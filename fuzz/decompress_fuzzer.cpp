// Any bytes as a block, size header first: the decoder stays inside its two buffers.
#include <cstdlib>
#include <vector>

#include "compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Exactly DATA_SIZE each, on the heap, so that AddressSanitizer sees any step past the end.
    std::vector<uint8_t> read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0);
    for (size_t i = 2; i < size && i - 2 < DATA_SIZE; ++i) {
        read_buf[i - 2] = data[i];
    }
    const uint32_t decomp_size = data[0] + 256u * data[1];
    if (decompress(read_buf.data(), write_buf.data(), decomp_size) > DATA_SIZE) {
        std::abort();
    }
    return 0;
}

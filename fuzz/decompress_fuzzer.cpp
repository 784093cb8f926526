// Any bytes as a block, size header first: the decoder stays inside its two buffers and produces
// exactly what a plain model with an explicit 4096-byte window ring produces.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompress.h"

using namespace vorlane;

namespace {

// The format's meaning, written as plainly as possible: a ring of window positions that starts
// zero-filled, one byte in and out at a time; decoding stops at an item that would read past the
// stream buffer, and a copy stops at the end of the output buffer.
uint32_t model_decode(const uint8_t* stream, uint8_t* out, uint32_t size) {
    uint8_t ring[WINDOW_SIZE] = {};
    const uint8_t code = stream[0];
    uint32_t r = 1;
    uint32_t w = 0;
    while (w < size) {
        const uint8_t b = stream[r];
        if (b != code) {
            ring[w % WINDOW_SIZE] = b;
            out[w++] = b;
            ++r;
            continue;
        }
        if (r + 2 >= DATA_SIZE) {
            break;
        }
        uint32_t position = stream[r + 1] | (stream[r + 2] >> 4) << 8;
        uint32_t length;
        if ((stream[r + 2] & 15) == 15) {
            if (r + 3 >= DATA_SIZE) {
                break;
            }
            length = 19 + stream[r + 3];
            r += 4;
        } else {
            length = 4 + (stream[r + 2] & 15);
            r += 3;
        }
        for (uint32_t i = 0; i < length && w < DATA_SIZE; ++i) {
            const uint8_t v = ring[position];
            ring[w % WINDOW_SIZE] = v;
            out[w++] = v;
            position = (position + 1) % WINDOW_SIZE;
        }
    }
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Exactly DATA_SIZE each, on the heap, so that AddressSanitizer sees any step past the end.
    std::vector<uint8_t> read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0), model(DATA_SIZE, 0);
    for (size_t i = 2; i < size && i - 2 < DATA_SIZE; ++i) {
        read_buf[i - 2] = data[i];
    }
    const uint32_t decomp_size = data[0] + 256u * data[1];
    const uint32_t produced = decompress(read_buf.data(), write_buf.data(), decomp_size);
    const uint32_t expected = model_decode(read_buf.data(), model.data(), decomp_size);
    if (produced > DATA_SIZE || produced != expected ||
        std::memcmp(write_buf.data(), model.data(), produced) != 0) {
        std::abort();
    }
    return 0;
}

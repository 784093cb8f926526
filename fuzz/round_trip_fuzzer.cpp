// Any input the compressor accepts comes back byte for byte from its block.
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
    std::vector<uint8_t> block(DATA_SIZE, 0), read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0);
    const uint32_t length = compress(data, block.data(), size);
    if (length == 0) {
        if (search_code(data, size) != NO_CONTROL_CODE) {
            std::abort();  // refused an input that has a free control code
        }
        return 0;
    }
    if (length > size + 3 || block[0] + 256u * block[1] != size) {
        std::abort();
    }
    std::memcpy(read_buf.data(), block.data() + 2, length - 2);
    const uint32_t produced =
        decompress(read_buf.data(), write_buf.data(), block[0] + 256u * block[1]);
    if (produced != size || (size > 0 && std::memcmp(write_buf.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}

// The smallest parse. (Placeholder: the exact block until the optimal parse lands.)
#include "compress.h"

uint32_t compress_smallest(const uint8_t* in_buf, uint8_t* out_buf, size_t in_size,
                           std::ostream* progress) {
    return compress(in_buf, out_buf, in_size, progress);
}

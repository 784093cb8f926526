// The cartridge header's checksums and the image CRC-32.
#include "cartridge.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace vorlane {

namespace {

constexpr size_t HEADER_CHECKSUM_FROM = 0x134;

}  // namespace

bool header_valid(const uint8_t* image, size_t size) {
    if (size < CARTRIDGE_HEADER_END) {
        return false;
    }
    uint8_t x = 0;
    for (size_t i = HEADER_CHECKSUM_FROM; i < HEADER_CHECKSUM_AT; ++i) {
        x = static_cast<uint8_t>(x - image[i] - 1);
    }
    return x == image[HEADER_CHECKSUM_AT];
}

uint16_t global_checksum(const uint8_t* image, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        if (i != GLOBAL_CHECKSUM_AT && i != GLOBAL_CHECKSUM_AT + 1) {
            sum += image[i];
        }
    }
    return static_cast<uint16_t>(sum);
}

bool global_checksum_valid(const uint8_t* image, size_t size) {
    if (size < CARTRIDGE_HEADER_END) {
        return false;
    }
    const uint16_t stored =
        static_cast<uint16_t>(image[GLOBAL_CHECKSUM_AT] << 8 | image[GLOBAL_CHECKSUM_AT + 1]);
    return stored == global_checksum(image, size);
}

void set_global_checksum(uint8_t* image, size_t size) {
    if (size < CARTRIDGE_HEADER_END) {
        return;
    }
    const uint16_t sum = global_checksum(image, size);
    image[GLOBAL_CHECKSUM_AT] = static_cast<uint8_t>(sum >> 8);
    image[GLOBAL_CHECKSUM_AT + 1] = static_cast<uint8_t>(sum);
}

uint32_t crc32_of(const uint8_t* data, size_t size) {
    // zlib takes at most a uInt of bytes a call.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const size_t part = std::min<size_t>(size, std::numeric_limits<uInt>::max());
        crc = crc32(crc, data, static_cast<uInt>(part));
        data += part;
        size -= part;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace vorlane

// The cartridge header's checksums, and the CRC-32 that identifies an image.
//
// The header checksum at 0x14d covers 0x134..0x14c: start from 0, and for each byte
// x = x - byte - 1 (mod 256). The global checksum at 0x14e..0x14f (high byte first) is the 16-bit
// sum of every byte of the image but those two.
#ifndef VORLANE_CARTRIDGE_H
#define VORLANE_CARTRIDGE_H

#include <cstddef>
#include <cstdint>

namespace vorlane {

// The cartridge header: its first byte and one past the global checksum's last byte.
constexpr size_t CARTRIDGE_HEADER_START = 0x100;
constexpr size_t CARTRIDGE_HEADER_END = 0x150;
constexpr size_t HEADER_CHECKSUM_AT = 0x14d;
constexpr size_t GLOBAL_CHECKSUM_AT = 0x14e;

// True when the image holds a cartridge header (0x150 bytes or more) whose header checksum is
// right.
bool header_valid(const uint8_t* image, size_t size);

// The 16-bit sum of every byte of the image but 0x14e and 0x14f.
uint16_t global_checksum(const uint8_t* image, size_t size);

// True when the image is long enough to hold it and 0x14e..0x14f holds global_checksum.
bool global_checksum_valid(const uint8_t* image, size_t size);

// Writes global_checksum at 0x14e..0x14f, high byte first; nothing on an image shorter than 0x150.
void set_global_checksum(uint8_t* image, size_t size);

// The CRC-32 (zlib's) of the bytes.
uint32_t crc32_of(const uint8_t* data, size_t size);

}  // namespace vorlane

#endif

// Small patch appliers for the tests, written from the formats' descriptions: they check what a
// patcher checks and apply what it applies, so that a patch the tool writes is proved to work.
#ifndef VORLANE_PATCH_APPLY_H
#define VORLANE_PATCH_APPLY_H

#include <cstddef>
#include <cstdint>

#include "test_data.h"

// The little-endian 32-bit number at `at`, and the CRC-32 (zlib's) of the first n bytes.
uint32_t le32_at(const bytes& p, size_t at);
uint32_t crc_of(const bytes& b, size_t n);

// Applies a BPS patch; throws std::runtime_error where the patch is malformed or a CRC-32 is wrong.
bytes apply_bps(const bytes& source, const bytes& patch);

// Applies an IPS patch (with the truncation size after EOF); records at "EOF" end it. Throws
// std::runtime_error where the patch is malformed.
bytes apply_ips(const bytes& source, const bytes& patch);

#endif

// Numbers as the tool writes them in every message, manifest and listing: hexadecimal with 0x.
#ifndef VORLANE_HEX_STRING_H
#define VORLANE_HEX_STRING_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorlane {

// Hexadecimal with 0x, lower case, zero-padded to at least `digits` digits.
inline std::string hex_string(uint64_t value, int digits = 1) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace vorlane

#endif

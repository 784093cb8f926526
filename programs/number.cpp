#include "number.h"

#include <cstdlib>
#include <limits>

#include "format.h"

namespace vorlane::cli {

namespace {

int digit_value(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

}  // namespace

const char* read_number(const char* text, uint32_t& number) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    if (*p == '-') {
        return nullptr;
    }
    if (*p == '+') {
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (int d = digit_value(*p); d >= 0 && d < base; d = digit_value(*++p)) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > std::numeric_limits<uint32_t>::max()) {
            return nullptr;
        }
    }
    number = static_cast<uint32_t>(value);
    return p;
}

// Every offset of 32 bits lies inside the largest image; none beyond it can be written.
static_assert(MAX_IMAGE_SIZE - 1 == std::numeric_limits<uint32_t>::max(),
              "offsets name every byte of the largest image");

bool parse_offset(const char* text, uint32_t& offset) {
    return read_number(text, offset) != nullptr;
}

bool parse_count(const char* text, uint32_t& value) {
    const char* end = text[0] >= '0' && text[0] <= '9' ? read_number(text, value) : nullptr;
    return end != nullptr && *end == '\0';
}

bool parse_ratio(const char* text, double& value) {
    // strtod alone would also take a sign, an exponent (1e-999 as 0), hexadecimal (0x1p3), inf
    // and nan: only the plain decimal form reaches it.
    size_t digits = 0;
    size_t points = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
        } else if (*p == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *end == '\0' && value < 1e9;
}

}  // namespace vorlane::cli

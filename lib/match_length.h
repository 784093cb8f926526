// What the match finders share: unaligned loads, and how far two strings agree, found 8 bytes at a
// time where the compiler can name the first byte that differs.
#ifndef VORLANE_MATCH_LENGTH_H
#define VORLANE_MATCH_LENGTH_H

#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VORLANE_LOWEST_SET_BYTE 1
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
#include <intrin.h>
#define VORLANE_LOWEST_SET_BYTE 1
#endif

namespace vorlane {

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

#ifdef VORLANE_LOWEST_SET_BYTE
// Of a non-zero x loaded from memory (little-endian), the index of the first byte that is not
// zero.
inline uint32_t lowest_set_byte(uint64_t x) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long bit;
    _BitScanForward64(&bit, x);
    return static_cast<uint32_t>(bit) / 8;
#else
    return static_cast<uint32_t>(__builtin_ctzll(x)) / 8;
#endif
}
#endif

// How far the bytes from a and from b agree, from `len` on (known to agree so far) up to `cap`.
// Reads nothing at a + cap or b + cap or beyond.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t cap) {
    while (len + 8 <= cap) {
        const uint64_t diff = load64(a + len) ^ load64(b + len);
        if (diff != 0) {
#ifdef VORLANE_LOWEST_SET_BYTE
            return len + lowest_set_byte(diff);
#else
            break;
#endif
        }
        len += 8;
    }
    while (len < cap && a[len] == b[len]) {
        ++len;
    }
    return len;
}

// How many bytes from p on, up to `cap`, equal p[0].
inline uint32_t run_length(const uint8_t* p, uint32_t cap) {
    const uint64_t pattern = 0x0101010101010101ull * p[0];
    uint32_t len = 0;
    while (len + 8 <= cap) {
        const uint64_t diff = load64(p + len) ^ pattern;
        if (diff != 0) {
#ifdef VORLANE_LOWEST_SET_BYTE
            return len + lowest_set_byte(diff);
#else
            break;
#endif
        }
        len += 8;
    }
    while (len < cap && p[len] == p[0]) {
        ++len;
    }
    return len;
}

}  // namespace vorlane

#endif

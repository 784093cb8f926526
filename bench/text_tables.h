// A table of 4,000 entries and text bytes for it, for the text benchmarks and whole runs of the
// tool: ASCII 0x20..0x7e as itself, *0A a line break, /00=[END], kana at 0x80..0xbf, and 3,839
// two-byte codes from 0xc000 on, kanji and dictionary words (which overlap runs of letters, so
// that dumps write some raw escapes).
#ifndef VORLANE_BENCH_TEXT_TABLES_H
#define VORLANE_BENCH_TEXT_TABLES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "test_data.h"

namespace vorlane {

constexpr size_t BENCH_TABLE_ENTRIES = 4000;
constexpr uint32_t BENCH_TWO_BYTE_CODES = BENCH_TABLE_ENTRIES - 95 - 64 - 2;

inline std::string utf8_of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

inline std::string bench_table() {
    std::string file = "# 4,000 entries\n*0A\n/00=[END]\n";
    char hex[16];
    for (unsigned b = 0x20; b < 0x7F; ++b) {
        std::snprintf(hex, sizeof hex, "%02X=", b);
        file += hex + std::string(1, static_cast<char>(b)) + "\n";
    }
    for (unsigned b = 0x80; b < 0xC0; ++b) {
        std::snprintf(hex, sizeof hex, "%02X=", b);
        file += hex + utf8_of(0x3041 + (b - 0x80)) + "\n";
    }
    for (uint32_t i = 0; i < BENCH_TWO_BYTE_CODES; ++i) {
        std::snprintf(hex, sizeof hex, "%04X=", 0xC000 + i);
        std::string text;
        if (i % 2 == 0) {
            text = utf8_of(0x4E00 + i);
        } else {
            for (uint32_t n = i * 2654435761u, k = 0; k < 2 + i % 5;
                 ++k, n = n * 1103515245u + 12345u) {
                text += static_cast<char>('a' + (n >> 16) % 26);
            }
        }
        file += hex + text + "\n";
    }
    return file;
}

// `size` bytes of text under bench_table(): letters and spaces mostly, kana, two-byte codes, line
// breaks and end tokens.
inline bytes bench_text_bytes(size_t size, uint32_t seed) {
    bytes out;
    uint32_t n = seed;
    while (out.size() < size) {
        n = n * 1103515245u + 12345u;
        const uint32_t pick = (n >> 8) % 100;
        const uint32_t value = n >> 16;
        if (pick < 60) {
            out.push_back(static_cast<uint8_t>('a' + value % 26));
        } else if (pick < 72) {
            out.push_back(' ');
        } else if (pick < 84) {
            out.push_back(static_cast<uint8_t>(0x80 + value % 64));
        } else if (pick < 96) {
            const uint32_t code = 0xC000 + value % BENCH_TWO_BYTE_CODES;
            out.push_back(static_cast<uint8_t>(code >> 8));
            out.push_back(static_cast<uint8_t>(code));
        } else {
            out.push_back(pick < 98 ? 0x0A : 0x00);
        }
    }
    out.resize(size);
    return out;
}

}  // namespace vorlane

#endif

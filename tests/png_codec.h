// The tests' own PNG reader and writer, sharing no code with the tool: chunks with their CRC,
// the image data through zlib, and the five row filters. The writer also interlaces.
#ifndef VORLANE_TEST_PNG_CODEC_H
#define VORLANE_TEST_PNG_CODEC_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_data.h"

namespace png_colour {
constexpr uint8_t grey = 0, rgb = 2, indexed = 3, grey_alpha = 4, rgba = 6;
}

struct png_text {
    std::string keyword;
    std::string text;
};

struct png_picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 8;
    uint8_t colour_type = png_colour::indexed;
    bool interlaced = false;                      // Adam7: written, not read
    std::vector<std::array<uint8_t, 3>> palette;  // PLTE, indexed pictures
    std::vector<png_text> texts;                  // tEXt chunks
    // Every sample at the picture's depth, row by row, pixel by pixel, channel by channel.
    std::vector<uint16_t> samples;
};

unsigned png_channels(uint8_t colour_type);

// Writes `picture` with its text chunks before the image data and `texts_after` behind it. Row y
// (of each pass, interlaced) is written with filter y % 5 (none, sub, up, average, Paeth), so a
// reader meets all five.
bytes write_png(const png_picture& picture, const std::vector<png_text>& texts_after = {});

// Reads a non-interlaced PNG: signature, every chunk's CRC, IHDR, PLTE, tEXt (anywhere), the
// IDAT data inflated and unfiltered. False with the reason.
bool read_png(const bytes& file, png_picture& picture, std::string& error);

#endif

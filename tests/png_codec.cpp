#include "png_codec.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void put32(bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_chunk(bytes& out, const char* type, const bytes& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, static_cast<uint32_t>(
                   crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

bytes text_chunk(const png_text& t) {
    bytes data(t.keyword.begin(), t.keyword.end());
    data.push_back(0);
    data.insert(data.end(), t.text.begin(), t.text.end());
    return data;
}

size_t row_bytes(const png_picture& p) {
    return (size_t{p.width} * png_channels(p.colour_type) * p.bit_depth + 7) / 8;
}

// Bytes of one whole pixel, at least one: what the filters reach back by.
size_t filter_step(const png_picture& p) {
    const size_t bits = size_t{png_channels(p.colour_type)} * p.bit_depth;
    return bits < 8 ? 1 : bits / 8;
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The predictor of byte i of a row for `filter`, from the unfiltered row and the one above.
uint8_t predict(int filter, const uint8_t* row, const uint8_t* above, size_t i, size_t step) {
    const int a = i >= step ? row[i - step] : 0;
    const int b = above[i];
    const int c = i >= step ? above[i - step] : 0;
    switch (filter) {
        case 1:
            return static_cast<uint8_t>(a);
        case 2:
            return static_cast<uint8_t>(b);
        case 3:
            return static_cast<uint8_t>((a + b) / 2);
        case 4:
            return paeth(a, b, c);
        default:
            return 0;
    }
}

// The picture's rows, packed (most significant bits first, 16-bit samples big-endian) and
// filtered, row y with filter y % 5.
void append_rows(const png_picture& p, bytes& raw) {
    const size_t stride = row_bytes(p);
    const unsigned channels = png_channels(p.colour_type);
    std::vector<bytes> rows(p.height, bytes(stride, 0));
    for (uint32_t y = 0; y < p.height; ++y) {
        for (size_t s = 0; s < size_t{p.width} * channels; ++s) {
            const uint16_t v = p.samples[y * size_t{p.width} * channels + s];
            if (p.bit_depth == 16) {
                rows[y][2 * s] = static_cast<uint8_t>(v >> 8);
                rows[y][2 * s + 1] = static_cast<uint8_t>(v);
            } else if (p.bit_depth == 8) {
                rows[y][s] = static_cast<uint8_t>(v);
            } else {
                const size_t bit = s * p.bit_depth;
                rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - p.bit_depth - bit % 8));
            }
        }
    }
    const bytes zero(stride, 0);
    const size_t step = filter_step(p);
    for (uint32_t y = 0; y < p.height; ++y) {
        const int filter = static_cast<int>(y % 5);
        const uint8_t* above = y == 0 ? zero.data() : rows[y - 1].data();
        raw.push_back(static_cast<uint8_t>(filter));
        for (size_t i = 0; i < stride; ++i) {
            raw.push_back(
                static_cast<uint8_t>(rows[y][i] - predict(filter, rows[y].data(), above, i, step)));
        }
    }
}

}  // namespace

unsigned png_channels(uint8_t colour_type) {
    switch (colour_type) {
        case png_colour::rgb:
            return 3;
        case png_colour::grey_alpha:
            return 2;
        case png_colour::rgba:
            return 4;
        default:
            return 1;
    }
}

bytes write_png(const png_picture& p, const std::vector<png_text>& texts_after) {
    bytes out(SIGNATURE, SIGNATURE + 8);
    bytes ihdr;
    put32(ihdr, p.width);
    put32(ihdr, p.height);
    ihdr.insert(ihdr.end(),
                {p.bit_depth, p.colour_type, 0, 0, p.interlaced ? uint8_t{1} : uint8_t{0}});
    put_chunk(out, "IHDR", ihdr);
    if (!p.palette.empty()) {
        bytes plte;
        for (const auto& c : p.palette) {
            plte.insert(plte.end(), c.begin(), c.end());
        }
        put_chunk(out, "PLTE", plte);
    }
    for (const png_text& t : p.texts) {
        put_chunk(out, "tEXt", text_chunk(t));
    }

    // Interlaced: seven passes, each a small picture of its own (with rows and filters of its
    // own); otherwise one pass of the whole picture.
    struct pass {
        uint32_t x0, y0, dx, dy;
    };
    const std::vector<pass> passes =
        p.interlaced ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                     : std::vector<pass>{{0, 0, 1, 1}};
    const unsigned channels = png_channels(p.colour_type);
    bytes raw;
    for (const pass& ps : passes) {
        png_picture sub = p;
        sub.width = p.width > ps.x0 ? (p.width - ps.x0 + ps.dx - 1) / ps.dx : 0;
        sub.height = p.height > ps.y0 ? (p.height - ps.y0 + ps.dy - 1) / ps.dy : 0;
        if (sub.width == 0 || sub.height == 0) {
            continue;
        }
        sub.samples.clear();
        for (uint32_t y = ps.y0; y < p.height; y += ps.dy) {
            for (uint32_t x = ps.x0; x < p.width; x += ps.dx) {
                const size_t at = (size_t{y} * p.width + x) * channels;
                sub.samples.insert(sub.samples.end(), p.samples.begin() + static_cast<long>(at),
                                   p.samples.begin() + static_cast<long>(at + channels));
            }
        }
        append_rows(sub, raw);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    bytes packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packed_size);
    put_chunk(out, "IDAT", packed);
    for (const png_text& t : texts_after) {
        put_chunk(out, "tEXt", text_chunk(t));
    }
    put_chunk(out, "IEND", {});
    return out;
}

bool read_png(const bytes& file, png_picture& p, std::string& error) {
    if (file.size() < 8 || std::memcmp(file.data(), SIGNATURE, 8) != 0) {
        error = "no PNG signature";
        return false;
    }
    p = png_picture{};
    bytes idat;
    bool ended = false;
    for (size_t at = 8; !ended;) {
        if (at + 12 > file.size()) {
            error = "cut short";
            return false;
        }
        const uint32_t length = get32(&file[at]);
        if (length > file.size() - at - 12) {
            error = "chunk longer than the file";
            return false;
        }
        const std::string type(file.begin() + static_cast<long>(at) + 4,
                               file.begin() + static_cast<long>(at) + 8);
        const uint8_t* data = &file[at + 8];
        if (crc32(0, &file[at + 4], length + 4) != get32(data + length)) {
            error = "CRC of " + type;
            return false;
        }
        if (type == "IHDR") {
            p.width = get32(data);
            p.height = get32(data + 4);
            p.bit_depth = data[8];
            p.colour_type = data[9];
            if (data[12] != 0) {
                error = "interlaced";
                return false;
            }
        } else if (type == "PLTE") {
            for (uint32_t i = 0; i + 3 <= length; i += 3) {
                p.palette.push_back({data[i], data[i + 1], data[i + 2]});
            }
        } else if (type == "tEXt") {
            const std::string body(data, data + length);
            const size_t nul = body.find('\0');
            p.texts.push_back({body.substr(0, nul), body.substr(nul + 1)});
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + size_t{length};
    }

    const size_t stride = row_bytes(p);
    bytes raw((stride + 1) * p.height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
        raw_size != raw.size()) {
        error = "image data does not inflate to its rows";
        return false;
    }
    const unsigned channels = png_channels(p.colour_type);
    const size_t step = filter_step(p);
    bytes row(stride, 0), above(stride, 0);
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* line = &raw[y * (stride + 1)];
        if (line[0] > 4) {
            error = "filter type " + std::to_string(line[0]);
            return false;
        }
        for (size_t i = 0; i < stride; ++i) {
            row[i] = static_cast<uint8_t>(line[1 + i] +
                                          predict(line[0], row.data(), above.data(), i, step));
        }
        for (size_t s = 0; s < size_t{p.width} * channels; ++s) {
            if (p.bit_depth == 16) {
                p.samples.push_back(static_cast<uint16_t>(row[2 * s] << 8 | row[2 * s + 1]));
            } else if (p.bit_depth == 8) {
                p.samples.push_back(row[s]);
            } else {
                const size_t bit = s * p.bit_depth;
                p.samples.push_back(static_cast<uint16_t>(
                    (row[bit / 8] >> (8 - p.bit_depth - bit % 8)) & ((1u << p.bit_depth) - 1)));
            }
        }
        above = row;
    }
    return true;
}

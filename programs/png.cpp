// Tiles as PNG pictures through libspng (what is accepted: png.h).
//
// Reading is in phases: the header and the record before the image data settle how the picture is
// read (and refuse what they already rule out); the rows are then decoded one at a time, each
// pixel's colour looked up in the palette in effect and its index put straight into its tile; at
// the end the tile count is settled and what lies past it checked. A record found only behind the
// image data that would read the picture otherwise has it read again with that record.
#include "png.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#if VORLANE_PNG
#include <spng.h>
#endif

namespace vorlane::cli {

const char* png_result_message(png_result result) {
    switch (result) {
        case png_result::ok:
            return "";
        case png_result::absent:
            return "PNG support not built";
        case png_result::png:
            return "PNG error";
        case png_result::tiles:
            return "Tile error";
        case png_result::parameters:
            return "Parameters error";
        case png_result::size:
            return "Input size error";
        case png_result::palette:
            return "Palette error";
    }
    return "";
}

tile_palette grey_palette(unsigned bpp) {
    if (bpp == 1) {
        return {colour{255, 255, 255}, colour{0, 0, 0}, colour{0, 0, 0}, colour{0, 0, 0}};
    }
    return {colour{255, 255, 255}, colour{170, 170, 170}, colour{85, 85, 85}, colour{0, 0, 0}};
}

bool palette_from_file(const std::vector<uint8_t>& file, tile_palette& palette,
                       std::string& detail) {
    if (file.size() != 8) {
        detail = "a palette file holds 8 bytes (four colours of two bytes); this one holds " +
                 std::to_string(file.size());
        return false;
    }
    const auto eight_bits = [](unsigned five) {
        return static_cast<uint8_t>((five << 3) | (five >> 2));
    };
    for (size_t i = 0; i < palette.size(); ++i) {
        const unsigned c = file[2 * i] | (unsigned{file[2 * i + 1]} << 8);
        palette[i] =
            colour{eight_bits(c & 31), eight_bits((c >> 5) & 31), eight_bits((c >> 10) & 31)};
    }
    return true;
}

bool palette_distinct(const tile_palette& palette, unsigned bpp, std::string& detail) {
    const unsigned n = 1u << bpp;
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = i + 1; j < n; ++j) {
            if (palette[i] == palette[j]) {
                detail = "colours " + std::to_string(i) + " and " + std::to_string(j) +
                         " of the palette are both " + colour_text(palette[i]) +
                         ": a picture of them could not be read back";
                return false;
            }
        }
    }
    return true;
}

std::string colour_text(const colour& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

namespace {

bool parse_decimal(const std::string& text, size_t limit, size_t& value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        value = value * 10 + static_cast<size_t>(ch - '0');
    }
    return value <= limit;
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

bool parse_colours(const std::string& text, unsigned count, tile_palette& palette) {
    if (text.size() != count * 7 - 1) {
        return false;
    }
    palette = tile_palette{};
    for (unsigned i = 0; i < count; ++i) {
        uint8_t rgb[3];
        for (unsigned k = 0; k < 3; ++k) {
            const int hi = hex_value(text[i * 7 + 2 * k]);
            const int lo = hex_value(text[i * 7 + 2 * k + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            rgb[k] = static_cast<uint8_t>(hi << 4 | lo);
        }
        if (i + 1 < count && text[i * 7 + 6] != ',') {
            return false;
        }
        palette[i] = colour{rgb[0], rgb[1], rgb[2]};
    }
    return true;
}

}  // namespace

std::string record_text(const picture_record& record) {
    std::string text = "version=2 tiles=" + std::to_string(record.tiles) +
                       " bpp=" + std::to_string(record.layout.bpp) +
                       " tall=" + (record.layout.tall ? "yes" : "no") +
                       " width=" + std::to_string(record.layout.width) + " palette=";
    for (unsigned i = 0; i < (1u << record.layout.bpp); ++i) {
        text += (i == 0 ? "" : ",") + colour_text(record.palette[i]).substr(1);
    }
    return text;
}

bool parse_record(const std::string& text, picture_record& record, std::string& detail) {
    const auto refuse = [&](const std::string& why) {
        detail = std::string("text chunk ") + TILE_RECORD_KEYWORD + " holds \"" +
                 text.substr(0, 100) + "\", " + why;
        return false;
    };
    record = picture_record{};
    size_t number = 0;
    if (parse_decimal(text, SIZE_MAX / 64, number)) {
        record.version = 1;
        record.tiles = number;
        return true;
    }
    // The fields in their order, each "name=value".
    std::vector<std::string> values;
    const char* const names[] = {"version", "tiles", "bpp", "tall", "width", "palette"};
    size_t at = 0;
    for (const char* name : names) {
        const std::string prefix = std::string(name) + "=";
        if (text.compare(at, prefix.size(), prefix) != 0) {
            return refuse("not a number of tiles nor a record of version 2");
        }
        at += prefix.size();
        const size_t end = std::min(text.find(' ', at), text.size());
        values.push_back(text.substr(at, end - at));
        at = end + (end < text.size() ? 1 : 0);
        if (values.size() == 1 && values[0] != "2") {
            break;  // another version may have other fields: said below
        }
    }
    size_t version = 0;
    if (values.empty() || !parse_decimal(values[0], 1000000, version)) {
        return refuse("not a number of tiles nor a record of version 2");
    }
    if (version > 2) {
        return refuse("a record of version " + values[0] +
                      ": a later version of the tool wrote it, and reads it");
    }
    size_t tiles = 0, bpp = 0, width = 0;
    const bool ok = values.size() == 6 && at == text.size() && text.back() != ' ' &&
                    parse_decimal(values[1], SIZE_MAX / 64, tiles) &&
                    parse_decimal(values[2], 2, bpp) && bpp >= 1 &&
                    (values[3] == "yes" || values[3] == "no") &&
                    parse_decimal(values[4], MAX_TILE_WIDTH, width) && width >= 1 &&
                    parse_colours(values[5], 1u << bpp, record.palette);
    if (!ok) {
        return refuse("not a record of version 2");
    }
    record.version = 2;
    record.tiles = tiles;
    record.layout.bpp = static_cast<unsigned>(bpp);
    record.layout.tall = values[3] == "yes";
    record.layout.width = static_cast<uint32_t>(width);
    return true;
}

#if VORLANE_PNG

namespace {

std::string picture_text(uint32_t width, uint32_t height) {
    return "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

struct ctx_free {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using ctx_ptr = std::unique_ptr<spng_ctx, ctx_free>;

ctx_ptr new_ctx(int flags) {
    ctx_ptr ctx(spng_ctx_new(flags));
    if (!ctx) {
        throw std::bad_alloc();
    }
    return ctx;
}

png_result spng_failed(int err, const char* what, std::string& detail) {
    if (err == SPNG_EMEM) {
        throw std::bad_alloc();
    }
    detail = std::string(what) + ": " + spng_strerror(err);
    return png_result::png;
}

const char* const UNREADABLE = "not a PNG that can be read";

std::string at_pixel(uint32_t x, uint32_t y) {
    return "pixel at x " + std::to_string(x) + ", y " + std::to_string(y);
}

std::string palette_text(const tile_palette& palette, unsigned bpp) {
    std::string text;
    for (unsigned i = 0; i < (1u << bpp); ++i) {
        text += (i == 0 ? "" : " ") + colour_text(palette[i]);
    }
    return text;
}

// ---- The header ----

struct picture_header {
    spng_ihdr ihdr{};
    picture_size size{};
    unsigned channels = 1;
    bool indexed = false;
    bool grey = false;  // greyscale, with or without alpha
};

// Whatever a picture claims, what it costs is bounded here: the chunks that libspng keeps (text,
// profiles) to a few MiB, the width to the widest picture of tiles (so a row is at most 256 KiB),
// the pixels to MAX_PNG_PIXELS. Every chunk's CRC is checked, ancillary ones too: a damaged record
// is not ignored.
png_result open_picture(spng_ctx* c, const png_source& source, picture_header& h,
                        std::string& detail) {
    spng_set_chunk_limits(c, size_t{1} << 22, size_t{1} << 23);
    spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    int err = 0;
    if (source.file) {
        std::rewind(source.file);
        err = spng_set_png_file(c, source.file);
    } else {
        err = spng_set_png_buffer(c, source.bytes, source.size);
    }
    if (!err) {
        err = spng_get_ihdr(c, &h.ihdr);
    }
    if (err) {
        return spng_failed(err, UNREADABLE, detail);
    }
    h.size = picture_size{h.ihdr.width, h.ihdr.height};
    if (uint64_t{h.size.width} * h.size.height > MAX_PNG_PIXELS) {
        detail = picture_text(h.size.width, h.size.height) + " is larger than the " +
                 std::to_string(MAX_PNG_PIXELS) + " pixels read as tiles";
        return png_result::png;
    }
    if (h.size.width % TILE_PIXELS != 0) {
        detail = picture_text(h.size.width, h.size.height) +
                 ": its width is not a multiple of 8 (tiles are 8 pixels wide)";
        return png_result::tiles;
    }
    if (h.size.width > MAX_TILE_WIDTH * TILE_PIXELS) {
        detail = picture_text(h.size.width, h.size.height) + " is wider than " +
                 std::to_string(MAX_TILE_WIDTH) + " tiles";
        return png_result::tiles;
    }
    const uint8_t type = h.ihdr.color_type;
    h.indexed = type == SPNG_COLOR_TYPE_INDEXED;
    h.grey = type == SPNG_COLOR_TYPE_GRAYSCALE || type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    h.channels = type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                 : type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                 : type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                           : 1;
    return png_result::ok;
}

// ---- The record ----

// The record among the text chunks read so far (before the image data, or all of them once it
// is decoded): none, or one; two are refused, as neither can be trusted.
png_result find_record(spng_ctx* c, std::optional<picture_record>& record, std::string& detail) {
    record.reset();
    uint32_t n = 0;
    int err = spng_get_text(c, nullptr, &n);
    if (err == SPNG_ECHUNKAVAIL) {
        return png_result::ok;
    }
    if (err) {
        return spng_failed(err, UNREADABLE, detail);
    }
    std::vector<spng_text> texts(n);
    err = spng_get_text(c, texts.data(), &n);
    if (err) {
        return spng_failed(err, UNREADABLE, detail);
    }
    for (const spng_text& text : texts) {
        if (std::strcmp(text.keyword, TILE_RECORD_KEYWORD) != 0) {
            continue;
        }
        if (record) {
            detail = std::string("the picture holds text chunk ") + TILE_RECORD_KEYWORD +
                     " twice: it cannot tell how it was made";
            return png_result::tiles;
        }
        picture_record parsed;
        if (!parse_record(std::string(text.text, text.length), parsed, detail)) {
            return png_result::tiles;
        }
        record = parsed;
    }
    return png_result::ok;
}

// ---- How the picture is read ----

enum class palette_source { option, record, entry, grey };

struct read_settings {
    tile_layout layout;
    tile_palette palette{};
    palette_source source = palette_source::grey;
};

std::string recorded(const std::string& what) {
    return "the picture's record of " + what + " (text chunk " + TILE_RECORD_KEYWORD + ")";
}

// The request and the record together; a value given that the record contradicts is refused,
// never silently followed.
png_result settle(const picture_request& r, const std::optional<picture_record>& record,
                  const picture_header& h, read_settings& s, std::string& detail) {
    const bool full = record && record->version >= 2;
    const auto contradiction = [&](const std::string& given, const std::string& what) {
        detail = given + " contradicts " + recorded(what);
        return png_result::parameters;
    };
    if (full && r.bpp && *r.bpp != record->layout.bpp) {
        return contradiction(r.from_manifest ? "\"bpp\": " + std::to_string(*r.bpp)
                                             : "--bpp " + std::to_string(*r.bpp),
                             std::to_string(record->layout.bpp) + "bpp tiles");
    }
    if (full && r.tall && *r.tall != record->layout.tall) {
        return contradiction(r.from_manifest
                                 ? std::string("\"tall\": ") + (*r.tall ? "true" : "false")
                                 : std::string("--tall"),
                             record->layout.tall ? "8x16 pairs" : "single 8x8 tiles");
    }
    if (full && r.width && *r.width != record->layout.width) {
        return contradiction(r.from_manifest ? "\"width\": " + std::to_string(*r.width)
                                             : "--width " + std::to_string(*r.width),
                             std::to_string(record->layout.width) + " tiles to a row");
    }
    // Another palette than the one the picture was made with would renumber its colours: the
    // same colours in another order would change every byte of the tiles without a word.
    if (full && r.palette) {
        const unsigned bpp = record->layout.bpp;
        for (unsigned i = 0; i < (1u << bpp); ++i) {
            if ((*r.palette)[i] != record->palette[i]) {
                return contradiction("--palette of " + palette_text(*r.palette, bpp),
                                     "the palette " + palette_text(record->palette, bpp));
            }
        }
    }
    s.layout.bpp = r.bpp ? *r.bpp : full ? record->layout.bpp : 2;
    s.layout.tall = r.tall ? *r.tall : full ? record->layout.tall : false;
    s.layout.width = h.size.width / TILE_PIXELS;
    if (full && s.layout.width != record->layout.width) {
        detail = picture_text(h.size.width, h.size.height) + " is " +
                 std::to_string(s.layout.width) + " tiles wide, against " +
                 recorded(std::to_string(record->layout.width) + " tiles to a row") +
                 ": its tiles would not be read in their order";
        return png_result::tiles;
    }
    if (h.size.height % row_height(s.layout) != 0) {
        detail = picture_text(h.size.width, h.size.height) + ": its height is not a multiple of " +
                 std::to_string(row_height(s.layout)) +
                 (s.layout.tall ? " (--tall: pairs of tiles are 16 pixels high)"
                                : " (tiles are 8 pixels high)");
        return png_result::tiles;
    }
    if (r.palette) {
        s.palette = *r.palette;
        s.source = palette_source::option;
    } else if (full) {
        s.palette = record->palette;
        s.source = palette_source::record;
    } else if (r.entry_palette) {
        s.palette = *r.entry_palette;
        s.source = palette_source::entry;
    } else {
        s.palette = grey_palette(s.layout.bpp);
        s.source = palette_source::grey;
    }
    return png_result::ok;
}

// ---- Colours to indices ----

constexpr int UNKNOWN = -1;  // not one of the palette's colours, or not opaque
constexpr int TWICE = -2;    // a colour that the palette holds twice

// A sample of a decoded row (SPNG_FMT_PNG: packed below 8 bits, 16-bit samples in host order).
unsigned sample_at(const uint8_t* row, uint32_t x, unsigned channel, unsigned channels,
                   unsigned depth) {
    if (depth < 8) {
        const size_t bit = size_t{x} * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
    }
    const size_t at = size_t{x} * channels + channel;
    if (depth == 8) {
        return row[at];
    }
    uint16_t sample = 0;
    std::memcpy(&sample, row + at * 2, 2);
    return sample;
}

// Each pixel's index in the palette in effect, by the rules of read_tiles_png.
class colour_lookup {
  public:
    colour_lookup(spng_ctx* c, const picture_header& h, const read_settings& s)
        : h_(h), palette_(s.palette), colours_(1u << s.layout.bpp) {
        depth_ = h.ihdr.bit_depth;
        max_ = (1u << depth_) - 1;
        have_trns_ = spng_get_trns(c, &trns_) == 0;
        if (h.indexed) {
            spng_plte plte{};
            if (spng_get_plte(c, &plte) != 0) {
                plte.n_entries = 0;
            }
            plte_ = plte;
            // Exactly the palette, in its order: by index (even a palette of equal colours).
            bool same = plte.n_entries == colours_;
            for (unsigned i = 0; same && i < colours_; ++i) {
                same = colour{plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue} ==
                           palette_[i] &&
                       opaque_entry(i);
            }
            table_.assign(256, UNKNOWN);
            for (unsigned i = 0; i < plte.n_entries; ++i) {
                table_[i] = same ? static_cast<int16_t>(i)
                            : opaque_entry(i)
                                ? find(colour{plte.entries[i].red, plte.entries[i].green,
                                              plte.entries[i].blue})
                                : UNKNOWN;
            }
        } else if (h.grey) {
            table_.assign(size_t{max_} + 1, UNKNOWN);
            for (unsigned v = 0; v <= max_; ++v) {
                uint8_t level = 0;
                if (eight_bits(v, level) && !(have_trns_ && h.channels == 1 && trns_.gray == v)) {
                    table_[v] = find(colour{level, level, level});
                }
            }
        }
    }

    int index(const uint8_t* row, uint32_t x) const {
        if (h_.indexed) {
            return table_[sample_at(row, x, 0, 1, depth_)];
        }
        if (h_.grey) {
            if (h_.channels == 2 && sample_at(row, x, 1, 2, depth_) != max_) {
                return UNKNOWN;
            }
            return table_[sample_at(row, x, 0, h_.channels, depth_)];
        }
        const unsigned r = sample_at(row, x, 0, h_.channels, depth_);
        const unsigned g = sample_at(row, x, 1, h_.channels, depth_);
        const unsigned b = sample_at(row, x, 2, h_.channels, depth_);
        if (h_.channels == 4 && sample_at(row, x, 3, 4, depth_) != max_) {
            return UNKNOWN;
        }
        if (keyed(row, x)) {
            return UNKNOWN;
        }
        colour c{};
        if (!eight_bits(r, c.r) || !eight_bits(g, c.g) || !eight_bits(b, c.b)) {
            return UNKNOWN;
        }
        return find(c);
    }

    // The pixel's colour as the picture stores it, for a refusal.
    std::string describe(const uint8_t* row, uint32_t x) const {
        const auto sample = [&](unsigned ch) {
            return std::to_string(sample_at(row, x, ch, h_.channels, depth_));
        };
        if (h_.indexed) {
            const unsigned i = sample_at(row, x, 0, 1, depth_);
            if (i >= plte_.n_entries) {
                return "index " + std::to_string(i) + ", which the picture's palette of " +
                       std::to_string(plte_.n_entries) + " colours does not have";
            }
            const spng_plte_entry& e = plte_.entries[i];
            std::string text = "index " + std::to_string(i) + ", colour " +
                               colour_text(colour{e.red, e.green, e.blue});
            if (!opaque_entry(i)) {
                text += ", alpha " + std::to_string(trns_.type3_alpha[i]);
            }
            return text;
        }
        const std::string of = " of " + std::to_string(max_);
        std::string text =
            h_.grey ? "grey " + sample(0) + of
                    : "red " + sample(0) + ", green " + sample(1) + ", blue " + sample(2) + of;
        if (h_.channels == 2 || h_.channels == 4) {
            text += ", alpha " + sample(h_.channels - 1);
        } else if (keyed(row, x)) {
            text += ", which its tRNS chunk makes transparent";
        }
        return text;
    }

  private:
    bool opaque_entry(unsigned i) const {
        return !have_trns_ || i >= trns_.n_type3_entries || trns_.type3_alpha[i] == 255;
    }

    // A sample as 8 bits, when it is exactly one (16-bit samples: multiples of 257).
    bool eight_bits(unsigned v, uint8_t& out) const {
        if (depth_ == 16) {
            out = static_cast<uint8_t>(v / 257);
            return v % 257 == 0;
        }
        out = static_cast<uint8_t>(v * 255 / max_);
        return true;
    }

    // Whether the pixel is the colour that the tRNS chunk makes transparent.
    bool keyed(const uint8_t* row, uint32_t x) const {
        if (!have_trns_ || h_.indexed) {
            return false;
        }
        if (h_.channels == 1) {
            return sample_at(row, x, 0, 1, depth_) == trns_.gray;
        }
        return h_.channels == 3 && sample_at(row, x, 0, 3, depth_) == trns_.red &&
               sample_at(row, x, 1, 3, depth_) == trns_.green &&
               sample_at(row, x, 2, 3, depth_) == trns_.blue;
    }

    int16_t find(const colour& c) const {
        int16_t found = UNKNOWN;
        for (unsigned i = 0; i < colours_; ++i) {
            if (palette_[i] == c) {
                found = found == UNKNOWN ? static_cast<int16_t>(i) : int16_t{TWICE};
            }
        }
        return found;
    }

    const picture_header& h_;
    tile_palette palette_;
    unsigned colours_;
    unsigned depth_ = 8;
    unsigned max_ = 255;
    bool have_trns_ = false;
    spng_trns trns_{};
    spng_plte plte_{};
    std::vector<int16_t> table_;
};

const char* kind_of(const picture_header& h) {
    return h.indexed ? "indexed PNG" : h.grey ? "greyscale PNG" : "truecolour PNG";
}

// Where the palette in effect came from, and what to do about a colour it lacks.
std::string palette_origin(const read_settings& s, const picture_request& r) {
    const std::string colours = palette_text(s.palette, s.layout.bpp);
    switch (s.source) {
        case palette_source::option:
            return "the --palette file's colours (" + colours + ")";
        case palette_source::record:
            return "the colours it was made with (" + colours + ", text chunk " +
                   TILE_RECORD_KEYWORD + ")";
        case palette_source::entry:
            return "the entry's \"palette\" (" + colours + ")";
        case palette_source::grey:
            break;
    }
    return "the grey palette (" + colours + ")" +
           (r.from_manifest ? std::string("; the picture records no palette: give the entry the "
                                          "picture's colours as \"palette\"")
                            : std::string("; the picture records no palette: give the one it "
                                          "was made with as --palette FILE"));
}

// ---- The rows ----

// The first pixel, in reading order (top to bottom, left to right), that is not read.
struct refused_pixel {
    bool found = false;
    bool twice = false;  // a colour the palette holds twice, rather than one it lacks
    uint32_t x = 0, y = 0;
    std::string colour;
};

struct adam7_pass {
    uint32_t x0, dx;
};
constexpr adam7_pass PASSES[7] = {{0, 8}, {4, 8}, {0, 4}, {2, 4}, {0, 2}, {1, 2}, {0, 1}};

// Puts one pixel's index into its tile, the tiles growing a band (a row of tiles) at a time.
class tile_writer {
  public:
    tile_writer(const picture_header& h, const tile_layout& layout, std::vector<uint8_t>& tiles)
        : layout_(layout),
          width_(h.size.width),
          per_tile_(tile_bytes(layout.bpp)),
          band_bytes_(size_t{h.size.width} / TILE_PIXELS * (layout.tall ? 2 : 1) * per_tile_),
          total_(picture_capacity(h.size) * per_tile_),
          tiles_(tiles) {
        tiles_.clear();
    }

    void row(uint32_t y) {
        const size_t needed = (size_t{y} / row_height(layout_) + 1) * band_bytes_;
        if (needed > tiles_.size()) {
            // Reserved whole at the first row that decodes, not yet touched: the memory in use
            // grows with the bands that are written, and the tiles are never copied.
            tiles_.reserve(total_);
            tiles_.resize(needed, 0);
        }
        base_ = y % TILE_PIXELS * layout_.bpp;
        y_ = y;
    }

    void put(uint32_t x, unsigned index) {
        uint8_t* at = tiles_.data() + tile_at(x, y_, width_, layout_) * per_tile_ + base_;
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % TILE_PIXELS));
        if (index & 1) {
            at[0] |= bit;
        }
        if (index & 2) {
            at[1] |= bit;
        }
    }

    void finish() { tiles_.resize(total_, 0); }

  private:
    tile_layout layout_;
    uint32_t width_;
    size_t per_tile_, band_bytes_, total_;
    std::vector<uint8_t>& tiles_;
    size_t base_ = 0;
    uint32_t y_ = 0;
};

// Decodes the picture row by row into `tiles` (skim: only to its end, for the chunks behind the
// image data). A pixel that is not read is noted, and decoding goes on to the end, so that a
// damaged file is refused as such and the first such pixel is the one named.
png_result decode_rows(spng_ctx* c, const picture_header& h, const read_settings& s,
                       const colour_lookup& lookup, bool skim, std::vector<uint8_t>& tiles,
                       refused_pixel& refused, std::string& detail) {
    size_t image_size = 0;
    int err = spng_decoded_image_size(c, SPNG_FMT_PNG, &image_size);
    if (!err) {
        err = spng_decode_image(c, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    }
    if (err) {
        return spng_failed(err, UNREADABLE, detail);
    }
    std::vector<uint8_t> row(image_size / h.size.height);
    tile_writer writer(h, s.layout, tiles);
    const bool interlaced = h.ihdr.interlace_method != 0;
    // Bytes of one pixel where a pixel is whole bytes (8 and 16 bits a sample), else 0.
    const size_t pixel_bytes =
        h.ihdr.bit_depth >= 8 ? h.channels * size_t{h.ihdr.bit_depth} / 8 : 0;
    do {
        spng_row_info info{};
        err = spng_get_row_info(c, &info);
        if (interlaced && h.ihdr.bit_depth < 8) {
            // libspng sets a pass's packed samples into the row by OR.
            std::fill(row.begin(), row.end(), 0);
        }
        if (!err) {
            err = spng_decode_row(c, row.data(), row.size());
        }
        if (err && err != SPNG_EOI) {
            return spng_failed(err, UNREADABLE, detail);
        }
        // Once a pixel is refused, no tile is kept; of an interlaced picture the rows are still
        // looked at, for the first such pixel in reading order.
        if (skim || (refused.found && !interlaced)) {
            continue;
        }
        const uint32_t y = info.row_num;
        const adam7_pass pass = interlaced ? PASSES[info.pass] : adam7_pass{0, 1};
        if (!refused.found) {
            writer.row(y);
        }
        // Runs of one colour are common: a pixel the same as the one before has its index.
        const uint8_t* last = nullptr;
        int last_index = UNKNOWN;
        for (uint32_t x = pass.x0; x < h.size.width; x += pass.dx) {
            const uint8_t* pixel = row.data() + size_t{x} * pixel_bytes;
            const int index = pixel_bytes && last && std::memcmp(pixel, last, pixel_bytes) == 0
                                  ? last_index
                                  : lookup.index(row.data(), x);
            last = pixel;
            last_index = index;
            if (index >= 0) {
                if (!refused.found) {
                    writer.put(x, static_cast<unsigned>(index));
                }
            } else if (!refused.found || y < refused.y || (y == refused.y && x < refused.x)) {
                refused.found = true;
                refused.x = x;
                refused.y = y;
                refused.twice = index == TWICE;
                refused.colour = lookup.describe(row.data(), x);
            }
        }
    } while (err != SPNG_EOI);
    if (!skim && !refused.found) {
        writer.finish();
    }
    // The chunks behind the image data, their CRCs checked, to the file's end.
    err = spng_decode_chunks(c);
    if (err) {
        return spng_failed(err, UNREADABLE, detail);
    }
    return png_result::ok;
}

// ---- The tile count ----

// The index of pixel (px, py) of tile t, and where the pixel lies in the picture.
unsigned index_in_tile(const uint8_t* tile, unsigned bpp, uint32_t px, uint32_t py) {
    const unsigned bit = 7 - px;
    unsigned index = (tile[py * bpp] >> bit) & 1;
    if (bpp == 2) {
        index |= ((tile[py * 2 + 1] >> bit) & 1) << 1;
    }
    return index;
}

void tile_origin(size_t t, uint32_t across, const tile_layout& layout, uint32_t& x0, uint32_t& y0) {
    const size_t cell = layout.tall ? t / 2 : t;
    x0 = static_cast<uint32_t>(cell % across) * TILE_PIXELS;
    y0 = static_cast<uint32_t>(cell / across) * row_height(layout) +
         (layout.tall ? static_cast<uint32_t>(t % 2) * TILE_PIXELS : 0);
}

bool blank(const uint8_t* tile, size_t bytes) {
    return std::all_of(tile, tile + bytes, [](uint8_t b) { return b == 0; });
}

// The first pixel in reading order, of the tiles from `first` on, that is not index 0: false
// without one.
bool first_drawn(const std::vector<uint8_t>& tiles, size_t first, const picture_header& h,
                 const tile_layout& layout, uint32_t& x, uint32_t& y, unsigned& index) {
    const size_t per_tile = tile_bytes(layout.bpp);
    bool found = false;
    for (size_t t = first; t * per_tile < tiles.size(); ++t) {
        const uint8_t* tile = tiles.data() + t * per_tile;
        if (blank(tile, per_tile)) {
            continue;
        }
        uint32_t x0 = 0, y0 = 0;
        tile_origin(t, h.size.width / TILE_PIXELS, layout, x0, y0);
        for (uint32_t py = 0; py < TILE_PIXELS; ++py) {
            uint32_t px = 0;
            while (px < TILE_PIXELS && index_in_tile(tile, layout.bpp, px, py) == 0) {
                ++px;
            }
            if (px == TILE_PIXELS) {
                continue;
            }
            if (!found || y0 + py < y || (y0 + py == y && x0 + px < x)) {
                found = true;
                x = x0 + px;
                y = y0 + py;
                index = index_in_tile(tile, layout.bpp, px, py);
            }
            break;
        }
    }
    return found;
}

// How many tiles are read: the request's, else the record's, else all the picture holds. What
// lies past them must be blank (index 0): it would not be put back.
png_result settle_count(const picture_request& r, const std::optional<picture_record>& record,
                        const picture_header& h, const tile_layout& layout,
                        const std::vector<uint8_t>& tiles, size_t& count, std::string& detail) {
    const size_t capacity = picture_capacity(h.size);
    const size_t per_tile = tile_bytes(layout.bpp);
    if (r.tiles) {
        count = *r.tiles;
        const std::string change =
            "; to build a block of another size on purpose, change "
            "\"tiles\" in the entry";
        if (count > capacity) {
            detail = picture_text(h.size.width, h.size.height) + " holds " +
                     std::to_string(capacity) +
                     " tiles; the entry says \"tiles\": " + std::to_string(count) + change;
            return png_result::tiles;
        }
        size_t drawn = capacity;
        while (drawn > count && blank(tiles.data() + (drawn - 1) * per_tile, per_tile)) {
            --drawn;
        }
        if (drawn > count) {
            detail =
                "the picture holds " + std::to_string(drawn) +
                " tiles, past blank padding; the entry says \"tiles\": " + std::to_string(count) +
                change;
            return png_result::tiles;
        }
        return png_result::ok;
    }
    count = record ? record->tiles : capacity;
    if (count > capacity) {
        detail = std::string("text chunk ") + TILE_RECORD_KEYWORD + " records " +
                 std::to_string(count) + " tiles; " + picture_text(h.size.width, h.size.height) +
                 " holds " + std::to_string(capacity);
        return png_result::tiles;
    }
    uint32_t x = 0, y = 0;
    unsigned index = 0;
    if (first_drawn(tiles, count, h, layout, x, y, index)) {
        detail = at_pixel(x, y) + " has index " + std::to_string(index) + " past the last of the " +
                 std::to_string(count) + " tiles that text chunk " + TILE_RECORD_KEYWORD +
                 " records: padding is index 0, and this pixel would be lost";
        return png_result::tiles;
    }
    return png_result::ok;
}

std::string too_many_bytes(size_t bytes, size_t limit) {
    return std::to_string(bytes) + " bytes of tiles, more than " + std::to_string(limit);
}

// What the header and the record already rule out, refused before any pixel is decoded. Without
// a count yet, a picture too large is only skimmed, for a record behind its image data.
png_result refuse_from_header(const picture_request& r, const std::optional<picture_record>& record,
                              const picture_header& h, const tile_layout& layout, bool& skim,
                              std::string& detail) {
    const size_t per_tile = tile_bytes(layout.bpp);
    const size_t capacity = picture_capacity(h.size);
    const bool counted = r.tiles || record;
    const size_t known = r.tiles ? *r.tiles : record ? record->tiles : 0;
    if (counted && known <= capacity && known * per_tile > r.max_tile_bytes) {
        detail = too_many_bytes(known * per_tile, r.max_tile_bytes);
        return png_result::size;
    }
    // The tool writes no row of padding alone: a record behind the image data would hold more
    // tiles than all the rows but the last.
    const size_t per_row = h.size.width / TILE_PIXELS * (layout.tall ? 2 : 1);
    const size_t fewest = capacity > per_row ? capacity - per_row + 1 : 0;
    if (!counted && fewest * per_tile > r.max_tile_bytes) {
        detail = too_many_bytes(capacity * per_tile, r.max_tile_bytes);
        return png_result::size;
    }
    skim = !counted && capacity * per_tile > r.max_tile_bytes;
    return png_result::ok;
}

std::string refusal_of(const refused_pixel& refused, const picture_header& h,
                       const read_settings& s, const picture_request& r) {
    return std::string(kind_of(h)) + ": " + at_pixel(refused.x, refused.y) + " has " +
           refused.colour +
           (refused.twice ? ", which the palette in effect holds twice (" +
                                palette_text(s.palette, s.layout.bpp) + ")"
                          : ", not one of " + palette_origin(s, r));
}

// One reading of the picture, in its phases: the header and the record before the image data,
// how it is read, what that rules out, the rows, the record behind them, the count. `again` when
// a record behind the image data was found that was not known yet (`behind` then holds it).
png_result read_once(const png_source& source, const picture_request& request,
                     std::optional<picture_record>& behind, picture_tiles& out, bool& again,
                     std::string& detail) {
    again = false;
    ctx_ptr ctx = new_ctx(0);
    spng_ctx* c = ctx.get();
    picture_header h;
    png_result result = open_picture(c, source, h, detail);
    std::optional<picture_record> before;
    if (result == png_result::ok) {
        result = find_record(c, before, detail);
    }
    const std::optional<picture_record>& record = before ? before : behind;
    read_settings s;
    if (result == png_result::ok) {
        result = settle(request, record, h, s, detail);
    }
    bool skim = false;
    if (result == png_result::ok) {
        result = refuse_from_header(request, record, h, s.layout, skim, detail);
    }
    if (result != png_result::ok) {
        return result;
    }

    const colour_lookup lookup(c, h, s);
    refused_pixel refused;
    result = decode_rows(c, h, s, lookup, skim, out.bytes, refused, detail);
    std::optional<picture_record> all;
    if (result == png_result::ok) {
        result = find_record(c, all, detail);
    }
    if (result != png_result::ok) {
        return result;
    }
    if (!before && all && !behind) {
        behind = all;
        again = true;
        return png_result::ok;
    }
    const size_t per_tile = tile_bytes(s.layout.bpp);
    if (skim) {
        detail = too_many_bytes(picture_capacity(h.size) * per_tile, request.max_tile_bytes);
        return png_result::size;
    }
    if (refused.found) {
        detail = refusal_of(refused, h, s, request);
        return png_result::tiles;
    }
    size_t count = 0;
    result = settle_count(request, record, h, s.layout, out.bytes, count, detail);
    if (result != png_result::ok) {
        return result;
    }
    if (count * per_tile > request.max_tile_bytes) {
        detail = too_many_bytes(count * per_tile, request.max_tile_bytes);
        return png_result::size;
    }
    out.bytes.resize(count * per_tile);
    out.layout = s.layout;
    return png_result::ok;
}

}  // namespace

bool png_support() {
    return true;
}

png_result write_tiles_png(const uint8_t* tiles, size_t tile_count, const tile_layout& layout,
                           const tile_palette& palette, std::vector<uint8_t>& png,
                           std::string& detail) {
    if (!palette_distinct(palette, layout.bpp, detail)) {
        return png_result::palette;
    }
    picture_size size{};
    if (!picture_for(tile_count, layout, size)) {
        detail = std::to_string(tile_count) + " tiles at " + std::to_string(layout.width) +
                 " to a row need a picture higher than a PNG can be";
        return png_result::tiles;
    }
    // No picture is written that could not be read back.
    if (uint64_t{size.width} * size.height > MAX_PNG_PIXELS) {
        detail = std::to_string(tile_count) + " tiles make " +
                 picture_text(size.width, size.height) + ", larger than the " +
                 std::to_string(MAX_PNG_PIXELS) + " pixels read as tiles";
        return png_result::png;
    }
    std::vector<uint8_t> pixels(size_t{size.width} * size.height);
    tiles_to_pixels(tiles, tile_count, layout, size, pixels.data());
    // Packed at the tiles' own depth, the leftmost pixel in the highest bits.
    const size_t stride = size_t{size.width} * layout.bpp / 8;
    std::vector<uint8_t> packed(stride * size.height, 0);
    for (uint32_t y = 0; y < size.height; ++y) {
        for (uint32_t x = 0; x < size.width; ++x) {
            const size_t bit = size_t{x} * layout.bpp;
            packed[y * stride + bit / 8] |= static_cast<uint8_t>(pixels[size_t{y} * size.width + x]
                                                                 << (8 - layout.bpp - bit % 8));
        }
    }

    ctx_ptr ctx = new_ctx(SPNG_CTX_ENCODER);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = size.width;
    ihdr.height = size.height;
    ihdr.bit_depth = static_cast<uint8_t>(layout.bpp);
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_plte plte{};
    plte.n_entries = 1u << layout.bpp;
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
        plte.entries[i].red = palette[i].r;
        plte.entries[i].green = palette[i].g;
        plte.entries[i].blue = palette[i].b;
    }
    picture_record record;
    record.tiles = tile_count;
    record.layout = layout;
    record.palette = palette;
    std::string record_chars = record_text(record);
    spng_text text{};
    std::strcpy(text.keyword, TILE_RECORD_KEYWORD);
    text.type = SPNG_TEXT;
    text.length = record_chars.size();
    text.text = record_chars.data();
    int err = spng_set_ihdr(ctx.get(), &ihdr);
    if (!err) {
        err = spng_set_plte(ctx.get(), &plte);
    }
    if (!err) {
        err = spng_set_text(ctx.get(), &text, 1);
    }
    if (!err) {
        err = spng_encode_image(ctx.get(), packed.data(), packed.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE);
    }
    if (err) {
        return spng_failed(err, "the picture cannot be encoded", detail);
    }
    size_t length = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &err);
    if (!buffer) {
        return spng_failed(err, "the picture cannot be encoded", detail);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    png.assign(bytes, bytes + length);
    std::free(buffer);
    return png_result::ok;
}

png_result read_tiles_png(const png_source& source, const picture_request& request,
                          picture_tiles& out, std::string& detail) {
    // A record behind the image data is seen only once the picture is decoded; the picture is
    // then read again with it, as if it had come first.
    std::optional<picture_record> behind;
    bool again = false;
    png_result result = read_once(source, request, behind, out, again, detail);
    if (again) {
        result = read_once(source, request, behind, out, again, detail);
    }
    return result;
}

#else

bool png_support() {
    return false;
}

png_result write_tiles_png(const uint8_t*, size_t, const tile_layout&, const tile_palette&,
                           std::vector<uint8_t>&, std::string&) {
    return png_result::absent;
}

png_result read_tiles_png(const png_source&, const picture_request&, picture_tiles&, std::string&) {
    return png_result::absent;
}

#endif

}  // namespace vorlane::cli

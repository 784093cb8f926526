#include "test_data.h"

#include <cctype>
#include <stdexcept>

#include "compress.h"

namespace {

// xorshift32: tiny, and the same sequence everywhere (std:: distributions are not).
struct rng {
    uint32_t state;
    explicit rng(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {
        if (state == 0) {
            state = 1;
        }
    }
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

}  // namespace

bytes from_hex(const std::string& hex) {
    bytes out;
    std::string digits;
    for (char ch : hex) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
            continue;
        }
        digits += ch;
        if (digits.size() == 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

std::string to_hex(const bytes& data) {
    static const char* const DIGITS = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += DIGITS[data[i] >> 4];
        out += DIGITS[data[i] & 15];
    }
    return out;
}

bytes from_text(const std::string& text) {
    return bytes(text.begin(), text.end());
}

bytes expand_block(const bytes& block) {
    bytes read_buf(DATA_SIZE, 0);
    bytes write_buf(DATA_SIZE, 0);
    const uint32_t size = block.size() >= 2 ? block[0] + 256u * block[1] : 0;
    for (size_t i = 2; i < block.size() && i - 2 < DATA_SIZE; ++i) {
        read_buf[i - 2] = block[i];
    }
    const uint32_t produced = decompress(read_buf.data(), write_buf.data(), size);
    write_buf.resize(produced);
    return write_buf;
}

bytes make_block(const bytes& input) {
    bytes out(DATA_SIZE, 0);
    out.resize(compress(input.data(), out.data(), input.size()));
    return out;
}

bytes make_block_reference(const bytes& input) {
    bytes out(DATA_SIZE, 0);
    out.resize(compress_reference(input.data(), out.data(), input.size()));
    return out;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bytes repeat(const bytes& unit, size_t times) {
    bytes out;
    for (size_t i = 0; i < times; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

bytes every_byte_value() {
    bytes out(256);
    for (size_t v = 0; v < 256; ++v) {
        out[v] = static_cast<uint8_t>(v);
    }
    return out;
}

bytes random_bytes(size_t size, uint32_t seed) {
    rng r(seed);
    bytes out(size);
    for (auto& b : out) {
        b = static_cast<uint8_t>(r.next() >> 24);
    }
    return out;
}

bytes random_alphabet(size_t size, uint32_t alphabet, uint32_t seed) {
    rng r(seed);
    bytes out(size);
    for (auto& b : out) {
        b = static_cast<uint8_t>(r.below(alphabet));
    }
    return out;
}

bytes periodic(size_t size, size_t period, uint32_t seed) {
    const bytes pattern = random_bytes(period, seed);
    bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = pattern[i % period];
    }
    return out;
}

bytes zero_runs(size_t size, uint32_t seed) {
    rng r(seed);
    bytes out;
    while (out.size() < size) {
        out.insert(out.end(), r.below(300), 0);
        for (uint32_t n = r.below(20); n > 0; --n) {
            out.push_back(static_cast<uint8_t>(1 + r.below(254)));  // leaves 255 free
        }
    }
    out.resize(size);
    return out;
}

bytes english_text(size_t size, uint32_t seed) {
    static const char* const WORDS[] = {
        "the",    "of",     "and",   "to",      "a",       "in",     "is",     "you",
        "that",   "it",     "he",    "was",     "for",     "on",     "are",    "as",
        "with",   "his",    "they",  "at",      "be",      "this",   "have",   "from",
        "sword",  "castle", "dark",  "king",    "journey", "potion", "dragon", "village",
        "gold",   "shield", "north", "forest",  "you",     "found",  "cannot", "return",
        "please", "wait",   "quest", "monster", "hero",    "door",   "key",    "treasure"};
    constexpr size_t NUM_WORDS = sizeof WORDS / sizeof WORDS[0];
    rng r(seed);
    std::string text;
    while (text.size() < size) {
        std::string word = WORDS[r.below(NUM_WORDS)];
        if (text.empty() || text.back() == '\n') {
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        }
        text += word;
        const uint32_t punct = r.below(12);
        text += punct == 0 ? ".\n" : punct == 1 ? ", " : " ";
    }
    text.resize(size);
    return from_text(text);
}

bytes tile_graphics(size_t size, uint32_t seed) {
    rng r(seed);
    std::vector<bytes> tiles;
    bytes out;
    while (out.size() < size) {
        if (!tiles.empty() && r.below(3) == 0) {
            const bytes& t = tiles[r.below(static_cast<uint32_t>(tiles.size()))];
            out.insert(out.end(), t.begin(), t.end());
            continue;
        }
        // A tile: 8 rows of two bit planes; rows are often repeated, planes often equal.
        bytes tile;
        uint8_t lo = 0, hi = 0;
        for (int row = 0; row < 8; ++row) {
            if (row == 0 || r.below(3) == 0) {
                lo = static_cast<uint8_t>(r.below(255));  // leaves 255 free for a control code
                hi = r.below(2) ? lo : static_cast<uint8_t>(r.below(255));
                if (r.below(4) == 0) {
                    lo = hi = 0;
                }
            }
            tile.push_back(lo);
            tile.push_back(hi);
        }
        out.insert(out.end(), tile.begin(), tile.end());
        tiles.push_back(tile);
    }
    out.resize(size);
    return out;
}

bytes tile_map(size_t size, uint32_t seed) {
    rng r(seed);
    bytes out;
    while (out.size() < size) {
        // A 20-tile row: runs of one tile, short sequences of consecutive tiles, or an earlier row.
        if (out.size() >= 20 && r.below(4) == 0) {
            const size_t rows = out.size() / 20;
            const size_t from = r.below(static_cast<uint32_t>(rows)) * 20;
            for (size_t i = 0; i < 20; ++i) {
                out.push_back(out[from + i]);
            }
            continue;
        }
        size_t filled = 0;
        while (filled < 20) {
            const uint8_t tile = static_cast<uint8_t>(r.below(128));
            const size_t run = 1 + r.below(8);
            const bool counting = r.below(2) == 0;
            for (size_t i = 0; i < run && filled < 20; ++i, ++filled) {
                out.push_back(static_cast<uint8_t>(counting ? tile + i : tile));
            }
        }
    }
    out.resize(size);
    return out;
}

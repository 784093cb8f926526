#include "test_data.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "cartridge.h"
#include "compress.h"
#include "decompress.h"
#include "exact_matchfinder.h"
#include "relocate.h"

using namespace vorlane;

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

bytes cartridge_data(unsigned kind, size_t size, uint32_t seed) {
    switch (kind % 4) {
        case 0:
            return english_text(size, seed);
        case 1:
            return tile_graphics(size, seed);
        case 2:
            return tile_map(size, seed);
        default:
            return zero_runs(size, seed);
    }
}

// A de Bruijn sequence of order n over the letters 0..k-1: every string of n letters occurs once
// in its k^n letters (read cyclically). The classic recursive construction, unrolled into an
// explicit stack.
std::vector<int> de_bruijn(int k, int n) {
    std::vector<int> a(static_cast<size_t>(k * n), 0);
    std::vector<int> seq;
    struct frame {
        int t, p, j;
    };
    std::vector<frame> stack{{1, 1, 0}};
    while (!stack.empty()) {
        frame& f = stack.back();
        if (f.t > n) {
            if (n % f.p == 0) {
                seq.insert(seq.end(), a.begin() + 1, a.begin() + 1 + f.p);
            }
            stack.pop_back();
            continue;
        }
        if (f.j == 0) {
            a[f.t] = a[f.t - f.p];
            f.j = 1;
            stack.push_back({f.t + 1, f.p, 0});
            continue;
        }
        const int next = f.j == 1 ? a[f.t - f.p] + 1 : a[f.t] + 1;
        if (next >= k) {
            stack.pop_back();
            continue;
        }
        a[f.t] = next;
        f.j = 2;
        stack.push_back({f.t + 1, f.t, 0});
    }
    return seq;
}

bytes de_bruijn_3_8(size_t size) {
    bytes seq;
    for (int letter : de_bruijn(3, 8)) {
        seq.push_back(static_cast<uint8_t>('a' + letter));
    }
    bytes out;
    while (out.size() < size) {
        out.insert(out.end(), seq.begin(), seq.end());
    }
    out.resize(size);
    return out;
}

bytes staggered_literal_blocks(size_t size, size_t count) {
    // Every header is (0, 0xee, a code): 60928 bytes, so that a block's stream holds exactly the
    // next 236 headers and the one after lies beyond it. Codes count down through the 237 values
    // 18..255 but 0xee: each block's data holds every smaller value (0 and 1..17 too) and not its
    // own code. The filler between headers is letters 1..17, in pieces of 255 taken in order from
    // a de Bruijn sequence of order 4 (83,521 letters, each 4-letter string once), a piece
    // starting a little later where needed so that the two letters before each header differ from
    // those before the 16 headers ahead of it: every 4-byte string is then either in one piece, or
    // holds a code (once in 237 headers), or holds those two letters and the header's first bytes.
    constexpr size_t STRIDE = 258;
    constexpr size_t PIECE = STRIDE - 3;
    constexpr uint8_t LOW = 0x00;
    constexpr uint8_t HIGH = 0xee;
    std::vector<uint8_t> codes;
    for (unsigned v = 255; v >= 18; --v) {
        if (v != HIGH) {
            codes.push_back(static_cast<uint8_t>(v));
        }
    }
    const std::vector<int> letters = de_bruijn(17, 4);
    const auto letter = [&](size_t i) {
        return static_cast<uint8_t>(1 + letters[i % letters.size()]);
    };
    std::vector<unsigned> recent;  // the two letters before each of the last 16 headers
    bytes out;
    size_t next_letter = 0;
    for (size_t k = 0; out.size() < size; ++k) {
        if (k >= count) {
            while (out.size() < size) {
                out.push_back(letter(next_letter++));
            }
            break;
        }
        out.push_back(LOW);
        out.push_back(HIGH);
        out.push_back(codes[k % codes.size()]);
        const auto pair_at = [&](size_t start) {
            return static_cast<unsigned>(letter(start + PIECE - 2)) << 8 |
                   letter(start + PIECE - 1);
        };
        while (std::find(recent.begin(), recent.end(), pair_at(next_letter)) != recent.end()) {
            ++next_letter;
        }
        recent.push_back(pair_at(next_letter));
        if (recent.size() > 16) {
            recent.erase(recent.begin());
        }
        for (size_t i = 0; i < PIECE; ++i) {
            out.push_back(letter(next_letter++));
        }
    }
    out.resize(size);
    return out;
}

bytes back_to_back_headers(size_t size) {
    // Size 750 (bytes 238 2): the stream holds the next 250 headers, whose codes are all the values
    // but 2, 238 and the three counted down to last, so the block's own code is the smallest
    // absent.
    std::vector<uint8_t> codes;
    for (unsigned v = 256; v-- > 0;) {
        if (v != 2 && v != 238) {
            codes.push_back(static_cast<uint8_t>(v));
        }
    }
    bytes out;
    for (size_t k = 0; out.size() < size; ++k) {
        out.push_back(238);
        out.push_back(2);
        out.push_back(codes[k % codes.size()]);
    }
    out.resize(size);
    return out;
}

bytes growing_zero_runs(size_t size) {
    bytes out;
    for (size_t r = 1; out.size() < size; r = r % 120 + 1) {
        out.insert(out.end(), r, 0);
        out.push_back(1);
    }
    out.resize(size);
    return out;
}

bytes hash_flood(size_t size) {
    // Strings whose slots in the finder's largest table of strings lie in its first 64, next to
    // the zero string's: one probe cluster in a table of any size.
    bytes out;
    for (uint32_t v = 1; out.size() < size && v != 0; ++v) {
        if (exact_detail::string_slot(v, exact_detail::STRING_TABLE_BITS) >= 64) {
            continue;
        }
        bool has_ff = false;
        for (int i = 0; i < 4; ++i) {
            has_ff = has_ff || ((v >> (8 * i)) & 0xFF) == 0xFF;
        }
        if (has_ff) {
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    out.resize(size);
    return out;
}

bytes searched_worst(size_t size) {
    rng r(28);
    bytes out;
    while (out.size() < size) {
        out.insert(out.end(), 1 + r.below(8), static_cast<uint8_t>('a' + r.below(2)));
    }
    out.resize(size);
    return out;
}

bytes full_comparisons(size_t size) {
    // Strings of two letters alternating, each with one other letter at a byte that the finder's
    // cheap checks (the first 8 bytes, the 8 before the best match's end, the byte after it) and
    // its choice of chain do not look at, between runs of the two letters: many of the chain's
    // entries pass the checks and are compared in full.
    rng r(31);
    const uint8_t hidden[] = {9, 10, 11, 12, 13, 14, 15, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    bytes out;
    while (out.size() < size) {
        bytes piece(48);
        for (size_t k = 0; k < piece.size(); ++k) {
            piece[k] = k % 2 == 0 ? 'a' : 'b';
        }
        piece[hidden[r.below(sizeof hidden)]] = 'c';
        piece[41] = static_cast<uint8_t>('q' + r.below(6));
        out.insert(out.end(), piece.begin(), piece.end());
        for (uint32_t k = 1 + r.below(40); k > 0; --k) {
            out.push_back('a');
            out.push_back('b');
        }
    }
    out.resize(size);
    return out;
}

bytes short_words(size_t size, size_t length) {
    rng r(static_cast<uint32_t>(33 + length));
    std::vector<bytes> words;
    for (int w = 0; w < 128; ++w) {
        bytes word(length);
        for (size_t k = 0; k < length; ++k) {
            // Four bytes: a zero and another byte, twice; longer words: any bytes but 0 and 255.
            word[k] = length == 4 && k % 2 == 0 ? 0 : static_cast<uint8_t>(1 + r.below(254));
        }
        words.push_back(word);
    }
    bytes out;
    for (const auto& w : words) {
        out.insert(out.end(), w.begin(), w.end());
    }
    while (out.size() < size) {
        const bytes& w = words[r.below(128)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

std::vector<named_input> benchmark_corpus() {
    const size_t n = MAX_INPUT_SIZE;
    return {
        {"text", english_text(n, 1)},
        {"tiles", tile_graphics(n, 2)},
        {"tile_map", tile_map(n, 3)},
        {"random", random_alphabet(n, 255, 4)},
        {"zeros", bytes(n, 0)},
        {"two_letters", random_alphabet(n, 2, 5)},
        {"adversarial", de_bruijn_3_8(n)},
        {"zero_runs", growing_zero_runs(n)},
        {"hash_flood", hash_flood(n)},
        {"searched_worst", searched_worst(n)},
        {"full_comparisons", full_comparisons(n)},
        {"short_words", short_words(n, 4)},
        {"five_byte_words", short_words(n, 5)},
    };
}

table_cartridge make_table_cartridge(size_t size, uint32_t seed) {
    using vorlane::BANK_SIZE;
    using form = vorlane::pointer_site::form;
    table_cartridge t;
    t.image = random_bytes(size, seed);
    std::fill(t.image.end() - 16 * static_cast<std::ptrdiff_t>(BANK_SIZE), t.image.end(), 0xff);
    // Blocks from `at` on, one after the other, then padding to `pad_end`.
    const auto plant = [&](size_t at, const std::vector<bytes>& data, size_t pad_end) {
        std::vector<size_t> offsets;
        for (const bytes& d : data) {
            const bytes block = make_block(d);
            std::copy(block.begin(), block.end(),
                      t.image.begin() + static_cast<std::ptrdiff_t>(at));
            t.blocks.push_back(at);
            t.data.push_back(d);
            offsets.push_back(at);
            at += block.size();
        }
        std::fill(t.image.begin() + static_cast<std::ptrdiff_t>(at),
                  t.image.begin() + static_cast<std::ptrdiff_t>(pad_end), 0xff);
        return offsets;
    };
    const auto table = [&](vorlane::pointer_table table, const std::vector<size_t>& targets) {
        for (size_t k = 0; k < targets.size(); ++k) {
            const vorlane::pointer_site slot{table.at + k * table.stride, table.kind};
            if (targets[k] == SIZE_MAX) {
                for (size_t b = 0; b < vorlane::site_length(table.kind); ++b) {
                    t.image[slot.at + b] = 0xff;
                }
            } else {
                vorlane::write_pointer(t.image.data(), t.image.size(), slot, targets[k]);
            }
        }
        t.tables.push_back({table, targets});
    };
    uint32_t s = seed;
    std::vector<bytes> dialogue, prose, tiles, maps, mixed;
    for (size_t i = 0; i < 10; ++i) {
        dialogue.push_back(english_text(65 + i * 36, ++s));
    }
    for (size_t i = 0; i < 8; ++i) {
        prose.push_back(english_text(400 + i * 200, ++s));
    }
    for (size_t i = 0; i < 3; ++i) {
        tiles.push_back(tile_graphics(512 + i * 512, ++s));
        maps.push_back(tile_map(360 + i * 300, ++s));
    }
    for (size_t i = 0; i < 5; ++i) {
        mixed.push_back(cartridge_data(i % 2, 300 + i * 150, ++s));
    }
    std::vector<bytes> far;
    for (size_t i = 0; i < 6; ++i) {
        far.push_back(english_text(500 + i * 100, ++s));
    }
    const std::vector<size_t> d = plant(0x8000, dialogue, 0xc000);
    const size_t n = SIZE_MAX;
    table({0x4200, 12, form::le16_bank, 3, std::nullopt},
          {d[0], d[1], d[2], d[3], n, d[4], d[5], d[6], d[6], d[7], d[8], d[9]});
    const std::vector<size_t> p = plant(0xc010, prose, 0x10000);
    table({0xc000, 8, form::le16, 2, std::nullopt}, p);
    const std::vector<size_t> ti = plant(0x14000, tiles, 0x17e00);
    const std::vector<size_t> m = plant(0x18000, maps, 0x1c000);
    table({0x10100, 6, form::bank_le16, 4, std::nullopt}, {ti[0], m[0], ti[1], m[1], ti[2], m[2]});
    const std::vector<size_t> x = plant(0x1c000, mixed, 0x20000);
    table({0x17f00, 5, form::le16_bank, 5, std::nullopt}, x);
    const std::vector<size_t> f = plant(0x20000, far, 0x24000);
    table({0x800, 6, form::le16, 2, size_t{8}}, f);

    // The header's checksum right, then the global one.
    uint8_t check = 0;
    for (size_t i = 0x134; i < vorlane::HEADER_CHECKSUM_AT; ++i) {
        check = static_cast<uint8_t>(check - t.image[i] - 1);
    }
    t.image[vorlane::HEADER_CHECKSUM_AT] = check;
    vorlane::set_global_checksum(t.image.data(), t.image.size());
    std::vector<size_t> order(t.blocks.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return t.blocks[a] < t.blocks[b]; });
    table_cartridge sorted = t;
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.blocks[i] = t.blocks[order[i]];
        sorted.data[i] = t.data[order[i]];
    }
    return sorted;
}

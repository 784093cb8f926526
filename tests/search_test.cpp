// Control-code choice, the exhaustive match search and the token writer.
#include <gtest/gtest.h>

#include "compress.h"
#include "test_data.h"

using namespace vorlane;

namespace {

// Pins down the compressor's building blocks with hand-worked results: the choice of a control
// code, the match search, and the writers of match tokens and literals. The first three tests walk
// a table of cases and label failures with the case's name or hex. The lz_t that search_lz returns
// is the type write_lz encodes behind the control code, but each test calls its function directly,
// so no test depends on another. The helpers build buffers whose right answer can be worked out by
// hand.
struct code_case {
    const char* name;
    bytes input;
    uint16_t expected;
};

// Values come in falling order and three times over, so the expected answer depends on neither
// order nor counts.
bytes all_but(uint8_t missing) {
    bytes out;
    for (int rep = 0; rep < 3; ++rep) {
        // The counter is an int because an unsigned byte would satisfy v >= 0 forever.
        for (int v = 255; v >= 0; --v) {
            if (v != missing) {
                out.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    return out;
}

TEST(SearchCode, SmallestValueMissingFromInput) {
    const code_case cases[] = {
        {"empty", {}, 0},
        {"no zero byte", from_text("ABCD"), 0},
        {"zeros", bytes(200, 0), 1},
        {"0 1", from_hex("00 01"), 2},
        {"1 0", from_hex("01 00"), 2},
        {"0 2 1", from_hex("00 02 01"), 3},
        {"all but 255", all_but(255), 255},
        {"all but 77", all_but(77), 77},
        {"all 256 values", every_byte_value(), NO_CONTROL_CODE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search_code(c.input.data(), c.input.size()), c.expected) << c.name;
    }
    // Residues 0 to 6 all occur, so 7 is the smallest value left.
    bytes seven;
    for (int i = 0; i < 300; ++i) {
        seven.push_back(static_cast<uint8_t>(i % 7));
    }
    EXPECT_EQ(search_code(seven.data(), seven.size()), 7);
}

// pos is where the match must start and inputsize the end of the data; offset is an absolute
// buffer index, not a distance back, and is 0 when length is 0.
struct lz_case {
    const char* name;
    bytes buffer;
    int32_t pos;
    int32_t inputsize;
    uint16_t length, offset;
};

bytes with_runs_at(std::initializer_list<std::pair<size_t, bytes>> runs, size_t size) {
    bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        // Filler stays within 100 to 249, so it cannot equal the run bytes used below, which are
        // all under 100.
        b[i] = static_cast<uint8_t>(100 + i % 150);  // distinct enough to never start a match
    }
    for (const auto& [at, run] : runs) {
        std::copy(run.begin(), run.end(), b.begin() + static_cast<long>(at));
    }
    return b;
}

bytes zeros_then(const bytes& tail) {
    bytes b(4096 + tail.size(), 0);
    std::copy(tail.begin(), tail.end(), b.begin() + 4096);
    return b;
}

// Needs a + 4 <= b, or the second copy would overwrite part of the first. Zeros elsewhere leave
// the copy at a as the only candidate for a match at b.
bytes wxyz_at(size_t a, size_t b) {
    bytes buf(b + 4, 0);
    const bytes w = from_text("WXYZ");
    std::copy(w.begin(), w.end(), buf.begin() + static_cast<long>(a));
    std::copy(w.begin(), w.end(), buf.begin() + static_cast<long>(b));
    return buf;
}

// The bytes repeat with period 5, so a candidate matches only at a multiple of 5 from pos. For pos
// 8000 the window opens at 3904, and the first index in step with 8000 is 3905.
bytes mod5(size_t size) {
    bytes b(size);
    for (size_t k = 0; k < size; ++k) {
        b[k] = static_cast<uint8_t>((7 * k) % 5);
    }
    return b;
}

TEST(SearchLz, LongestEarliestMatchInWindow) {
    bytes twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back(static_cast<uint8_t>(i));
    }
    const bytes run5 = from_hex("01 02 03 04 05");
    // The sixth byte, 4d, differs from the filler after each run5, so those candidates stop at
    // length 5 while another run6 reaches 6.
    const bytes run6 = from_hex("01 02 03 04 05 4d");
    const lz_case cases[] = {
        {"pos 0 has no candidates", twenty, 0, 20, 0, 0},
        {"no byte agrees", twenty, 5, 20, 0, 0},
        {"run overlaps pos", from_hex("01 02 03 01 02 03 01 02 03 09"), 3, 10, 6, 0},
        {"capped at 96, first wins", bytes(300, 7), 200, 300, 96, 0},
        {"cut by inputsize", bytes(300, 7), 250, 300, 50, 0},
        {"cut by smaller inputsize", bytes(300, 7), 5, 50, 45, 0},
        {"earlier of equal runs", with_runs_at({{2, run5}, {10, run5}, {50, run6}}, 60), 50, 60, 5,
         2},
        {"strictly longer replaces",
         with_runs_at({{2, run5}, {10, run5}, {20, run6}, {50, run6}}, 60), 50, 60, 6, 20},
        {"candidate exactly 4096 back", zeros_then(from_hex("00 00 00 00 00 07")), 4096, 4102, 5,
         0},
        {"pos at inputsize", bytes(10, 1), 10, 10, 0, 0},
        {"window starts 4096 back", mod5(9000), 8000, 9000, 96, 3905},
        {"4096 back is in the window", wxyz_at(0, 4096), 4096, 4100, 4, 0},
        {"4097 back is not", wxyz_at(0, 4097), 4097, 4101, 0, 0},
    };
    for (const auto& c : cases) {
        const lz_t lz = search_lz(c.pos, c.buffer.data(), c.inputsize);
        EXPECT_EQ(lz.length, c.length) << c.name;
        EXPECT_EQ(lz.offset, c.offset) << c.name;
    }
}

TEST(WriteLz, ShortAndLongTokens) {
    struct token_case {
        uint16_t length, offset;
        const char* hex;
    };
    // Bytes after the code: the offset's low 8 bits, then its next 4 bits above a length nibble.
    // Lengths 4 to 18 store length - 4; from 19 the nibble is f and another byte holds length -
    // 19, so 96 gives 4d.
    const token_case cases[] = {
        {4, 0, "01 00 00"},
        {6, 0xF34, "01 34 f2"},
        {18, 0xABC, "01 bc ae"},
        {19, 0xABC, "01 bc af 00"},
        {96, 0xABC, "01 bc af 4d"},
        {24, 0x210, "01 10 2f 05"},
        // Only the window position, the low 12 bits of the buffer index, is stored.
        {4, 4096 + 0x123, "01 23 10"},
        {20, 0xFFFF, "01 ff ff 01"},
    };
    for (const auto& c : cases) {
        // The longest token is 4 bytes from index 2, so the guard byte at 2 + n still lies inside
        // the 8.
        bytes out(8, 0xEE);
        const uint32_t n = write_lz(out.data(), 2, 0x01, lz_t{c.length, c.offset});
        const bytes expected = from_hex(c.hex);
        EXPECT_EQ(n, expected.size()) << c.hex;
        EXPECT_EQ(to_hex(bytes(out.begin() + 2, out.begin() + 2 + n)), c.hex);
        EXPECT_EQ(out[1], 0xEE);      // nothing before the position
        EXPECT_EQ(out[2 + n], 0xEE);  // nor after the token
    }
}

TEST(WriteLit, CopiesOneByteAndAdvancesBoth) {
    const bytes in = from_hex("10 20 30");
    bytes out(4, 0);
    // Different start values show that the read and write positions are used and advanced
    // separately.
    uint32_t r = 1, w = 2;
    write_lit(r, in.data(), w, out.data());
    EXPECT_EQ(r, 2u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(out[2], 0x20);
}

}  // namespace

// The public C API: every call against the codec's own functions, at the edges of every caller's
// buffer (exactly sized vectors, so that the sanitizers see any byte read or written outside),
// with every refusal, and from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "cartridge.h"
#include "decompress.h"
#include "patch.h"
#include "rebuild.h"
#include "scan.h"
#include "test_data.h"
#include "vorlane_gbc.h"

using namespace vorlane;

namespace {

constexpr uint8_t UNTOUCHED = 0xA5;

bytes filler(size_t size) {
    return bytes(size, 0xEE);
}

struct api_block {
    vorlane_gbc_status status;
    bytes block;  // empty unless OK
};

api_block api_compress(const bytes& input, unsigned flags) {
    bytes out(vorlane_gbc_compress_bound(input.size()));
    size_t length = 0;
    const vorlane_gbc_status s =
        vorlane_gbc_compress(input.data(), input.size(), out.data(), out.size(), flags, &length);
    out.resize(s == VORLANE_GBC_OK ? length : 0);
    return {s, out};
}

// What decompression mode writes for the block at `offset`: the stream loaded into a zero-filled
// DATA_SIZE buffer, at most size + 1 bytes of it.
bytes d_mode(const bytes& image, size_t offset) {
    const uint32_t size = image[offset] + 256u * image[offset + 1];
    bytes read_buf(DATA_SIZE, 0), write_buf(DATA_SIZE, 0);
    const size_t n = std::min<size_t>(image.size() - offset - 2, size + 1u);
    std::copy_n(image.begin() + static_cast<ptrdiff_t>(offset) + 2, n, read_buf.begin());
    write_buf.resize(decompress(read_buf.data(), write_buf.data(), size));
    return write_buf;
}

// Every value of the enum's range has a name now; a value outside it is tried from C
// (api_c_test.c), where an enum may hold it.
TEST(Api, StatusNamesAreTheToolsMessages) {
    const std::pair<vorlane_gbc_status, const char*> cases[] = {
        {VORLANE_GBC_OK, "OK"},
        {VORLANE_GBC_PARAMETERS_ERROR, "Parameters error"},
        {VORLANE_GBC_OFFSET_ERROR, "Offset error"},
        {VORLANE_GBC_INPUT_SIZE_ERROR, "Input size error"},
        {VORLANE_GBC_CONTROL_CODE_ERROR, "Control code error"},
        {VORLANE_GBC_VERIFY_ERROR, "Verify error"},
        {VORLANE_GBC_FIT_ERROR, "Fit error"},
        {VORLANE_GBC_OUTPUT_CAPACITY_ERROR, "Output capacity error"},
        {VORLANE_GBC_OUT_OF_MEMORY, "Out of memory"},
        {VORLANE_GBC_INTERNAL_ERROR, "Internal error"},
        {VORLANE_GBC_EDIT_ERROR, "Edit error"},
        {VORLANE_GBC_HEADER_ERROR, "Header error"},
        {VORLANE_GBC_POINTER_ERROR, "Pointer error"},
        {VORLANE_GBC_FREE_SPACE_ERROR, "Free space error"},
        {VORLANE_GBC_TABLE_ERROR, "Table error"},
        {VORLANE_GBC_TEXT_ERROR, "Text error"},
        {VORLANE_GBC_CANCELLED, "Cancelled"},
        {static_cast<vorlane_gbc_status>(17), "Unknown status"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_STREQ(vorlane_gbc_status_name(status), text) << status;
    }
}

TEST(Api, VersionIsTheProjects) {
    EXPECT_STREQ(vorlane_gbc_version_string(), VORLANE_TEST_VERSION);
    const std::string expected = std::to_string(vorlane_gbc_version_number() / 10000) + "." +
                                 std::to_string(vorlane_gbc_version_number() / 100 % 100) + "." +
                                 std::to_string(vorlane_gbc_version_number() % 100);
    EXPECT_EQ(expected, VORLANE_TEST_VERSION);
}

struct input_case {
    const char* name;
    bytes input;
};

std::vector<input_case> inputs() {
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"text", english_text(5000, 1)},
        {"tiles", tile_graphics(4096, 2)},
        {"zeros", bytes(3000, 0)},
        {"incompressible", random_alphabet(700, 200, 3)},
        {"largest", english_text(MAX_INPUT_SIZE, 4)},
    };
}

TEST(ApiCompress, ExactIsTheCodecsBlockAndSmallestIsNoLonger) {
    vorlane_gbc_compressor* c = vorlane_gbc_compressor_create();
    ASSERT_NE(c, nullptr);
    for (const input_case& k : inputs()) {
        const api_block exact = api_compress(k.input, VORLANE_GBC_EXACT);
        ASSERT_EQ(exact.status, VORLANE_GBC_OK) << k.name;
        EXPECT_EQ(exact.block, make_block(k.input)) << k.name;

        const api_block smallest = api_compress(k.input, VORLANE_GBC_SMALLEST);
        ASSERT_EQ(smallest.status, VORLANE_GBC_OK) << k.name;
        EXPECT_LE(smallest.block.size(), exact.block.size()) << k.name;
        EXPECT_EQ(expand_block(smallest.block), k.input) << k.name;

        // The same compressor, reused from input to input, gives the same bytes.
        for (unsigned flags : {VORLANE_GBC_EXACT, VORLANE_GBC_SMALLEST}) {
            bytes out(vorlane_gbc_compress_bound(k.input.size()));
            size_t length = 0;
            ASSERT_EQ(vorlane_gbc_compress_with(c, k.input.data(), k.input.size(), out.data(),
                                                out.size(), flags, &length),
                      VORLANE_GBC_OK)
                << k.name;
            out.resize(length);
            EXPECT_EQ(out, flags == VORLANE_GBC_EXACT ? exact.block : smallest.block) << k.name;
        }
    }
    vorlane_gbc_compressor_destroy(c);
    vorlane_gbc_compressor_destroy(nullptr);
}

TEST(ApiCompress, BoundIsSizePlusHeaderAndReached) {
    EXPECT_EQ(vorlane_gbc_compress_bound(0), 3u);
    EXPECT_EQ(vorlane_gbc_compress_bound(61440), 61443u);
    EXPECT_EQ(vorlane_gbc_compress_bound(SIZE_MAX), SIZE_MAX);
    // No 4-byte string repeats: literals only, the longest block there is.
    const bytes input = random_alphabet(700, 200, 3);
    EXPECT_EQ(api_compress(input, VORLANE_GBC_EXACT).block.size(), input.size() + 3);
}

// An output buffer that is too small is refused with the length needed and stays untouched; one of
// exactly the block's length is enough.
TEST(ApiCompress, CapacityIsChecked) {
    const bytes input = english_text(2000, 5);
    const bytes block = make_block(input);
    for (size_t capacity : {size_t{0}, size_t{3}, block.size() - 1, block.size()}) {
        bytes out(capacity, UNTOUCHED);
        size_t length = 0;
        const vorlane_gbc_status s =
            vorlane_gbc_compress(input.data(), input.size(), out.data(), capacity, 0, &length);
        EXPECT_EQ(length, block.size()) << capacity;
        if (capacity < block.size()) {
            EXPECT_EQ(s, VORLANE_GBC_OUTPUT_CAPACITY_ERROR) << capacity;
            EXPECT_EQ(out, bytes(capacity, UNTOUCHED)) << capacity;
        } else {
            EXPECT_EQ(s, VORLANE_GBC_OK);
            EXPECT_EQ(out, block);
        }
    }
}

TEST(ApiCompress, Refusals) {
    const bytes too_big = english_text(MAX_INPUT_SIZE + 1, 6);
    const bytes all = every_byte_value();
    const bytes text = english_text(100, 7);
    size_t length = 99;
    uint8_t out[300];
    struct refusal {
        const char* name;
        const void* input;
        size_t size;
        void* out;
        size_t capacity;
        unsigned flags;
        size_t* length;
        vorlane_gbc_status status;
    };
    const refusal cases[] = {
        {"61441 bytes", too_big.data(), too_big.size(), out, sizeof out, 0, &length,
         VORLANE_GBC_INPUT_SIZE_ERROR},
        {"61441 bytes, smallest", too_big.data(), too_big.size(), out, sizeof out,
         VORLANE_GBC_SMALLEST, &length, VORLANE_GBC_INPUT_SIZE_ERROR},
        {"all 256 byte values", all.data(), all.size(), out, sizeof out, 0, &length,
         VORLANE_GBC_CONTROL_CODE_ERROR},
        {"all 256 byte values, smallest", all.data(), all.size(), out, sizeof out,
         VORLANE_GBC_SMALLEST, &length, VORLANE_GBC_CONTROL_CODE_ERROR},
        {"null input with a size", nullptr, 5, out, sizeof out, 0, &length,
         VORLANE_GBC_PARAMETERS_ERROR},
        {"null output with a capacity", text.data(), text.size(), nullptr, 200, 0, &length,
         VORLANE_GBC_PARAMETERS_ERROR},
        {"null length", text.data(), text.size(), out, sizeof out, 0, nullptr,
         VORLANE_GBC_PARAMETERS_ERROR},
        {"unknown flag", text.data(), text.size(), out, sizeof out, 2, &length,
         VORLANE_GBC_PARAMETERS_ERROR},
    };
    vorlane_gbc_compressor* c = vorlane_gbc_compressor_create();
    ASSERT_NE(c, nullptr);
    for (const refusal& r : cases) {
        std::memset(out, UNTOUCHED, sizeof out);
        EXPECT_EQ(vorlane_gbc_compress(r.input, r.size, r.out, r.capacity, r.flags, r.length),
                  r.status)
            << r.name;
        EXPECT_EQ(
            vorlane_gbc_compress_with(c, r.input, r.size, r.out, r.capacity, r.flags, r.length),
            r.status)
            << r.name;
        EXPECT_EQ(bytes(out, out + sizeof out), bytes(sizeof out, UNTOUCHED)) << r.name;
        if (r.length) {
            EXPECT_EQ(length, 0u) << r.name;
        }
        length = 99;
    }
    vorlane_gbc_compressor_destroy(c);
    EXPECT_EQ(
        vorlane_gbc_compress_with(nullptr, text.data(), text.size(), out, sizeof out, 0, &length),
        VORLANE_GBC_PARAMETERS_ERROR);
    // Null input is fine for no bytes.
    EXPECT_EQ(vorlane_gbc_compress(nullptr, 0, out, sizeof out, 0, &length), VORLANE_GBC_OK);
    EXPECT_EQ(bytes(out, out + length), from_hex("00 00 00"));
}

struct decompress_case {
    const char* name;
    bytes image;
    size_t offset;
    size_t produced;
};

TEST(ApiDecompress, GivesWhatDecompressionModeWrites) {
    const bytes text = english_text(3000, 8);
    const bytes text_block = make_block(text);
    const decompress_case cases[] = {
        {"block alone", text_block, 0, text.size()},
        {"block among filler", concat({filler(7), text_block, filler(5)}), 7, text.size()},
        {"block ending at the image's end", concat({filler(7), text_block}), 7, text.size()},
        {"size 0", from_hex("00 00 00"), 0, 0},
        {"size bytes only: the code reads as zero", from_hex("00 00"), 0, 0},
        {"last token overshoots the size", from_hex("05 00 80 41 42 80 00 01"), 0, 7},
        // Past the image's end the stream reads as zeros: here code 00, so a token 00 00 00.
        {"stream cut short by the image's end", from_hex("05 00 00 41 42"), 0, 6},
        // Only size + 1 stream bytes are loaded (the code, 'A' and a token's first byte): the
        // token's further bytes read as zero, offset 0 and length 4, which repeats the 'A'. Read,
        // the 01 at stream index size + 1 would make it copy from offset 1 instead.
        {"bytes past size + 1 are not read", from_hex("02 00 80 41 80 01 0f ff"), 0, 5},
        // A token of 20 and then ones of 4 (the zeros past the end) overshoot 65535 to 65536.
        {"largest size", from_hex("ff ff 00 00 00 0f 01"), 0, DATA_SIZE},
    };
    for (const decompress_case& c : cases) {
        const bytes expected = d_mode(c.image, c.offset);
        ASSERT_EQ(expected.size(), c.produced) << c.name;
        if (c.name == std::string("block alone")) {
            ASSERT_EQ(expected, text);
        }
        if (c.name == std::string("bytes past size + 1 are not read")) {
            ASSERT_EQ(expected, from_text("AAAAA"));
        }
        // Exactly the bytes needed, then one more than needed.
        for (size_t extra : {0, 1}) {
            bytes out(c.produced + extra, UNTOUCHED);
            size_t produced = 0;
            ASSERT_EQ(vorlane_gbc_decompress(c.image.data(), c.image.size(), c.offset, out.data(),
                                             out.size(), &produced),
                      VORLANE_GBC_OK)
                << c.name;
            EXPECT_EQ(produced, c.produced) << c.name;
            EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(c.produced)),
                      expected)
                << c.name;
            if (extra) {
                EXPECT_EQ(out.back(), UNTOUCHED) << c.name;
            }
        }
        if (c.produced > 0) {
            // Too small: refused, nothing written, the number needed told. With no buffer at all
            // this is how a caller asks for the size.
            bytes out(c.produced - 1, UNTOUCHED);
            size_t needed = 0;
            EXPECT_EQ(vorlane_gbc_decompress(c.image.data(), c.image.size(), c.offset, out.data(),
                                             out.size(), &needed),
                      VORLANE_GBC_OUTPUT_CAPACITY_ERROR)
                << c.name;
            EXPECT_EQ(needed, c.produced) << c.name;
            EXPECT_EQ(out, bytes(c.produced - 1, UNTOUCHED)) << c.name;
            EXPECT_EQ(vorlane_gbc_decompress(c.image.data(), c.image.size(), c.offset, nullptr, 0,
                                             &needed),
                      VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
            EXPECT_EQ(needed, c.produced) << c.name;
        }
    }
}

TEST(ApiDecompress, Refusals) {
    const bytes image = from_hex("03 00 00 41 42 43");
    uint8_t out[16];
    size_t produced = 99;
    struct refusal {
        const char* name;
        const void* image;
        size_t size;
        size_t offset;
        void* out;
        size_t* produced;
        vorlane_gbc_status status;
    };
    const refusal cases[] = {
        {"one size byte left", image.data(), image.size(), 5, out, &produced,
         VORLANE_GBC_OFFSET_ERROR},
        {"offset at the end", image.data(), image.size(), 6, out, &produced,
         VORLANE_GBC_OFFSET_ERROR},
        {"offset past the end", image.data(), image.size(), 1000, out, &produced,
         VORLANE_GBC_OFFSET_ERROR},
        {"largest offset", image.data(), image.size(), SIZE_MAX, out, &produced,
         VORLANE_GBC_OFFSET_ERROR},
        {"empty image", nullptr, 0, 0, out, &produced, VORLANE_GBC_OFFSET_ERROR},
        {"null image with a size", nullptr, 6, 0, out, &produced, VORLANE_GBC_PARAMETERS_ERROR},
        {"null output with a capacity", image.data(), image.size(), 0, nullptr, &produced,
         VORLANE_GBC_PARAMETERS_ERROR},
        {"null produced", image.data(), image.size(), 0, out, nullptr,
         VORLANE_GBC_PARAMETERS_ERROR},
    };
    for (const refusal& r : cases) {
        EXPECT_EQ(vorlane_gbc_decompress(r.image, r.size, r.offset, r.out, sizeof out, r.produced),
                  r.status)
            << r.name;
        EXPECT_EQ(produced, r.produced ? 0u : 99u) << r.name;
        produced = 99;
    }
}

struct info_case {
    const char* name;
    bytes image;
    size_t offset;
    uint32_t size, stored_length, produced;
    uint8_t code, whole, exact;
};

TEST(ApiBlockInfo, TellsExtentAndWhetherTheExactCompressorWroteIt) {
    const bytes text = english_text(3000, 9);
    const bytes text_block = make_block(text);
    const auto text_length = static_cast<uint32_t>(text_block.size());
    // The same data as literals only: a valid block, not the exact compressor's.
    bytes literals = concat({from_hex("00 00 ff"), text});
    literals[0] = static_cast<uint8_t>(text.size() & 0xFF);
    literals[1] = static_cast<uint8_t>(text.size() >> 8);
    const uint8_t text_code = text_block[2];
    // The exact block with another free control code (and its tokens' codes with it): it
    // decodes to the same bytes but is not what the compressor chooses.
    bytes other_code = text_block;
    const uint8_t free_code = 0xFF;
    ASSERT_EQ(std::count(text.begin(), text.end(), free_code), 0);
    for (size_t i = 2; i < other_code.size();) {
        if (other_code[i] != text_code) {
            ++i;
            continue;
        }
        other_code[i] = free_code;
        i += i == 2 ? 1 : ((other_code[i + 2] & 0x0F) == 0x0F ? 4 : 3);
    }
    ASSERT_EQ(expand_block(other_code), text);
    const auto size = static_cast<uint32_t>(text.size());

    const info_case cases[] = {
        {"exact block", text_block, 0, size, text_length, size, text_code, 1, 1},
        {"exact block among filler", concat({filler(9), text_block, filler(3)}), 9, size,
         text_length, size, text_code, 1, 1},
        {"exact block ending at the image's end", concat({filler(9), text_block}), 9, size,
         text_length, size, text_code, 1, 1},
        {"literals only", literals, 0, size, size + 3, size, 0xFF, 1, 0},
        {"another control code", other_code, 0, size, text_length, size, free_code, 1, 0},
        {"stream cut short by the image's end", from_hex("05 00 00 41 42"), 0, 5, 8, 6, 0, 0, 0},
        {"size 0", from_hex("00 00 00"), 0, 0, 3, 0, 0, 1, 1},
        {"size 0, not the smallest free code", from_hex("00 00 07"), 0, 0, 3, 0, 7, 1, 0},
        {"size 0, no control code", from_hex("00 00"), 0, 0, 3, 0, 0, 0, 0},
        {"last token overshoots the size", from_hex("05 00 80 41 42 80 00 01"), 0, 5, 8, 7, 0x80, 1,
         0},
    };
    for (const info_case& c : cases) {
        vorlane_gbc_block_info info;
        std::memset(&info, UNTOUCHED, sizeof info);
        ASSERT_EQ(vorlane_gbc_block_info_at(c.image.data(), c.image.size(), c.offset, &info),
                  VORLANE_GBC_OK)
            << c.name;
        EXPECT_EQ(info.size, c.size) << c.name;
        EXPECT_EQ(info.stored_length, c.stored_length) << c.name;
        EXPECT_EQ(info.produced, c.produced) << c.name;
        EXPECT_EQ(info.code, c.code) << c.name;
        EXPECT_EQ(info.whole, c.whole) << c.name;
        EXPECT_EQ(info.exact, c.exact) << c.name;
    }

    const bytes two = from_hex("41 42");
    vorlane_gbc_block_info info;
    EXPECT_EQ(vorlane_gbc_block_info_at(two.data(), two.size(), 1, &info),
              VORLANE_GBC_OFFSET_ERROR);
    EXPECT_EQ(vorlane_gbc_block_info_at(two.data(), two.size(), 3, &info),
              VORLANE_GBC_OFFSET_ERROR);
    EXPECT_EQ(vorlane_gbc_block_info_at(nullptr, 2, 0, &info), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_block_info_at(two.data(), two.size(), 0, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
}

TEST(ApiReplace, WritesOnlyWhatFits) {
    const bytes text = english_text(3000, 10);
    const bytes old_block = make_block(text);
    const bytes image = concat({filler(5), old_block, filler(4)});
    const size_t old_length = old_block.size();

    struct replace_case {
        const char* name;
        bytes input;
        size_t offset;
        vorlane_gbc_status status;
    };
    bytes shorter = text;
    shorter.resize(1000);
    const replace_case cases[] = {
        {"shorter data", shorter, 5, VORLANE_GBC_OK},
        {"the same data: exactly as long", text, 5, VORLANE_GBC_OK},
        {"longer block", random_alphabet(3000, 200, 11), 5, VORLANE_GBC_FIT_ERROR},
        // The filler as a header: size 0xeeee, a stream that runs past the end.
        {"no whole block at the offset", shorter, image.size() - 4, VORLANE_GBC_FIT_ERROR},
        {"no size bytes at the offset", shorter, image.size() - 1, VORLANE_GBC_FIT_ERROR},
        {"offset past the end", shorter, image.size() + 1, VORLANE_GBC_FIT_ERROR},
        {"no control code", every_byte_value(), 5, VORLANE_GBC_CONTROL_CODE_ERROR},
    };
    for (const replace_case& c : cases) {
        for (unsigned flags : {VORLANE_GBC_EXACT, VORLANE_GBC_SMALLEST}) {
            bytes rom = image;
            size_t length = 0, replaced = 0;
            ASSERT_EQ(vorlane_gbc_replace(rom.data(), rom.size(), c.offset, c.input.data(),
                                          c.input.size(), flags, &length, &replaced),
                      c.status)
                << c.name;
            if (c.status != VORLANE_GBC_OK) {
                EXPECT_EQ(rom, image) << c.name;
                continue;
            }
            EXPECT_EQ(replaced, old_length) << c.name;
            const api_block made = api_compress(c.input, flags);
            ASSERT_EQ(length, made.block.size()) << c.name;
            bytes expected = image;
            std::copy(made.block.begin(), made.block.end(), expected.begin() + 5);
            EXPECT_EQ(rom, expected) << c.name;  // the old block's tail is left as it was
            bytes out(DATA_SIZE);
            size_t produced = 0;
            ASSERT_EQ(vorlane_gbc_decompress(rom.data(), rom.size(), 5, out.data(), out.size(),
                                             &produced),
                      VORLANE_GBC_OK);
            out.resize(produced);
            EXPECT_EQ(out, c.input) << c.name;
        }
    }
    // A refusal for length still tells both lengths.
    bytes rom = image;
    const bytes noise = random_alphabet(3000, 200, 11);
    size_t length = 0, replaced = 0;
    EXPECT_EQ(vorlane_gbc_replace(rom.data(), rom.size(), 5, noise.data(), noise.size(), 0, &length,
                                  &replaced),
              VORLANE_GBC_FIT_ERROR);
    EXPECT_EQ(length, noise.size() + 3);
    EXPECT_EQ(replaced, old_length);
    EXPECT_EQ(vorlane_gbc_replace(rom.data(), rom.size(), 5, noise.data(), noise.size(), 0, nullptr,
                                  nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
}

// One largest image for every call: a scan of more than 4 GiB is refused, and an offset at or
// beyond 4 GiB names no block even in a larger buffer. Each is refused from the sizes alone, before
// any byte is read, so the buffer may claim more than it holds.
TEST(ApiLargestImage, IsFourGibibytesForEveryCall) {
    if (sizeof(size_t) < 8) {
        GTEST_SKIP() << "sizes of 32 bits cannot name such images";
    }
    EXPECT_EQ(VORLANE_GBC_MAX_IMAGE_SIZE, uint64_t{1} << 32);
    const bytes image = make_block(english_text(100, 23));
    const size_t claimed = static_cast<size_t>(VORLANE_GBC_MAX_IMAGE_SIZE) + 16;
    const size_t beyond = static_cast<size_t>(VORLANE_GBC_MAX_IMAGE_SIZE);
    vorlane_gbc_scan_result result{};
    EXPECT_EQ(vorlane_gbc_scan(image.data(), claimed, nullptr, &result),
              VORLANE_GBC_INPUT_SIZE_ERROR);
    EXPECT_EQ(result.count, 0u);
    bytes out(DATA_SIZE);
    size_t produced = 0;
    EXPECT_EQ(
        vorlane_gbc_decompress(image.data(), claimed, beyond, out.data(), out.size(), &produced),
        VORLANE_GBC_OFFSET_ERROR);
    vorlane_gbc_block_info info{};
    EXPECT_EQ(vorlane_gbc_block_info_at(image.data(), claimed, beyond + 1, &info),
              VORLANE_GBC_OFFSET_ERROR);
    bytes rom = image;
    const bytes text = english_text(50, 24);
    size_t length = 0;
    EXPECT_EQ(vorlane_gbc_replace(rom.data(), claimed, beyond, text.data(), text.size(),
                                  VORLANE_GBC_EXACT, &length, nullptr),
              VORLANE_GBC_OFFSET_ERROR);
    EXPECT_EQ(rom, image);
}

// The API's list is the scan's own, field for field, whatever the options.
TEST(ApiScan, ListsWhatTheScanFinds) {
    bytes image = concat({random_bytes(3000, 12), make_block(english_text(2000, 13)),
                          random_bytes(500, 14), make_block(tile_graphics(1024, 15)),
                          make_block(bytes(300, 0)), random_bytes(200, 16)});
    vorlane_gbc_scan_options defaults;
    vorlane_gbc_scan_options_init(&defaults);
    const scan_options internal_defaults;
    EXPECT_EQ(defaults.min_size, internal_defaults.min_size);
    EXPECT_EQ(defaults.max_ratio, internal_defaults.max_ratio);
    EXPECT_EQ(defaults.all != 0, internal_defaults.all);
    EXPECT_EQ(defaults.threads, internal_defaults.threads);

    vorlane_gbc_scan_options every = defaults;
    every.all = 1;
    every.min_size = 8;
    every.threads = 1;
    const vorlane_gbc_scan_options* const option_sets[] = {&defaults, &every, nullptr};
    for (const vorlane_gbc_scan_options* o : option_sets) {
        scan_options internal;
        if (o) {
            internal.min_size = o->min_size;
            internal.max_ratio = o->max_ratio;
            internal.all = o->all != 0;
            internal.threads = o->threads;
        }
        const scan_result expected = scan_image(image.data(), image.size(), internal);
        vorlane_gbc_scan_result r;
        ASSERT_EQ(vorlane_gbc_scan(image.data(), image.size(), o, &r), VORLANE_GBC_OK);
        ASSERT_EQ(r.count, expected.blocks.size());
        EXPECT_EQ(r.blocks == nullptr, r.count == 0);
        for (size_t i = 0; i < r.count; ++i) {
            EXPECT_EQ(r.blocks[i].offset, expected.blocks[i].offset);
            EXPECT_EQ(r.blocks[i].stored_length, expected.blocks[i].stored_length);
            EXPECT_EQ(r.blocks[i].size, expected.blocks[i].size);
            EXPECT_EQ(r.blocks[i].code, expected.blocks[i].code);
        }
        EXPECT_EQ(r.offsets_examined, expected.offsets_examined);
        EXPECT_EQ(r.exact_blocks, expected.exact_blocks);
        vorlane_gbc_scan_result_free(&r);
        EXPECT_EQ(r.blocks, nullptr);
        EXPECT_EQ(r.count, 0u);
    }

    vorlane_gbc_scan_result r;
    EXPECT_EQ(vorlane_gbc_scan(nullptr, 0, nullptr, &r), VORLANE_GBC_OK);
    EXPECT_EQ(r.count, 0u);
    vorlane_gbc_scan_result_free(&r);
    EXPECT_EQ(vorlane_gbc_scan(nullptr, 5, nullptr, &r), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_scan(image.data(), image.size(), nullptr, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
    vorlane_gbc_scan_result_free(nullptr);
}

// Every call's results, worked out on one thread, then again on several at once.
struct thread_work {
    bytes input;
    bytes exact, smallest;
    bytes image;  // filler, the exact block, filler
    vorlane_gbc_block_info info;
};

bool same_results(const thread_work& w, vorlane_gbc_compressor* c) {
    const api_block exact = api_compress(w.input, VORLANE_GBC_EXACT);
    const api_block smallest = api_compress(w.input, VORLANE_GBC_SMALLEST);
    bytes with(w.exact.size());
    size_t length = 0;
    const bool reused = vorlane_gbc_compress_with(c, w.input.data(), w.input.size(), with.data(),
                                                  with.size(), 0, &length) == VORLANE_GBC_OK &&
                        with == w.exact;
    bytes out(w.input.size());
    size_t produced = 0;
    const bool decoded = vorlane_gbc_decompress(w.image.data(), w.image.size(), 11, out.data(),
                                                out.size(), &produced) == VORLANE_GBC_OK &&
                         out == w.input;
    vorlane_gbc_block_info info{};
    const bool informed =
        vorlane_gbc_block_info_at(w.image.data(), w.image.size(), 11, &info) == VORLANE_GBC_OK &&
        std::memcmp(&info, &w.info, sizeof info) == 0;
    return exact.block == w.exact && smallest.block == w.smallest && reused && decoded && informed;
}

std::vector<thread_work> thread_works() {
    std::vector<thread_work> works;
    const bytes inputs[] = {english_text(8000, 17), tile_graphics(6000, 18),
                            tile_map(4000, 19),     zero_runs(7000, 20),
                            periodic(5000, 7, 21),  random_alphabet(3000, 200, 22)};
    for (const bytes& input : inputs) {
        thread_work w;
        w.input = input;
        w.exact = api_compress(input, VORLANE_GBC_EXACT).block;
        w.smallest = api_compress(input, VORLANE_GBC_SMALLEST).block;
        w.image = concat({filler(11), w.exact, filler(6)});
        vorlane_gbc_block_info_at(w.image.data(), w.image.size(), 11, &w.info);
        works.push_back(w);
    }
    return works;
}

TEST(ApiThreads, CallsFromSeveralThreadsAtOnceGiveTheSameResults) {
    const std::vector<thread_work> works = thread_works();
    for (const thread_work& w : works) {
        ASSERT_FALSE(w.exact.empty());
        ASSERT_EQ(w.info.exact, 1);
    }
    constexpr unsigned THREADS = 6;
    std::atomic<unsigned> failures{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            vorlane_gbc_compressor* c = vorlane_gbc_compressor_create();
            // Each thread takes the inputs in its own order, so that different calls overlap.
            for (size_t i = 0; i < works.size() * 2; ++i) {
                if (!c || !same_results(works[(i + t) % works.size()], c)) {
                    ++failures;
                }
            }
            vorlane_gbc_compressor_destroy(c);
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0u);
}

#if defined(__unix__) || defined(__APPLE__)
// Secondary threads get small stacks on some systems (musl: 128 KiB): every call works there.
TEST(ApiThreads, WorksOnASmallStack) {
    const std::vector<thread_work> works = thread_works();
    struct job {
        const std::vector<thread_work>* works;
        bool ok;
    } j{&works, false};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, &attr,
                  [](void* p) -> void* {
                      auto* jb = static_cast<job*>(p);
                      vorlane_gbc_compressor* c = vorlane_gbc_compressor_create();
                      jb->ok = c != nullptr;
                      for (const thread_work& w : *jb->works) {
                          jb->ok = jb->ok && same_results(w, c);
                      }
                      vorlane_gbc_compressor_destroy(c);
                      return nullptr;
                  },
                  &j),
              0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(j.ok);
}
#endif

}  // namespace

namespace {

// An image of filler with blocks of text planted at `offsets`, and the blocks' data.
struct planted_image {
    bytes image;
    std::vector<bytes> data;
};

planted_image image_with_blocks(const std::vector<size_t>& offsets, size_t size) {
    planted_image p{random_alphabet(size, 200, 1), {}};
    for (size_t i = 0; i < offsets.size(); ++i) {
        p.data.push_back(english_text(300 + 50 * i, static_cast<uint32_t>(i)));
        const bytes block = make_block(p.data.back());
        std::copy(block.begin(), block.end(), p.image.begin() + offsets[i]);
    }
    return p;
}

}  // namespace

TEST(ApiRebuild, BuildsAsTheLibraryDoes) {
    const planted_image p = image_with_blocks({0x200, 0x1000, 0x2000}, 0x3000);
    const bytes shorter(p.data[1].begin(), p.data[1].begin() + 100);
    const bytes grown = random_alphabet(600, 200, 2);  // its exact block is longer than 400 bytes
    const std::vector<vorlane_gbc_edit> edits = {
        {0x2000, p.data[2].data(), p.data[2].size()},
        {0x1000, shorter.data(), shorter.size()},
    };
    bytes out(p.image.size(), UNTOUCHED);
    std::vector<vorlane_gbc_edit_result> results(edits.size());
    vorlane_gbc_rebuild_summary summary{};
    ASSERT_EQ(vorlane_gbc_rebuild(p.image.data(), p.image.size(), edits.data(), edits.size(), 0, 2,
                                  out.data(), out.size(), results.data(), &summary),
              VORLANE_GBC_OK);
    const rebuild_result r =
        rebuild_image(p.image.data(), p.image.size(),
                      {{0x2000, p.data[2], {}, {}, {}, {}}, {0x1000, shorter, {}, {}, {}, {}}}, {});
    EXPECT_TRUE(out == r.image);
    EXPECT_EQ(results[0].status, VORLANE_GBC_OK);
    EXPECT_EQ(results[0].fate, VORLANE_GBC_FATE_UNCHANGED);
    EXPECT_EQ(results[1].fate, VORLANE_GBC_FATE_EXACT);
    EXPECT_EQ(results[1].new_stored_length, make_block(shorter).size());
    EXPECT_EQ(results[1].old_stored_length, make_block(p.data[1]).size());
    EXPECT_STREQ(results[1].reason, "");
    EXPECT_EQ(summary.failed_edits, 0u);
    EXPECT_EQ(summary.changed, 1u);
    EXPECT_EQ(summary.checksum, VORLANE_GBC_CHECKSUM_NO_HEADER);

    // In place, into the image itself.
    bytes image = p.image;
    ASSERT_EQ(vorlane_gbc_rebuild(image.data(), image.size(), edits.data(), edits.size(), 0, 0,
                                  image.data(), image.size(), nullptr, nullptr),
              VORLANE_GBC_OK);
    EXPECT_TRUE(image == r.image);

    // Failures: every edit examined, the output untouched, the lowest offset's status returned.
    const bytes all = every_byte_value();
    const std::vector<vorlane_gbc_edit> bad = {
        {0x2000, grown.data(), grown.size()},
        {0x1000, all.data(), all.size()},
        {0x200, p.data[0].data(), p.data[0].size()},
        {0x3000, nullptr, 0},
    };
    results.assign(bad.size(), vorlane_gbc_edit_result{});
    std::fill(out.begin(), out.end(), UNTOUCHED);
    EXPECT_EQ(vorlane_gbc_rebuild(p.image.data(), p.image.size(), bad.data(), bad.size(),
                                  VORLANE_GBC_EXACT_ONLY, 1, out.data(), out.size(), results.data(),
                                  &summary),
              VORLANE_GBC_EDIT_ERROR);
    EXPECT_TRUE(out == bytes(out.size(), UNTOUCHED));
    EXPECT_EQ(results[0].status, VORLANE_GBC_FIT_ERROR);
    EXPECT_NE(std::string(results[0].reason).find("does not fit"), std::string::npos);
    EXPECT_EQ(results[1].status, VORLANE_GBC_EDIT_ERROR);
    EXPECT_EQ(results[2].status, VORLANE_GBC_OK);
    EXPECT_EQ(results[3].status, VORLANE_GBC_OFFSET_ERROR);
    EXPECT_EQ(summary.failed_edits, 3u);
    EXPECT_EQ(summary.changed, 0u);
}

TEST(ApiRebuild, Refusals) {
    const planted_image p = image_with_blocks({0x100}, 0x800);
    const vorlane_gbc_edit edit = {0x100, p.data[0].data(), p.data[0].size()};
    const vorlane_gbc_edit null_data = {0x100, nullptr, 5};
    bytes out(p.image.size());
    const auto call = [&](const void* image, const vorlane_gbc_edit* edits, size_t count,
                          unsigned flags, void* output, size_t capacity) {
        return vorlane_gbc_rebuild(image, p.image.size(), edits, count, flags, 0, output, capacity,
                                   nullptr, nullptr);
    };
    EXPECT_EQ(call(nullptr, &edit, 1, 0, out.data(), out.size()), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(call(p.image.data(), nullptr, 1, 0, out.data(), out.size()),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(call(p.image.data(), &null_data, 1, 0, out.data(), out.size()),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(call(p.image.data(), &edit, 1, 4, out.data(), out.size()),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(call(p.image.data(), &edit, 1, 0, nullptr, out.size()), VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(call(p.image.data(), &edit, 1, 0, out.data(), out.size() - 1),
              VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
    EXPECT_EQ(call(p.image.data(), nullptr, 0, 0, out.data(), out.size()), VORLANE_GBC_OK);
    EXPECT_TRUE(out == p.image);
}

TEST(ApiPatch, PatchesAreTheLibrarysAndTheirLengthIsTold) {
    const bytes source = random_bytes(5000, 3);
    bytes target = source;
    target[10] ^= 1;
    target.resize(6000, 7);
    struct maker {
        vorlane_gbc_status (*api)(const void*, size_t, const void*, size_t, void*, size_t, size_t*);
        bytes expected;
    };
    bytes ips;
    ASSERT_TRUE(make_ips(source.data(), source.size(), target.data(), target.size(), ips));
    const maker makers[] = {
        {vorlane_gbc_make_bps,
         make_bps(source.data(), source.size(), target.data(), target.size())},
        {vorlane_gbc_make_ips, ips},
    };
    for (const maker& m : makers) {
        size_t length = 1;
        EXPECT_EQ(
            m.api(source.data(), source.size(), target.data(), target.size(), nullptr, 0, &length),
            VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
        ASSERT_EQ(length, m.expected.size());
        bytes patch(length - 1, UNTOUCHED);
        EXPECT_EQ(m.api(source.data(), source.size(), target.data(), target.size(), patch.data(),
                        patch.size(), &length),
                  VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
        EXPECT_TRUE(patch == bytes(patch.size(), UNTOUCHED));
        patch.resize(length);
        EXPECT_EQ(m.api(source.data(), source.size(), target.data(), target.size(), patch.data(),
                        patch.size(), &length),
                  VORLANE_GBC_OK);
        EXPECT_TRUE(patch == m.expected);
        EXPECT_EQ(
            m.api(nullptr, 1, target.data(), target.size(), patch.data(), patch.size(), &length),
            VORLANE_GBC_PARAMETERS_ERROR);
        EXPECT_EQ(m.api(source.data(), source.size(), target.data(), target.size(), patch.data(),
                        patch.size(), nullptr),
                  VORLANE_GBC_PARAMETERS_ERROR);
    }
    const bytes big(0x1000001, 0);
    size_t length = 0;
    EXPECT_EQ(vorlane_gbc_make_ips(big.data(), big.size(), big.data(), 10, nullptr, 0, &length),
              VORLANE_GBC_INPUT_SIZE_ERROR);
}

TEST(ApiCartridge, ChecksumsAreTheLibrarys) {
    bytes image = random_bytes(0x8000, 4);
    EXPECT_EQ(vorlane_gbc_header_valid(image.data(), image.size()),
              header_valid(image.data(), image.size()) ? 1 : 0);
    EXPECT_EQ(vorlane_gbc_global_checksum(image.data(), image.size()),
              global_checksum(image.data(), image.size()));
    vorlane_gbc_set_global_checksum(image.data(), image.size());
    EXPECT_EQ(vorlane_gbc_global_checksum_valid(image.data(), image.size()), 1);
    EXPECT_EQ(vorlane_gbc_crc32(image.data(), image.size()), crc32_of(image.data(), image.size()));
    EXPECT_EQ(vorlane_gbc_header_valid(nullptr, 0x8000), 0);
    EXPECT_EQ(vorlane_gbc_global_checksum_valid(nullptr, 0x8000), 0);
    vorlane_gbc_set_global_checksum(nullptr, 0x8000);
    EXPECT_EQ(vorlane_gbc_crc32(nullptr, 5), 0u);
}

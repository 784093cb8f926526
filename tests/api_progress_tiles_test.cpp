// The C API's scan with progress and cancelling, and its tiles as pixels: against the scan and the
// tile functions of the library itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scan.h"
#include "test_data.h"
#include "tiles.h"
#include "vorlane_gbc.h"

using namespace vorlane;

namespace {

// An image of many pieces of 16 KiB, with blocks across their borders.
bytes image_of_pieces() {
    std::vector<bytes> parts;
    for (uint32_t i = 0; i < 12; ++i) {
        parts.push_back(random_bytes(3000 + 700 * i, 40 + i));
        parts.push_back(
            make_block(i % 2 ? tile_graphics(2048, 60 + i) : english_text(1500, 80 + i)));
    }
    bytes image;
    for (const bytes& p : parts) {
        image.insert(image.end(), p.begin(), p.end());
    }
    return image;
}

struct progress_log {
    std::vector<uint64_t> done;
    uint64_t total = 0;
    size_t stop_after = SIZE_MAX;  // calls answered "go on" before the one that stops
};

int log_progress(void* context, uint64_t offsets_done, uint64_t offsets_total) {
    auto* log = static_cast<progress_log*>(context);
    log->done.push_back(offsets_done);
    log->total = offsets_total;
    return log->done.size() > log->stop_after ? 0 : 1;
}

}  // namespace

// The list is the plain scan's on any thread count; progress never goes back and ends at the
// image's size, told once more after the list is complete.
TEST(ApiScanProgress, ListsAsTheScanAndTellsHowFar) {
    const bytes image = image_of_pieces();
    for (const int all : {0, 1}) {
        for (const unsigned threads : {1u, 4u}) {
            vorlane_gbc_scan_options o;
            vorlane_gbc_scan_options_init(&o);
            o.all = all;
            o.threads = threads;
            vorlane_gbc_scan_result plain;
            ASSERT_EQ(vorlane_gbc_scan(image.data(), image.size(), &o, &plain), VORLANE_GBC_OK);
            progress_log log;
            vorlane_gbc_scan_result told;
            ASSERT_EQ(vorlane_gbc_scan_with_progress(image.data(), image.size(), &o, log_progress,
                                                     &log, &told),
                      VORLANE_GBC_OK);
            ASSERT_EQ(told.count, plain.count);
            ASSERT_GT(told.count, 0u);
            // Field by field: the struct's padding is not part of the result.
            for (size_t i = 0; i < told.count; ++i) {
                const vorlane_gbc_found_block& a = told.blocks[i];
                const vorlane_gbc_found_block& b = plain.blocks[i];
                EXPECT_TRUE(a.offset == b.offset && a.stored_length == b.stored_length &&
                            a.size == b.size && a.code == b.code)
                    << "block " << i;
            }
            EXPECT_EQ(told.exact_blocks, plain.exact_blocks);
            EXPECT_EQ(log.total, image.size());
            ASSERT_GE(log.done.size(), (image.size() + 16383) / 16384 + 1);
            for (size_t i = 1; i < log.done.size(); ++i) {
                EXPECT_LE(log.done[i - 1], log.done[i]);
            }
            EXPECT_EQ(log.done.back(), image.size());
            vorlane_gbc_scan_result_free(&plain);
            vorlane_gbc_scan_result_free(&told);
        }
    }
}

// A progress function that answers 0 stops the scan: CANCELLED, an empty result, and no call
// after the one that stopped it.
TEST(ApiScanProgress, StopsWhenTold) {
    const bytes image = image_of_pieces();
    const size_t calls_to_go_on[] = {0, 3};
    for (const size_t go_on : calls_to_go_on) {
        for (const unsigned threads : {1u, 4u}) {
            vorlane_gbc_scan_options o;
            vorlane_gbc_scan_options_init(&o);
            o.threads = threads;
            progress_log log;
            log.stop_after = go_on;
            vorlane_gbc_scan_result r;
            ASSERT_EQ(vorlane_gbc_scan_with_progress(image.data(), image.size(), &o, log_progress,
                                                     &log, &r),
                      VORLANE_GBC_CANCELLED);
            EXPECT_EQ(r.blocks, nullptr);
            EXPECT_EQ(r.count, 0u);
            EXPECT_EQ(log.done.size(), go_on + 1);
            EXPECT_LT(log.done.back(), image.size());
        }
    }
    // Stopped by the last call, when the list is complete, is still stopped.
    progress_log log;
    vorlane_gbc_scan_result r;
    vorlane_gbc_scan_options o;
    vorlane_gbc_scan_options_init(&o);
    o.threads = 1;
    ASSERT_EQ(
        vorlane_gbc_scan_with_progress(image.data(), image.size(), &o, log_progress, &log, &r),
        VORLANE_GBC_OK);
    vorlane_gbc_scan_result_free(&r);
    progress_log last;
    last.stop_after = log.done.size() - 1;
    EXPECT_EQ(
        vorlane_gbc_scan_with_progress(image.data(), image.size(), &o, log_progress, &last, &r),
        VORLANE_GBC_CANCELLED);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(
        vorlane_gbc_scan_with_progress(image.data(), image.size(), &o, log_progress, &log, nullptr),
        VORLANE_GBC_PARAMETERS_ERROR);
}

// The pixels are the library's picture of the tiles for every layout; sizes are told on a short
// capacity and the buffer is left untouched.
TEST(ApiTiles, PixelsAreTheLibrarysPicture) {
    const bytes tiles = tile_graphics(16 * 37, 90);
    struct layout_case {
        unsigned bpp;
        uint32_t width;
        int tall;
    };
    const layout_case cases[] = {{2, 16, 0}, {2, 5, 0}, {2, 4, 1}, {1, 16, 0},
                                 {1, 3, 1},  {2, 1, 0}, {1, 40, 0}};
    for (const layout_case& c : cases) {
        const vorlane_gbc_tile_layout layout{c.bpp, c.width, c.tall};
        tile_layout l;
        l.bpp = c.bpp;
        l.width = c.width;
        l.tall = c.tall != 0;
        const size_t count = tiles.size() / tile_bytes(c.bpp);
        picture_size size{};
        ASSERT_TRUE(picture_for(count, l, size));
        bytes expected(size_t{size.width} * size.height);
        tiles_to_pixels(tiles.data(), count, l, size, expected.data());

        uint32_t width = 0, height = 0;
        ASSERT_EQ(vorlane_gbc_tiles_to_pixels(tiles.data(), tiles.size(), &layout, nullptr, 0,
                                              &width, &height),
                  VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        bytes short_of_one(expected.size() - 1, 0xA5);
        EXPECT_EQ(
            vorlane_gbc_tiles_to_pixels(tiles.data(), tiles.size(), &layout, short_of_one.data(),
                                        short_of_one.size(), &width, &height),
            VORLANE_GBC_OUTPUT_CAPACITY_ERROR);
        EXPECT_EQ(short_of_one, bytes(expected.size() - 1, 0xA5));
        bytes pixels(expected.size());
        ASSERT_EQ(vorlane_gbc_tiles_to_pixels(tiles.data(), tiles.size(), &layout, pixels.data(),
                                              pixels.size(), &width, &height),
                  VORLANE_GBC_OK);
        EXPECT_EQ(pixels, expected) << c.bpp << " " << c.width << " " << c.tall;
    }
}

TEST(ApiTiles, Refusals) {
    const bytes tiles(32, 0x5A);
    uint32_t width = 0, height = 0;
    bytes pixels(1024);
    const vorlane_gbc_tile_layout good{2, 16, 0};
    struct refusal {
        vorlane_gbc_tile_layout layout;
        size_t tiles_size;
        vorlane_gbc_status status;
    };
    const refusal cases[] = {
        {{3, 16, 0}, 32, VORLANE_GBC_PARAMETERS_ERROR},
        {{0, 16, 0}, 32, VORLANE_GBC_PARAMETERS_ERROR},
        {{2, 0, 0}, 32, VORLANE_GBC_PARAMETERS_ERROR},
        {{2, 4097, 0}, 32, VORLANE_GBC_PARAMETERS_ERROR},
        {{2, 16, 0}, 31, VORLANE_GBC_INPUT_SIZE_ERROR},
        {{1, 16, 0}, 12, VORLANE_GBC_INPUT_SIZE_ERROR},
    };
    for (const refusal& c : cases) {
        EXPECT_EQ(vorlane_gbc_tiles_to_pixels(tiles.data(), c.tiles_size, &c.layout, pixels.data(),
                                              pixels.size(), &width, &height),
                  c.status);
    }
    EXPECT_EQ(vorlane_gbc_tiles_to_pixels(tiles.data(), 32, nullptr, pixels.data(), pixels.size(),
                                          &width, &height),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_tiles_to_pixels(nullptr, 32, &good, pixels.data(), pixels.size(), &width,
                                          &height),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_tiles_to_pixels(tiles.data(), 32, &good, pixels.data(), pixels.size(),
                                          nullptr, &height),
              VORLANE_GBC_PARAMETERS_ERROR);
    // No tiles: one row of the layout, all index 0.
    ASSERT_EQ(vorlane_gbc_tiles_to_pixels(nullptr, 0, &good, pixels.data(), pixels.size(), &width,
                                          &height),
              VORLANE_GBC_OK);
    EXPECT_EQ(width, 128u);
    EXPECT_EQ(height, 8u);
    EXPECT_EQ(bytes(pixels.begin(), pixels.end()), bytes(1024, 0));
}

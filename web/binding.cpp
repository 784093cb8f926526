// The page's thin binding: what JavaScript calls beyond the C API itself (which the module exports
// as it is). Numbers and pointers only cross; every buffer handed out comes from malloc and goes
// back through free. The PNG files are the command line's own (programs/png.cpp over libspng),
// so that a picture saved in the page is the file that --to-png writes.
#include <emscripten.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "png.h"
#include "vorlane_gbc.h"

using namespace vorlane;

namespace {

// The scan's progress, posted by the worker (web/worker.js) to the page. JavaScript, which
// clang-format would take for C++.
// clang-format off
EM_JS(int, post_scan_progress, (double done, double total), {
    if (typeof Module.onScanProgress === 'function') {
        Module.onScanProgress(done, total);
    }
    return 1;
});
// clang-format on

int scan_progress(void*, uint64_t done, uint64_t total) {
    return post_scan_progress(static_cast<double>(done), static_cast<double>(total));
}

// What a PNG call hands back: the bytes (malloc'd, the caller frees `data`), or the refusal's
// message and detail line.
struct web_png_result {
    uint8_t* data;
    size_t size;
    int refused;  // 0 on success
    char message[64];
    char detail[256];
};

void copy_text(char* to, size_t room, const std::string& text) {
    std::strncpy(to, text.c_str(), room - 1);
    to[room - 1] = 0;
}

bool hand_over(const std::vector<uint8_t>& bytes, web_png_result* out) {
    out->data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!out->data) {
        out->refused = 1;
        copy_text(out->message, sizeof out->message, "Out of memory");
        return false;
    }
    if (!bytes.empty()) {
        std::memcpy(out->data, bytes.data(), bytes.size());
    }
    out->size = bytes.size();
    return true;
}

void refuse(cli::png_result result, const std::string& detail, web_png_result* out) {
    out->refused = 1;
    copy_text(out->message, sizeof out->message, cli::png_result_message(result));
    copy_text(out->detail, sizeof out->detail, detail);
}

tile_layout layout_of(unsigned bpp, uint32_t width, int tall) {
    tile_layout l;
    l.bpp = bpp;
    l.width = width;
    l.tall = tall != 0;
    return l;
}

}  // namespace

extern "C" {

// The scan of the page's worker: vorlane_gbc_scan on one thread, telling its progress.
EMSCRIPTEN_KEEPALIVE vorlane_gbc_status web_scan(const uint8_t* image, size_t image_size,
                                                 uint32_t min_size, double max_ratio, int all,
                                                 vorlane_gbc_scan_result* result) {
    vorlane_gbc_scan_options options;
    vorlane_gbc_scan_options_init(&options);
    options.min_size = min_size;
    options.max_ratio = max_ratio;
    options.all = all;
    options.threads = 1;
    return vorlane_gbc_scan_with_progress(image, image_size, &options, scan_progress, nullptr,
                                          result);
}

// The sizes and field offsets of the C API's structures on this target, so that JavaScript reads
// them from what the compiler laid out rather than from numbers of its own. The order is that of
// LAYOUT_NAMES in app.js.
EMSCRIPTEN_KEEPALIVE const uint32_t* web_layout() {
#define VORLANE_FIELD(type, field) static_cast<uint32_t>(offsetof(type, field))
    static const uint32_t layout[] = {
        sizeof(vorlane_gbc_scan_result),
        VORLANE_FIELD(vorlane_gbc_scan_result, blocks),
        VORLANE_FIELD(vorlane_gbc_scan_result, count),
        VORLANE_FIELD(vorlane_gbc_scan_result, offsets_examined),
        VORLANE_FIELD(vorlane_gbc_scan_result, exact_blocks),
        sizeof(vorlane_gbc_found_block),
        VORLANE_FIELD(vorlane_gbc_found_block, offset),
        VORLANE_FIELD(vorlane_gbc_found_block, stored_length),
        VORLANE_FIELD(vorlane_gbc_found_block, size),
        VORLANE_FIELD(vorlane_gbc_found_block, code),
        sizeof(vorlane_gbc_block_info),
        VORLANE_FIELD(vorlane_gbc_block_info, size),
        VORLANE_FIELD(vorlane_gbc_block_info, stored_length),
        VORLANE_FIELD(vorlane_gbc_block_info, produced),
        VORLANE_FIELD(vorlane_gbc_block_info, code),
        VORLANE_FIELD(vorlane_gbc_block_info, whole),
        VORLANE_FIELD(vorlane_gbc_block_info, exact),
        sizeof(vorlane_gbc_edit),
        VORLANE_FIELD(vorlane_gbc_edit, offset),
        VORLANE_FIELD(vorlane_gbc_edit, data),
        VORLANE_FIELD(vorlane_gbc_edit, size),
        sizeof(vorlane_gbc_edit_result),
        VORLANE_FIELD(vorlane_gbc_edit_result, status),
        VORLANE_FIELD(vorlane_gbc_edit_result, old_stored_length),
        VORLANE_FIELD(vorlane_gbc_edit_result, new_stored_length),
        VORLANE_FIELD(vorlane_gbc_edit_result, fate),
        VORLANE_FIELD(vorlane_gbc_edit_result, reason),
        VORLANE_FIELD(vorlane_gbc_edit_result, new_offset),
        sizeof(vorlane_gbc_rebuild_summary),
        VORLANE_FIELD(vorlane_gbc_rebuild_summary, failed_edits),
        VORLANE_FIELD(vorlane_gbc_rebuild_summary, changed),
        VORLANE_FIELD(vorlane_gbc_rebuild_summary, checksum),
        sizeof(vorlane_gbc_tile_layout),
        VORLANE_FIELD(vorlane_gbc_tile_layout, bpp),
        VORLANE_FIELD(vorlane_gbc_tile_layout, width),
        VORLANE_FIELD(vorlane_gbc_tile_layout, tall),
        sizeof(web_png_result),
        VORLANE_FIELD(web_png_result, data),
        VORLANE_FIELD(web_png_result, size),
        VORLANE_FIELD(web_png_result, refused),
        VORLANE_FIELD(web_png_result, message),
        VORLANE_FIELD(web_png_result, detail),
        sizeof(size_t),
    };
#undef VORLANE_FIELD
    return layout;
}

// A palette from the 8 bytes of a palette file, as --palette reads it: four colours of 3 bytes
// into `rgb` (12 bytes). 0 with the detail line in `detail` (256 bytes) for a file of another size.
EMSCRIPTEN_KEEPALIVE int web_palette_from_file(const uint8_t* file, size_t size, uint8_t* rgb,
                                               char* detail) {
    cli::tile_palette palette{};
    std::string why;
    if (!cli::palette_from_file(std::vector<uint8_t>(file, file + size), palette, why)) {
        copy_text(detail, 256, why);
        return 0;
    }
    for (size_t i = 0; i < palette.size(); ++i) {
        rgb[3 * i] = palette[i].r;
        rgb[3 * i + 1] = palette[i].g;
        rgb[3 * i + 2] = palette[i].b;
    }
    return 1;
}

// The grey palette the command line writes without --palette, into `rgb` (12 bytes).
EMSCRIPTEN_KEEPALIVE void web_grey_palette(unsigned bpp, uint8_t* rgb) {
    const cli::tile_palette palette = cli::grey_palette(bpp);
    for (size_t i = 0; i < palette.size(); ++i) {
        rgb[3 * i] = palette[i].r;
        rgb[3 * i + 1] = palette[i].g;
        rgb[3 * i + 2] = palette[i].b;
    }
}

// The PNG of whole tiles (tiles_size a multiple of the tile's bytes) that --to-png writes with
// this layout and palette (`rgb`: 4 colours of 3 bytes).
EMSCRIPTEN_KEEPALIVE void web_png_of_tiles(const uint8_t* tiles, size_t tiles_size, unsigned bpp,
                                           uint32_t width, int tall, const uint8_t* rgb,
                                           web_png_result* out) {
    std::memset(out, 0, sizeof *out);
    try {
        const tile_layout layout = layout_of(bpp, width, tall);
        cli::tile_palette palette{};
        for (size_t i = 0; i < palette.size(); ++i) {
            palette[i] = cli::colour{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
        }
        std::vector<uint8_t> png;
        std::string detail;
        const cli::png_result made =
            cli::write_tiles_png(tiles, tiles_size / tile_bytes(bpp), layout, palette, png, detail);
        if (made != cli::png_result::ok) {
            refuse(made, detail, out);
            return;
        }
        hand_over(png, out);
    } catch (const std::bad_alloc&) {
        out->refused = 1;
        copy_text(out->message, sizeof out->message, "Out of memory");
    }
}

// The tiles of a PNG, as --from-png reads them: `bpp` (1 or 2) and `tall` (non-zero) as the
// options --bpp 1 and --tall, 0 for options not given (the picture's record, else 2bpp and single
// tiles); `rgb` (null: none) as --palette; at most a block's bytes, as --pack reads a picture.
EMSCRIPTEN_KEEPALIVE void web_tiles_of_png(const uint8_t* png, size_t png_size, unsigned bpp,
                                           int tall, const uint8_t* rgb, web_png_result* out) {
    std::memset(out, 0, sizeof *out);
    try {
        cli::picture_request request;
        if (bpp != 0) {
            request.bpp = bpp;
        }
        if (tall) {
            request.tall = true;
        }
        if (rgb) {
            cli::tile_palette palette{};
            for (size_t i = 0; i < palette.size(); ++i) {
                palette[i] = cli::colour{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
            }
            request.palette = palette;
        }
        request.max_tile_bytes = VORLANE_GBC_MAX_INPUT_SIZE;
        cli::picture_tiles tiles;
        std::string detail;
        const cli::png_result read = cli::read_tiles_png(png, png_size, request, tiles, detail);
        if (read != cli::png_result::ok) {
            refuse(read, detail, out);
            return;
        }
        hand_over(tiles.bytes, out);
    } catch (const std::bad_alloc&) {
        out->refused = 1;
        copy_text(out->message, sizeof out->message, "Out of memory");
    }
}

}  // extern "C"

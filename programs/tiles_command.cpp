// --to-png and --from-png: a file of tiles as a picture, and a picture back to a file of tiles.
// No banner: one line on standard output says what was converted.
#include "tiles_command.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "console.h"
#include "files.h"

namespace vorlane::cli {

namespace {

// The --palette file's colours. False once the refusal is printed.
bool read_palette_file(const char* name, tile_palette& palette) {
    std::vector<uint8_t> file;
    const input_read read = read_input(name, input_kind::palette, file);
    if (read == input_read::size_error) {
        std::error_code ec;
        fail("a palette file holds 8 bytes (four colours of two bytes); this one holds " +
                 std::to_string(std::filesystem::file_size(name, ec)),
             "Palette error", EXIT_FAILED);
        return false;
    }
    if (read != input_read::ok) {
        fail(std::string("the palette file ") + name + " cannot be read", "Palette error",
             EXIT_FAILED);
        return false;
    }
    std::string detail;
    if (!palette_from_file(file, palette, detail)) {
        fail(detail, "Palette error", EXIT_FAILED);
        return false;
    }
    return true;
}

}  // namespace

bool palette_of(const tile_settings& tiles, tile_palette& palette) {
    palette = grey_palette(tiles.layout.bpp);
    if (tiles.palette && !read_palette_file(tiles.palette, palette)) {
        return false;
    }
    std::string detail;
    if (!palette_distinct(palette, tiles.layout.bpp, detail)) {
        fail(std::string(tiles.palette ? tiles.palette : "the grey palette") + ": " + detail,
             "Palette error", EXIT_FAILED);
        return false;
    }
    return true;
}

bool picture_request_of(const tile_settings& tiles, picture_request& request) {
    if (tiles.bpp_given) {
        request.bpp = tiles.layout.bpp;
    }
    if (tiles.layout.tall) {
        request.tall = true;
    }
    if (tiles.width_given) {
        request.width = tiles.layout.width;
    }
    if (tiles.palette) {
        tile_palette palette{};
        if (!read_palette_file(tiles.palette, palette)) {
            return false;
        }
        request.palette = palette;
    }
    return true;
}

int refuse(png_result result, const std::string& detail) {
    const int status = result == png_result::parameters ? EXIT_PARAMETERS : EXIT_FAILED;
    if (detail.empty()) {
        return fail(png_result_message(result), status);
    }
    return fail(detail, png_result_message(result), status);
}

bool whole_tiles(const char* what, size_t size, unsigned bpp) {
    const size_t per_tile = tile_bytes(bpp);
    if (size % per_tile == 0) {
        return true;
    }
    fail(std::string(what) + " holds " + std::to_string(size) + " bytes, not a whole number of " +
             std::to_string(per_tile) + "-byte tiles (" + std::to_string(bpp) + "bpp): its last " +
             std::to_string(size % per_tile) + " bytes would be lost",
         "Tile error", EXIT_FAILED);
    return false;
}

int to_png_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out) {
    if (!png_support()) {
        return refuse(png_result::absent, "");
    }
    tile_palette palette{};
    if (!palette_of(opts.tiles, palette)) {
        return EXIT_FAILED;
    }
    std::vector<uint8_t> tiles;
    if (const char* refusal = refusal_of(read_input(args[1], input_kind::tiles, tiles))) {
        return fail(refusal, EXIT_FAILED);
    }
    const tile_layout& layout = opts.tiles.layout;
    if (!whole_tiles("the file", tiles.size(), layout.bpp)) {
        return EXIT_FAILED;
    }
    const size_t count = tiles.size() / tile_bytes(layout.bpp);
    std::vector<uint8_t> png;
    std::string detail;
    const png_result made = write_tiles_png(tiles.data(), count, layout, palette, png, detail);
    if (made != png_result::ok) {
        return refuse(made, detail);
    }
    file_ptr file = create_output(args[1], args[2]);
    if (!file || !write_and_close(std::move(file), png.data(), png.size())) {
        return fail("Output file error", EXIT_FAILED);
    }
    picture_size size{};
    picture_for(count, layout, size);
    out << count << " tiles, " << size.width << " x " << size.height << " pixels" << std::endl;
    return 0;
}

int from_png_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out) {
    if (!png_support()) {
        return refuse(png_result::absent, "");
    }
    picture_request request;
    if (!picture_request_of(opts.tiles, request)) {
        return EXIT_FAILED;
    }
    // Decoded from the file as it is read: the picture is never held whole.
    input_read opened = input_read::ok;
    const file_ptr png = open_input(args[1], input_kind::picture, opened);
    if (!png) {
        return fail(refusal_of(opened), EXIT_FAILED);
    }
    picture_tiles tiles;
    std::string detail;
    const png_result read =
        read_tiles_png(png_source{nullptr, 0, png.get()}, request, tiles, detail);
    if (read != png_result::ok) {
        return refuse(read, detail);
    }
    const std::vector<uint8_t>& bytes = tiles.bytes;
    file_ptr file = create_output(args[1], args[2]);
    if (!file || !write_and_close(std::move(file), bytes.data(), bytes.size())) {
        return fail("Output file error", EXIT_FAILED);
    }
    out << bytes.size() / tile_bytes(tiles.layout.bpp) << " tiles, " << bytes.size() << " bytes"
        << std::endl;
    return 0;
}

}  // namespace vorlane::cli

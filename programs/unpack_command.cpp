// --unpack: an image as a folder: one file of uncompressed bytes per block that the scan lists,
// and the manifest that --pack builds the image again from.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cartridge.h"
#include "commands.h"
#include "console.h"
#include "decompress.h"
#include "files.h"
#include "manifest.h"
#include "png.h"
#include "relocate.h"
#include "scan.h"
#include "tiles_command.h"

namespace vorlane::cli {

namespace {

namespace fs = std::filesystem;

// The uncompressed bytes of a block that the scan found (whole inside the image).
std::vector<uint8_t> decode_block(const std::vector<uint8_t>& image, const found_block& block,
                                  std::vector<uint8_t>& stream, std::vector<uint8_t>& data) {
    std::fill(stream.begin(), stream.end(), 0);
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(block.offset + 2);
    std::copy(first, first + (block.stored_length - 2), stream.begin());
    const uint32_t produced = decompress(stream.data(), data.data(), block.size);
    return std::vector<uint8_t>(data.begin(), data.begin() + produced);
}

bool write_file(const fs::path& path, const std::vector<uint8_t>& contents) {
    file_ptr file(std::fopen(path.string().c_str(), "wb"));
    return file && write_and_close(std::move(file), contents.data(), contents.size());
}

// -v: one line per block: where it lies and the files it went to.
void print_file_line(std::ostream& out, const std::string& offset, const std::string& stored,
                     const std::string& size, const std::string& files) {
    char line[64];
    std::snprintf(line, sizeof line, "%10s %8s %8s ", offset.c_str(), stored.c_str(), size.c_str());
    out << line << files << '\n';
}

}  // namespace

int unpack_command(const char* image_path, const char* folder, const scan_options& options,
                   const tile_settings& tiles, const unpack_report& report, std::ostream& out,
                   std::ostream& err) {
    // --png: pictures too, of the blocks of whole tiles. Their settings are checked first.
    tile_palette palette{};
    if (tiles.png && !png_support()) {
        return fail(png_result_message(png_result::absent), EXIT_FAILED);
    }
    if (tiles.png && !palette_of(tiles, palette)) {
        return EXIT_FAILED;
    }
    std::vector<uint8_t> image;
    if (const char* refusal = refusal_of(read_image(image_path, image))) {
        return fail(refusal, EXIT_FAILED);
    }
    // The folder must be new or empty: a folder that holds files may be someone's earlier work.
    const fs::path dir(folder);
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    const bool existed = fs::exists(status);
    const std::string name = "\"" + std::string(folder) + "\"";
    if (ec && status.type() != fs::file_type::not_found) {
        return fail(name + " cannot be looked at: " + ec.message(), "Output file error",
                    EXIT_FAILED);
    }
    if (existed && !fs::is_directory(status)) {
        return fail(name +
                        " is a file, not a folder: --unpack makes a new folder or fills an "
                        "empty one",
                    "Output file error", EXIT_FAILED);
    }
    if (existed && !(fs::is_empty(dir, ec) && !ec)) {
        return fail(ec ? name + " cannot be read: " + ec.message()
                       : name +
                             " is not empty: --unpack makes a new folder or fills an empty "
                             "one, and never writes over earlier work",
                    "Output file error", EXIT_FAILED);
    }

    const scan_result scan = scan_image(image.data(), image.size(), options);

    // Where the image has a valid cartridge header, a block over it is a chance one (the header is
    // not compressed data), and --pack refuses it: the folder would not build unedited.
    const bool cartridge = header_valid(image.data(), image.size());
    std::vector<found_block> blocks;
    size_t over_header = 0;
    for (const found_block& b : scan.blocks) {
        if (cartridge && b.offset < CARTRIDGE_HEADER_END &&
            b.offset + b.stored_length > CARTRIDGE_HEADER_START) {
            ++over_header;
        } else {
            blocks.push_back(b);
        }
    }

    manifest m;
    m.image.size = image.size();
    m.image.crc32 = crc32_of(image.data(), image.size());
    // Names sort by offset: every one has the digits of the image's last offset.
    const int digits =
        static_cast<int>(hex_string(image.empty() ? 0 : image.size() - 1).size()) - 2;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const found_block& b = blocks[i];
        manifest_entry entry;
        entry.index = i;
        entry.offset = b.offset;
        entry.file = "blocks/" + hex_string(b.offset, digits).substr(2) + ".bin";
        entry.size = b.size;
        entry.stored_length = b.stored_length;
        entry.code = b.code;
        m.blocks.push_back(entry);
    }
    // Padding that may be free, for the user to judge: never used unless moved to "free".
    std::vector<listed_block> listed;
    for (const found_block& b : scan.blocks) {
        listed.push_back({b.offset, b.stored_length});
    }
    m.free_candidates = find_free_candidates(image.data(), image.size(), listed);

    // The manifest last: a folder left unfinished by a failed write has none, and --pack refuses
    // it. What this run made is removed again on failure.
    const fs::path blocks_dir = dir / "blocks";
    const auto undo = [&]() {
        std::error_code ignored;
        if (existed) {
            fs::remove_all(blocks_dir, ignored);
            fs::remove(dir / "manifest.json", ignored);
        } else {
            fs::remove_all(dir, ignored);
        }
        return fail("Output file error", EXIT_FAILED);
    };
    fs::create_directories(blocks_dir, ec);
    if (ec) {
        return undo();
    }
    std::vector<uint8_t> stream(DATA_SIZE), data(DATA_SIZE);
    const size_t per_tile = tile_bytes(tiles.layout.bpp);
    size_t pictures = 0;
    std::vector<bool> pictured(blocks.size(), false);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::vector<uint8_t> bytes = decode_block(image, blocks[i], stream, data);
        if (!write_file(dir / m.blocks[i].file, bytes)) {
            return undo();
        }
        if (!tiles.png || bytes.empty() || bytes.size() % per_tile != 0) {
            continue;
        }
        pictured[i] = true;
        // Named after the block, for a first look; the manifest keeps the .bin.
        std::vector<uint8_t> png;
        std::string detail;
        const std::string& bin = m.blocks[i].file;
        if (write_tiles_png(bytes.data(), bytes.size() / per_tile, tiles.layout, palette, png,
                            detail) != png_result::ok ||
            !write_file(dir / (bin.substr(0, bin.size() - 4) + ".png"), png)) {
            return undo();
        }
        ++pictures;
    }
    const std::string text = format_manifest(m);
    if (!write_file(dir / "manifest.json", std::vector<uint8_t>(text.begin(), text.end()))) {
        return undo();
    }
    if (report.verbose) {
        print_file_line(out, "offset", "stored", "size", "file");
        for (size_t i = 0; i < blocks.size(); ++i) {
            const std::string& bin = m.blocks[i].file;
            print_file_line(
                out, hex_string(blocks[i].offset), hex_string(blocks[i].stored_length),
                hex_string(blocks[i].size),
                pictured[i] ? bin + ", " + bin.substr(0, bin.size() - 4) + ".png" : bin);
        }
        out.flush();
    }
    if (report.quiet) {
        return 0;
    }
    err << "# scanned " << scan.offsets_examined << " offsets, " << scan.exact_blocks
        << " exact blocks, " << blocks.size() << " unpacked";
    if (over_header > 0) {
        err << ", " << over_header << " over the cartridge header left out";
    }
    if (tiles.png) {
        err << ", " << pictures << " of them also as pictures";
    }
    err << '\n';
    return 0;
}

}  // namespace vorlane::cli

// --unpack: an image as a folder: one file of uncompressed bytes per block that the scan lists,
// and the manifest that --pack builds the image again from.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cartridge.h"
#include "commands.h"
#include "console.h"
#include "decompress.h"
#include "files.h"
#include "find_tables_command.h"
#include "manifest.h"
#include "png.h"
#include "pointer_tables.h"
#include "relocate.h"
#include "scan.h"
#include "text_command.h"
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

// What this run made of the folder: removed again, the last made first, unless the run kept it.
// Never a file or folder that was there before the run.
class made_paths {
  public:
    made_paths() = default;
    made_paths(const made_paths&) = delete;
    made_paths& operator=(const made_paths&) = delete;
    ~made_paths() {
        for (auto p = made_.rbegin(); !kept_ && p != made_.rend(); ++p) {
            std::error_code ignored;
            fs::remove(*p, ignored);  // a folder that someone else put a file into stays
        }
    }

    // A new folder; one that is there already (the ".." of a folder just made) is not made.
    bool make_folder(const fs::path& path) {
        std::error_code ec;
        if (fs::create_directory(path, ec)) {
            made_.push_back(path);
            return true;
        }
        return !ec && fs::is_directory(fs::symlink_status(path, ec)) && !ec;
    }

    // A new file with the contents; a file left half-written by a failure is removed too.
    bool write(const fs::path& path, const std::vector<uint8_t>& contents) {
        file_ptr file = create_new_output(path.string());
        if (!file) {
            return false;
        }
        made_.push_back(path);
        return write_and_close(std::move(file), contents.data(), contents.size());
    }

    void keep() { kept_ = true; }

  private:
    std::vector<fs::path> made_;
    bool kept_ = false;
};

// A path as the refusal names it.
std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// Where the folder is to be made: `dir` and every missing folder above it, outermost first, into
// `to_make`. False, with the reason for the line before the message, when something is there
// other than an empty folder (or a link to one): a file, a folder that holds files (someone's
// earlier work), a link that leads nowhere; or no name at all, which would put the files into the
// current folder whatever it holds.
bool plan_folder(const fs::path& dir, std::vector<fs::path>& to_make, std::string& why) {
    static const char* const WHAT_UNPACK_DOES =
        ": --unpack makes a new folder or fills an empty one";
    if (dir.empty()) {
        why = std::string("the folder's name is empty") + WHAT_UNPACK_DOES;
        return false;
    }
    std::error_code ec;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found) {
        const fs::file_status status = fs::status(dir, ec);
        if (status.type() == fs::file_type::not_found) {
            why = quoted(dir) + " is a link that leads nowhere" + WHAT_UNPACK_DOES;
        } else if (ec) {
            why = quoted(dir) + " cannot be looked at: " + ec.message();
        } else if (!fs::is_directory(status)) {
            why = quoted(dir) + " is a file, not a folder" + WHAT_UNPACK_DOES;
        } else if (!fs::is_empty(dir, ec) || ec) {
            why = ec ? quoted(dir) + " cannot be read: " + ec.message()
                     : quoted(dir) + " is not empty" + WHAT_UNPACK_DOES +
                           ", and never writes over earlier work";
        }
        return why.empty();
    }
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) {
            if (!fs::is_directory(p, ec)) {
                why = quoted(p) + " is a file, not a folder: " + quoted(dir) + " cannot be made";
                return false;
            }
            break;
        }
        to_make.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    std::reverse(to_make.begin(), to_make.end());
    return true;
}

// The blocks that the folder holds: those the scan found, less those over a valid cartridge
// header (chance blocks: the header is not compressed data, and --pack refuses them, so that the
// folder would not build unedited). Their count in `over_header`.
std::vector<found_block> blocks_to_unpack(const std::vector<uint8_t>& image,
                                          const scan_result& scan, size_t& over_header) {
    const bool cartridge = header_valid(image.data(), image.size());
    std::vector<found_block> blocks;
    over_header = 0;
    for (const found_block& b : scan.blocks) {
        if (cartridge && b.offset < CARTRIDGE_HEADER_END &&
            b.offset + b.stored_length > CARTRIDGE_HEADER_START) {
            ++over_header;
        } else {
            blocks.push_back(b);
        }
    }
    return blocks;
}

// The manifest of the image and the blocks: one entry each, the tables, and the padding that may
// be free (outside the tables and their blocks too).
manifest manifest_of(const std::vector<uint8_t>& image, const scan_result& scan,
                     const std::vector<found_block>& blocks,
                     const std::vector<pointer_table>& tables,
                     const std::vector<found_block>& table_blocks) {
    manifest m;
    m.tables = tables;
    m.image.size = image.size();
    m.image.crc32 = crc32_of(image.data(), image.size());
    // Names sort by offset: every one has the digits of the image's last offset.
    const int digits =
        static_cast<int>(hex_string(image.empty() ? 0 : image.size() - 1).size()) - 2;
    m.blocks.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const found_block& b = blocks[i];
        manifest_entry entry;
        entry.index = i;
        entry.offset = b.offset;
        entry.file = "blocks/" + hex_string(b.offset, digits).substr(2) + ".bin";
        entry.size = b.size;
        entry.stored_length = b.stored_length;
        entry.code = b.code;
        m.blocks.push_back(std::move(entry));
    }
    // Padding that may be free, for the user to judge: never used unless moved to "free".
    std::vector<listed_block> listed;
    for (const found_block& b : scan.blocks) {
        listed.push_back({b.offset, b.stored_length});
    }
    for (const found_block& b : table_blocks) {
        listed.push_back({b.offset, b.stored_length});
    }
    for (const pointer_table& t : tables) {
        listed.push_back({t.at, table_last_byte(t) - t.at + 1});
    }
    m.free_candidates = find_free_candidates(image.data(), image.size(), listed);
    return m;
}

// --tbl: the entries of the blocks that have a text name it (a .txt file) and the table's copy.
void name_texts(manifest& m, const std::vector<std::optional<std::string>>& texts,
                const std::string& table_name) {
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i]) {
            std::string& file = m.blocks[i].file;
            file.replace(file.size() - 4, 4, ".txt");
            m.blocks[i].tbl = table_name;
        }
    }
}

// The table a text entry names, copied byte for byte into the folder.
struct table_copy {
    std::string name;  // as the manifest has it; empty without --tbl
    std::vector<uint8_t> bytes;
};

// Every block's file (its text where `texts` has one; else with tiles.png its picture too, for a
// block of whole tiles), the table's copy, and the manifest last: a folder left unfinished has
// none, and --pack refuses it. False when a write failed; `pictured` tells which blocks got a
// picture.
bool write_folder(const fs::path& dir, const std::vector<uint8_t>& image,
                  const std::vector<found_block>& blocks, manifest& m,
                  const std::vector<std::optional<std::string>>& texts, const table_copy& table,
                  const tile_settings& tiles, const tile_palette& palette, made_paths& made,
                  std::vector<bool>& pictured) {
    if (!made.make_folder(dir / "blocks")) {
        return false;
    }
    if (!table.name.empty() &&
        (!made.make_folder(dir / "tables") || !made.write(dir / table.name, table.bytes))) {
        return false;
    }
    std::vector<uint8_t> stream(DATA_SIZE), data(DATA_SIZE);
    const size_t per_tile = tile_bytes(tiles.layout.bpp);
    pictured.assign(blocks.size(), false);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::vector<uint8_t> bytes = decode_block(image, blocks[i], stream, data);
        const std::optional<std::string>& text = texts[i];
        if (!made.write(dir / m.blocks[i].file,
                        text ? std::vector<uint8_t>(text->begin(), text->end()) : bytes)) {
            return false;
        }
        // A block written as text is no picture: its entry's file is text, not tiles.
        if (text || !tiles.png || bytes.empty() || bytes.size() % per_tile != 0) {
            continue;
        }
        // Named after the block, for a first look; the manifest keeps the .bin.
        std::vector<uint8_t> png;
        std::string detail;
        const std::string& bin = m.blocks[i].file;
        if (write_tiles_png(bytes.data(), bytes.size() / per_tile, tiles.layout, palette, png,
                            detail) != png_result::ok ||
            !made.write(dir / (bin.substr(0, bin.size() - 4) + ".png"), png)) {
            return false;
        }
        // The entry says how the picture was made, so that it reads back as this block even
        // after an editor dropped its record.
        manifest_entry& entry = m.blocks[i];
        entry.tiles = bytes.size() / per_tile;
        if (tiles.layout.bpp != 2) {
            entry.bpp = tiles.layout.bpp;
        }
        if (tiles.layout.tall) {
            entry.tall = true;
        }
        if (tiles.palette) {
            entry.palette = palette;
        }
        pictured[i] = true;
    }
    const std::string text = format_manifest(m);
    return made.write(dir / "manifest.json", std::vector<uint8_t>(text.begin(), text.end()));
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
                   const tile_settings& tiles, const char* tbl,
                   const std::vector<pointer_table>& tables, const unpack_report& report,
                   std::ostream& out, std::ostream& err) {
    // --png: pictures too, of the blocks of whole tiles. Their settings are checked first.
    tile_palette palette{};
    if (tiles.png && !png_support()) {
        return fail(png_result_message(png_result::absent), EXIT_FAILED);
    }
    if (tiles.png && !palette_of(tiles, palette)) {
        return EXIT_FAILED;
    }
    // --tbl: the table is read first, and copied into the folder as it is.
    text_table table;
    table_copy copy;
    if (tbl) {
        std::string file;
        std::string reason;
        if (!read_text_file(tbl, file, reason)) {
            return fail(reason, "Table error", EXIT_FAILED);
        }
        if (const auto problem = parse_text_table(file, table)) {
            return fail(
                std::string(tbl) + ":" + std::to_string(problem->line) + ": " + problem->reason,
                "Table error", EXIT_FAILED);
        }
        copy.name = table_copy_name(tbl);
        copy.bytes.assign(file.begin(), file.end());
    }
    std::vector<uint8_t> image;
    if (const char* refusal = refusal_of(read_image(image_path, image))) {
        return fail(refusal, EXIT_FAILED);
    }
    const fs::path dir(folder);
    std::vector<fs::path> to_make;
    std::string why;
    if (!plan_folder(dir, to_make, why)) {
        return fail(why, "Output file error", EXIT_FAILED);
    }

    // The tables' blocks, every slot checked before anything is written.
    std::vector<found_block> table_blocks;
    size_t null_slots = 0;
    std::string table_detail;
    if (!tables.empty() &&
        !blocks_of_tables(image, tables, header_valid(image.data(), image.size()), table_blocks,
                          null_slots, table_detail)) {
        return fail(table_detail, "Table error", EXIT_FAILED);
    }

    const scan_result scan = scan_image(image.data(), image.size(), options);
    size_t over_header = 0;
    std::vector<found_block> blocks = blocks_to_unpack(image, scan, over_header);
    const size_t scanned_count = blocks.size();
    size_t over_tables = 0;
    if (!tables.empty()) {
        blocks = merge_table_blocks(blocks, table_blocks, tables, over_tables);
    }
    manifest m = manifest_of(image, scan, blocks, tables, table_blocks);
    // --tbl: the texts, all made before the first file is written.
    const std::vector<std::optional<std::string>> texts =
        tbl ? block_texts(table, image, blocks)
            : std::vector<std::optional<std::string>>(blocks.size());
    name_texts(m, texts, copy.name);

    made_paths made;
    for (const fs::path& p : to_make) {
        if (!made.make_folder(p)) {
            return fail("Output file error", EXIT_FAILED);
        }
    }
    std::vector<bool> pictured;
    if (!write_folder(dir, image, blocks, m, texts, copy, tiles, palette, made, pictured)) {
        return fail("Output file error", EXIT_FAILED);
    }
    made.keep();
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
    const size_t pictures = static_cast<size_t>(std::count(pictured.begin(), pictured.end(), true));
    err << "# scanned " << scan.offsets_examined << " offsets, " << scan.exact_blocks
        << " exact blocks, " << blocks.size() << " unpacked";
    if (over_header > 0) {
        err << ", " << over_header << " over the cartridge header left out";
    }
    if (tiles.png) {
        err << ", " << pictures << " of them also as pictures";
    }
    if (tbl) {
        err << ", "
            << std::count_if(texts.begin(), texts.end(),
                             [](const std::optional<std::string>& t) { return t.has_value(); })
            << " of them as text";
    }
    if (!tables.empty()) {
        size_t slots = 0;
        for (const pointer_table& t : tables) {
            slots += t.count;
        }
        err << "; " << tables.size() << (tables.size() == 1 ? " table" : " tables") << " of "
            << slots << " slots (" << null_slots << " null, skipped)"
            << (tables.size() == 1 ? " leads to " : " lead to ") << table_blocks.size()
            << " blocks, " << blocks.size() + over_tables - scanned_count
            << " of them not in the scan's list";
        if (over_tables > 0) {
            err << ", " << over_tables
                << " of the scan's blocks over tables or their blocks left out";
        }
    }
    err << '\n';
    return 0;
}

}  // namespace vorlane::cli

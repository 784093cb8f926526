// --pack: a new image from the base image and the folder that --unpack made of it, all or
// nothing: every entry is checked and every block made before the first byte is written, and the
// new image and the patch reach their names by a rename.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cartridge.h"
#include "commands.h"
#include "console.h"
#include "files.h"
#include "format.h"
#include "manifest.h"
#include "patch.h"
#include "png.h"
#include "pointer_tables.h"
#include "rebuild.h"
#include "relocate.h"
#include "text_command.h"
#include "tiles_command.h"

namespace vorlane::cli {

namespace {

namespace fs = std::filesystem;

// The status messages of a failed build, in the order to put right: when failures of several kinds
// are listed, the first of them here names the run. A base image that is not the folder's comes
// before all of them: "Image error".
// A text entry's table or text refused (text_command.h) is no kind the build reports: those rows
// have none.
struct failure_name {
    std::optional<failure_kind> kind;
    const char* message;
};
constexpr failure_name FAILURE_NAMES[] = {
    {failure_kind::verify, "Verify error"},
    {failure_kind::manifest, "Manifest error"},
    {failure_kind::image, "Manifest error"},  // an offset past the image's end: no block named
    {std::nullopt, "Table error"},
    {std::nullopt, "Text error"},
    {failure_kind::header, "Header error"},
    {failure_kind::pointer, "Pointer error"},
    {failure_kind::free_space, "Free space error"},
    {failure_kind::fit, "Fit error"},
};
constexpr size_t FAILURE_KINDS = sizeof FAILURE_NAMES / sizeof FAILURE_NAMES[0];
constexpr size_t IMAGE_MISMATCH = FAILURE_KINDS;  // the rank of "Image error", before every kind

// A failure kind's place in FAILURE_NAMES.
size_t rank_of(failure_kind kind) {
    size_t rank = 0;
    while (rank + 1 < FAILURE_KINDS && FAILURE_NAMES[rank].kind != kind) {
        ++rank;
    }
    return rank;
}

// The rank of a row without a kind, by its message.
size_t rank_named(const char* message) {
    size_t rank = 0;
    while (rank + 1 < FAILURE_KINDS && std::strcmp(FAILURE_NAMES[rank].message, message) != 0) {
        ++rank;
    }
    return rank;
}

// One line of the failure list. Lines about the manifest as a whole come first, then the image,
// then entries whose offset could not be read (by their place), then entries by offset.
struct failure_line {
    int group;
    size_t key;
    std::string text;
    size_t rank;  // rank_of its kind, or IMAGE_MISMATCH
};

failure_line problem_line(const manifest_problem& p) {
    if (!p.entry) {
        return {0, 0, "manifest.json: " + p.reason, rank_of(failure_kind::manifest)};
    }
    if (!p.offset) {
        return {2, *p.entry, "blocks[" + std::to_string(*p.entry) + "]: " + p.reason,
                rank_of(failure_kind::manifest)};
    }
    return {3, *p.offset, hex_string(*p.offset) + ": " + p.reason, rank_of(failure_kind::manifest)};
}

int refuse(std::vector<failure_line> lines, std::ostream& err) {
    std::stable_sort(lines.begin(), lines.end(), [](const failure_line& a, const failure_line& b) {
        return a.group != b.group ? a.group < b.group : a.key < b.key;
    });
    bool image_mismatch = false;
    size_t first = FAILURE_KINDS - 1;
    for (const failure_line& line : lines) {
        err << line.text << '\n';
        if (line.rank == IMAGE_MISMATCH) {
            image_mismatch = true;
        } else {
            first = std::min(first, line.rank);
        }
    }
    err.flush();
    return fail(image_mismatch ? "Image error" : FAILURE_NAMES[first].message, EXIT_FAILED);
}

// A picture's tiles (a file that ends in .png), read as its entry's keys say.
bool read_picture_file(const fs::path& path, const manifest_entry& entry,
                       std::vector<uint8_t>& data, std::string& reason) {
    const std::string name = quoted_value(entry.file);
    if (!png_support()) {
        reason = name + ": " + png_result_message(png_result::absent);
        return false;
    }
    input_read opened = input_read::ok;
    const file_ptr png = open_input(path.string().c_str(), input_kind::picture, opened);
    if (!png) {
        reason = name + " cannot be read, or holds more than " +
                 std::to_string(MAX_PICTURE_FILE_SIZE) + " bytes";
        return false;
    }
    picture_request request;
    request.bpp = entry.bpp;
    request.tall = entry.tall;
    request.width = entry.width;
    request.entry_palette = entry.palette;
    request.tiles = entry.tiles;
    request.max_tile_bytes = MAX_INPUT_SIZE;
    request.from_manifest = true;
    picture_tiles tiles;
    std::string detail;
    const png_result read =
        read_tiles_png(png_source{nullptr, 0, png.get()}, request, tiles, detail);
    if (read == png_result::size) {
        reason = name + " holds " + detail;
        return false;
    }
    if (read != png_result::ok) {
        reason = name + ": " + png_result_message(read) + ": " + detail;
        return false;
    }
    data = std::move(tiles.bytes);
    return true;
}

// An entry of tiles whose file is bytes: its length is the one its "tiles" says.
bool tiles_as_said(const manifest_entry& entry, size_t size, std::string& reason) {
    const size_t per_tile = tile_bytes(entry.bpp.value_or(2));
    if (!entry.tiles || size == *entry.tiles * per_tile) {
        return true;
    }
    // Bytes that are no whole number of tiles are no "tiles" count at all: the keys go.
    const bool whole = size % per_tile == 0;
    reason = quoted_value(entry.file) + " holds " + std::to_string(size) + " bytes, " +
             (whole ? std::to_string(size / per_tile) + " tiles" : "not a whole number of tiles") +
             " of " + std::to_string(per_tile) +
             " bytes; the entry says \"tiles\": " + std::to_string(*entry.tiles) +
             (whole ? "; to build a block of another size on purpose, change \"tiles\" in the entry"
                    : "; to build a block of bytes that are not tiles on purpose, remove "
                      "\"tiles\" (and \"bpp\" and \"tall\") from the entry");
    return false;
}

// The entry's file, read whole (a picture: its tiles); false with the reason when it cannot be
// used.
bool read_entry_file(const fs::path& folder, const manifest_entry& entry,
                     std::vector<uint8_t>& data, std::string& reason) {
    fs::path path;
    if (!resolve_in_folder(folder, entry.file, path, reason)) {
        return false;
    }
    const std::string name = quoted_value(entry.file);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        reason = name + " is missing or not a file";
        return false;
    }
    if (is_picture_file(entry.file)) {
        return read_picture_file(path, entry, data, reason);
    }
    switch (read_input(path.string().c_str(), input_kind::block, data)) {
        case input_read::ok:
            return tiles_as_said(entry, data.size(), reason);
        case input_read::size_error:
            reason = name + " holds more than " + std::to_string(MAX_INPUT_SIZE) + " bytes";
            return false;
        case input_read::file_error:
            break;
    }
    reason = name + " cannot be read";
    return false;
}

const char* checksum_text(checksum_state state) {
    switch (state) {
        case checksum_state::updated:
            return "updated";
        case checksum_state::kept_wrong:
            return "left wrong";
        case checksum_state::no_header:
            break;
    }
    return "no header";
}

void print_block_line(std::ostream& out, const std::string& offset, const std::string& old_length,
                      const std::string& new_length, const std::string& size,
                      const std::string& block) {
    char line[128];
    std::snprintf(line, sizeof line, "%10s %8s %8s %8s %s\n", offset.c_str(), old_length.c_str(),
                  new_length.c_str(), size.c_str(), block.c_str());
    out << line;
}

// The block column: the block written, and for a moved one where it went.
std::string block_text(const rebuilt_block& b) {
    std::string text = b.smallest ? "smallest" : "exact";
    if (b.fate == block_fate::moved) {
        const size_t n = b.pointer_changes.size();
        text += ", moved to " + hex_string(b.new_offset) + ", " + std::to_string(n) +
                (n == 1 ? " pointer" : " pointers") + " rewritten";
    }
    return text;
}

// -v: each rewritten pointer of a moved block, old value and new.
void print_pointer_lines(std::ostream& out, const rebuilt_block& b, const block_edit& edit) {
    for (size_t i = 0; i < b.pointer_changes.size() && i < edit.pointers.size(); ++i) {
        const pointer_site& site = edit.pointers[i];
        out << "  pointer at " << hex_string(site.at) << " (" << form_name(site.kind)
            << "): " << pointer_text(site.kind, b.pointer_changes[i].second) << " -> "
            << pointer_text(site.kind, pointer_value(site.kind, b.new_offset)) << '\n';
    }
}

// The manifest of the folder, read; false once every line about it is in `lines` and the
// manifest cannot be used.
// `unread`: the offsets of the entries left out for their problems.
bool read_folder_manifest(const fs::path& folder, manifest& m, std::vector<failure_line>& lines,
                          std::vector<size_t>& unread) {
    fs::path path;
    std::string reason;
    if (!resolve_in_folder(folder, "manifest.json", path, reason)) {
        lines.push_back({0, 0, "manifest.json: " + reason, rank_of(failure_kind::manifest)});
        return false;
    }
    std::vector<uint8_t> bytes;
    const input_read read = read_input(path.string().c_str(), input_kind::manifest, bytes);
    if (read != input_read::ok) {
        lines.push_back(
            {0, 0,
             read == input_read::size_error
                 ? "manifest.json: holds more than " + std::to_string(MAX_MANIFEST_SIZE) + " bytes"
                 : std::string("manifest.json: cannot be read"),
             rank_of(failure_kind::manifest)});
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    std::vector<uint8_t>().swap(bytes);  // the text once, not twice, while it is parsed
    std::vector<manifest_problem> problems;
    const bool usable = read_manifest(text, m, problems);
    for (const manifest_problem& p : problems) {
        lines.push_back(problem_line(p));
        if (p.entry && p.offset) {
            unread.push_back(*p.offset);
        }
    }
    return usable;
}

// Whether the image is the one the folder was made from; a line in `lines` if not.
bool is_base_image(const std::vector<uint8_t>& image, const manifest& m,
                   std::vector<failure_line>& lines) {
    const uint32_t crc = crc32_of(image.data(), image.size());
    if (image.size() == m.image.size && crc == m.image.crc32) {
        return true;
    }
    lines.push_back({1, 0,
                     "image: " + std::to_string(image.size()) + " bytes, CRC-32 " +
                         hex_string(crc, 8) + "; the manifest's: " + std::to_string(m.image.size) +
                         " bytes, CRC-32 " + hex_string(m.image.crc32, 8),
                     IMAGE_MISMATCH});
    return false;
}

// An edit for each entry whose file can be read; a line for each other one, and its offset in
// `unread`.
std::vector<block_edit> read_edits(const fs::path& folder, const manifest& m,
                                   std::vector<failure_line>& lines, std::vector<size_t>& unread) {
    std::vector<block_edit> edits;
    table_cache tables;
    edits.reserve(m.blocks.size());
    for (const manifest_entry& entry : m.blocks) {
        block_edit edit;
        edit.offset = entry.offset;
        edit.size = entry.size;
        edit.stored_length = entry.stored_length;
        edit.code = entry.code;
        edit.pointers = entry.pointers;
        std::string reason;
        if (entry.tbl) {
            // Text through its table: a refusal names the table's line or the text's place.
            const text_entry_read read = read_text_entry(folder, entry, tables, edit.data, reason);
            if (read == text_entry_read::ok) {
                edits.push_back(std::move(edit));
                continue;
            }
            failure_line line = problem_line(manifest_problem{entry.index, entry.offset, reason});
            line.rank = read == text_entry_read::table_refused  ? rank_named("Table error")
                        : read == text_entry_read::text_refused ? rank_named("Text error")
                                                                : rank_of(failure_kind::manifest);
            lines.push_back(std::move(line));
            unread.push_back(entry.offset);
        } else if (read_entry_file(folder, entry, edit.data, reason)) {
            edits.push_back(std::move(edit));
        } else {
            lines.push_back(problem_line(manifest_problem{entry.index, entry.offset, reason}));
            unread.push_back(entry.offset);
        }
    }
    return edits;
}

// The patch from the base image to the new one (IPS when its name ends in .ips, else BPS); false
// once the refusal is printed.
bool make_patch(const char* patch_path, const std::vector<uint8_t>& base,
                const std::vector<uint8_t>& image, std::vector<uint8_t>& patch, std::ostream& err) {
    if (!has_suffix_ignoring_case(patch_path, ".ips")) {
        patch = make_bps(base.data(), base.size(), image.data(), image.size());
        return true;
    }
    if (make_ips(base.data(), base.size(), image.data(), image.size(), patch)) {
        return true;
    }
    err << "IPS patches hold images of at most 16 MiB: name the patch .bps\n";
    fail("Patch error", EXIT_FAILED);
    return false;
}

// The new image and the patch under their names. Every target is checked before anything is
// made, both files are written whole and synced before either is renamed, and the patch is renamed
// first: a run stopped between the two renames leaves the new patch beside the image it applies
// to (OUT as it was). False when any of it failed; before the first rename that leaves every file
// as it was.
bool write_outputs(const pack_request& request, const std::vector<uint8_t>& image,
                   const std::vector<uint8_t>& patch) {
    output_target image_target, patch_target;
    if ((request.out_path && !check_target(request.out_path, image_target)) ||
        (request.patch_path && !check_target(request.patch_path, patch_target))) {
        return false;
    }
    std::unique_ptr<staged_file> new_patch, new_image;
    if (request.patch_path) {
        new_patch = std::make_unique<staged_file>(patch_target, patch.data(), patch.size());
        if (!new_patch->written()) {
            return false;
        }
    }
    if (request.out_path) {
        new_image = std::make_unique<staged_file>(image_target, image.data(), image.size());
        if (!new_image->written()) {
            return false;
        }
    }
    return (!new_patch || new_patch->commit()) && (!new_image || new_image->commit());
}

// The changed blocks on `out` (with -v each moved block's pointers), the summary on `err`.
void print_report(const rebuild_result& result, const std::vector<block_edit>& edits,
                  size_t entries, bool verbose, std::ostream& out, std::ostream& err) {
    print_block_line(out, "offset", "old", "new", "size", "block");
    size_t changed = 0;
    size_t moved = 0;
    uint64_t spare = 0;
    for (const rebuilt_block& b : result.blocks) {
        if (b.fate == block_fate::unchanged) {
            continue;
        }
        ++changed;
        spare += b.old_stored_length - std::min(b.old_stored_length, b.new_stored_length);
        print_block_line(out, hex_string(b.offset), hex_string(b.old_stored_length),
                         hex_string(b.new_stored_length), hex_string(b.size), block_text(b));
        if (b.fate == block_fate::moved) {
            ++moved;
            if (verbose) {
                print_pointer_lines(out, b, edits[b.edit]);
            }
        }
    }
    out.flush();
    err << "# " << entries << " entries, " << changed << " changed, ";
    if (moved > 0) {
        err << moved << " moved, ";
    }
    err << spare
        << " bytes to spare in the changed slots, checksum: " << checksum_text(result.checksum)
        << '\n';
}

}  // namespace

int pack_command(const pack_request& request, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    const fs::path folder = fs::canonical(request.folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        return fail("Input file error", EXIT_FAILED);
    }
    manifest m;
    std::vector<failure_line> lines;
    std::vector<size_t> unread;  // entries refused before the build, for the tables' slots
    if (!read_folder_manifest(folder, m, lines, unread)) {
        return refuse(lines, err);
    }
    std::vector<uint8_t> image;
    if (const char* refusal = refusal_of(read_image(request.image, image))) {
        return fail(refusal, EXIT_FAILED);
    }
    // The build starts from the image the folder was made from, or it would be a broken image.
    const bool base_image = is_base_image(image, m, lines);
    const std::vector<block_edit> edits = read_edits(folder, m, lines, unread);
    if (!base_image) {
        // Checks against another image would mean nothing.
        return refuse(lines, err);
    }

    rebuild_options options;
    options.exact_only = request.exact;
    options.free = m.free;
    options.tables = m.tables;
    options.unread = std::move(unread);
    const rebuild_result result = rebuild_image(image.data(), image.size(), edits, options);
    for (const rebuild_failure& f : result.failures) {
        // A block without pointers cannot move: it fails to fit only where it has none.
        const std::string hint = f.kind != failure_kind::fit ? ""
                                 : m.free.empty()
                                     ? "; declaring its \"pointers\" and \"free\" space in the "
                                       "manifest would let it move"
                                     : "; declaring its \"pointers\" in the manifest would let it "
                                       "move";
        lines.push_back(
            {3, f.offset, hex_string(f.offset) + ": " + f.reason + hint, rank_of(f.kind)});
    }
    if (!lines.empty()) {
        return refuse(lines, err);
    }

    std::vector<uint8_t> patch;
    if (request.patch_path && !make_patch(request.patch_path, image, result.image, patch, err)) {
        return EXIT_FAILED;
    }
    if (!write_outputs(request, result.image, patch)) {
        return fail("Output file error", EXIT_FAILED);
    }
    if (request.quiet) {
        return 0;
    }
    // The pointers of each edit as the build took them (-v lists them): its own, then the table
    // slots.
    std::vector<rebuild_failure> ignored;
    const std::vector<block_edit> pointed =
        m.tables.empty() || !request.verbose
            ? std::vector<block_edit>()
            : with_table_slots(image.data(), image.size(), edits, m.tables, m.free, ignored);
    print_report(result, pointed.empty() ? edits : pointed, m.blocks.size(), request.verbose, out,
                 err);
    return 0;
}

}  // namespace vorlane::cli

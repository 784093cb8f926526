// --pack: a new image from the base image and the folder that --unpack made of it, all or
// nothing: every entry is checked and every block made before the first byte is written, and the
// new image and the patch reach their names by a rename.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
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
#include "rebuild.h"
#include "relocate.h"

namespace vorlane::cli {

namespace {

namespace fs = std::filesystem;

// A picture of a block's 61440 bytes of tiles takes a few MiB at most, even as uncompressed 16-bit
// RGBA; the limit keeps a stray large file from being read whole.
constexpr uintmax_t MAX_PICTURE_FILE_SIZE = 64u << 20;

// The status messages of a failed build, in the order to put right: when failures of several kinds
// are listed, the first of them here names the run. A base image that is not the folder's comes
// before all of them: "Image error".
struct failure_name {
    failure_kind kind;
    const char* message;
};
constexpr failure_name FAILURE_NAMES[] = {
    {failure_kind::verify, "Verify error"},         {failure_kind::manifest, "Manifest error"},
    {failure_kind::image, "Manifest error"},  // an offset past the image's end: no block named
    {failure_kind::header, "Header error"},         {failure_kind::pointer, "Pointer error"},
    {failure_kind::free_space, "Free space error"}, {failure_kind::fit, "Fit error"},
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
    const std::string name = "\"" + entry.file + "\"";
    if (!png_support()) {
        reason = name + ": " + png_result_message(png_result::absent);
        return false;
    }
    std::vector<uint8_t> png;
    std::error_code ec;
    if (fs::file_size(path, ec) > MAX_PICTURE_FILE_SIZE || ec ||
        !read_whole_file(path.string().c_str(), png)) {
        reason = name + " cannot be read, or holds more than " +
                 std::to_string(MAX_PICTURE_FILE_SIZE) + " bytes";
        return false;
    }
    tile_layout layout;
    layout.bpp = entry.bpp.value_or(2);
    layout.tall = entry.tall.value_or(false);
    std::string detail;
    const png_result read = read_tiles_png(png.data(), png.size(), layout, data, detail);
    if (read != png_result::ok) {
        reason = name + ": " + png_result_message(read) + ": " + detail;
        return false;
    }
    if (data.size() > MAX_INPUT_SIZE) {
        reason = name + " holds " + std::to_string(data.size()) + " bytes of tiles, more than " +
                 std::to_string(MAX_INPUT_SIZE);
        return false;
    }
    return true;
}

// The entry's file, read whole (a picture: its tiles); false with the reason when it cannot be
// used.
bool read_entry_file(const fs::path& folder, const manifest_entry& entry,
                     std::vector<uint8_t>& data, std::string& reason) {
    fs::path path;
    if (!resolve_in_folder(folder, entry.file, path, reason)) {
        return false;
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        reason = "\"" + entry.file + "\" is missing or not a file";
        return false;
    }
    if (is_picture_file(entry.file)) {
        return read_picture_file(path, entry, data, reason);
    }
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > MAX_INPUT_SIZE) {
        reason =
            "\"" + entry.file + "\" holds more than " + std::to_string(MAX_INPUT_SIZE) + " bytes";
        return false;
    }
    if (!read_whole_file(path.string().c_str(), data) || data.size() > MAX_INPUT_SIZE) {
        reason = "\"" + entry.file + "\" cannot be read";
        return false;
    }
    return true;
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

}  // namespace

int pack_command(const pack_request& request, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    const fs::path folder = fs::canonical(request.folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        return fail("Input file error", EXIT_FAILED);
    }
    std::vector<uint8_t> manifest_bytes;
    std::vector<failure_line> lines;
    fs::path manifest_path;
    std::string reason;
    if (!resolve_in_folder(folder, "manifest.json", manifest_path, reason)) {
        lines.push_back({0, 0, "manifest.json: " + reason, rank_of(failure_kind::manifest)});
        return refuse(lines, err);
    }
    if (read_image(manifest_path.string().c_str(), manifest_bytes) != image_read::ok) {
        lines.push_back({0, 0, "manifest.json: cannot be read", rank_of(failure_kind::manifest)});
        return refuse(lines, err);
    }
    manifest m;
    std::vector<manifest_problem> problems;
    const bool usable =
        read_manifest(std::string(manifest_bytes.begin(), manifest_bytes.end()), m, problems);
    for (const manifest_problem& p : problems) {
        lines.push_back(problem_line(p));
    }
    if (!usable) {
        return refuse(lines, err);
    }

    std::vector<uint8_t> image;
    if (const char* refusal = refusal_of(read_image(request.image, image))) {
        return fail(refusal, EXIT_FAILED);
    }
    // The build starts from the image the folder was made from, or it would be a broken image.
    const uint32_t crc = crc32_of(image.data(), image.size());
    const bool base_image = image.size() == m.image.size && crc == m.image.crc32;
    if (!base_image) {
        lines.push_back({1, 0,
                         "image: " + std::to_string(image.size()) + " bytes, CRC-32 " +
                             hex_string(crc, 8) +
                             "; the manifest's: " + std::to_string(m.image.size) +
                             " bytes, CRC-32 " + hex_string(m.image.crc32, 8),
                         IMAGE_MISMATCH});
    }

    std::vector<block_edit> edits;
    for (const manifest_entry& entry : m.blocks) {
        block_edit edit;
        edit.offset = entry.offset;
        edit.size = entry.size;
        edit.stored_length = entry.stored_length;
        edit.code = entry.code;
        edit.pointers = entry.pointers;
        std::string reason;
        if (read_entry_file(folder, entry, edit.data, reason)) {
            edits.push_back(std::move(edit));
        } else {
            lines.push_back(problem_line(manifest_problem{entry.index, entry.offset, reason}));
        }
    }
    if (!base_image) {
        // Checks against another image would mean nothing.
        return refuse(lines, err);
    }

    rebuild_options options;
    options.exact_only = request.exact;
    options.free = m.free;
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
    const bool ips = request.patch_path && has_suffix_ignoring_case(request.patch_path, ".ips");
    if (request.patch_path) {
        if (ips) {
            if (!make_ips(image.data(), image.size(), result.image.data(), result.image.size(),
                          patch)) {
                err << "IPS patches hold images of at most 16 MiB: name the patch .bps\n";
                return fail("Patch error", EXIT_FAILED);
            }
        } else {
            patch = make_bps(image.data(), image.size(), result.image.data(), result.image.size());
        }
    }
    // Both files are written whole before either is renamed into place.
    staged_file* new_image = nullptr;
    staged_file* new_patch = nullptr;
    std::vector<std::unique_ptr<staged_file>> owned;
    if (request.out_path) {
        owned.push_back(std::make_unique<staged_file>(request.out_path, result.image.data(),
                                                      result.image.size()));
        new_image = owned.back().get();
    }
    if (request.patch_path) {
        owned.push_back(
            std::make_unique<staged_file>(request.patch_path, patch.data(), patch.size()));
        new_patch = owned.back().get();
    }
    for (const auto& file : owned) {
        if (!file->written()) {
            return fail("Output file error", EXIT_FAILED);
        }
    }
    if ((new_image && !new_image->commit()) || (new_patch && !new_patch->commit())) {
        return fail("Output file error", EXIT_FAILED);
    }

    if (request.quiet) {
        return 0;
    }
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
            if (request.verbose) {
                print_pointer_lines(out, b, edits[b.edit]);
            }
        }
    }
    out.flush();
    err << "# " << m.blocks.size() << " entries, " << changed << " changed, ";
    if (moved > 0) {
        err << moved << " moved, ";
    }
    err << spare
        << " bytes to spare in the changed slots, checksum: " << checksum_text(result.checksum)
        << '\n';
    return 0;
}

}  // namespace vorlane::cli

// Any text as a manifest: the reader accepts it or refuses it, never crashes; every path it hands
// back names a file inside the folder, and resolving it in a folder that holds a symbolic link out
// of it never leaves the folder. An accepted manifest, written again, reads back the same, its
// pointer tables too. The same text as a --pointer-table argument: taken or refused, and a table
// taken is named by an argument that reads back as it.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "manifest.h"
#include "relocate.h"
#include "table_argument.h"

using namespace vorlane;
using namespace vorlane::cli;
namespace fs = std::filesystem;

namespace {

// A folder of the run's own, holding "out", a link to the folder's parent: a path through it
// leads out of the folder. Removed when the run ends.
struct run_folder {
    fs::path path;
    run_folder() {
        const fs::path made =
            fs::temp_directory_path() / ("vorlane_manifest_fuzz." + std::to_string(::getpid()));
        fs::create_directories(made / "blocks");
        std::error_code ec;
        fs::create_directory_symlink("..", made / "out", ec);
        path = fs::canonical(made);
    }
    ~run_folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
const run_folder folder;

// Inside the folder by its text alone: relative, and no step climbs above it.
bool stays_inside(const std::string& file) {
    const fs::path p(file);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) {
        return false;
    }
    int depth = 0;
    for (const fs::path& name : p) {
        depth += name == ".." ? -1 : name == "." ? 0 : 1;
        if (depth < 0) {
            return false;
        }
    }
    return depth > 0;
}

bool same_ranges(const std::vector<free_range>& a, const std::vector<free_range>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].start != b[i].start || a[i].end != b[i].end) {
            return false;
        }
    }
    return true;
}

bool same_table(const pointer_table& a, const pointer_table& b) {
    return a.at == b.at && a.count == b.count && a.kind == b.kind && a.stride == b.stride &&
           a.bank == b.bank;
}

bool same_tables(const std::vector<pointer_table>& a, const std::vector<pointer_table>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same_table(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

bool same_entry(const manifest_entry& a, const manifest_entry& b) {
    if (a.offset != b.offset || a.file != b.file || a.size != b.size ||
        a.stored_length != b.stored_length || a.code != b.code || a.bpp != b.bpp ||
        a.width != b.width || a.tall != b.tall || a.tiles != b.tiles || a.palette != b.palette ||
        a.pointers.size() != b.pointers.size()) {
        return false;
    }
    for (size_t i = 0; i < a.pointers.size(); ++i) {
        if (a.pointers[i].at != b.pointers[i].at || a.pointers[i].kind != b.pointers[i].kind) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pointer_table table{};
    if (text.find('\0') == std::string::npos && parse_table_argument(text.c_str(), table)) {
        pointer_table again{};
        if (table.count == 0 || table.stride < site_length(table.kind) ||
            (table.bank && (table.kind != pointer_site::form::le16 || *table.bank == 0)) ||
            !parse_table_argument(table_argument(table).c_str(), again) ||
            !same_table(again, table)) {
            std::abort();
        }
    }
    manifest m;
    std::vector<manifest_problem> problems;
    if (!read_manifest(text, m, problems)) {
        if (problems.empty() || problems.back().entry) {
            std::abort();  // refused without saying why
        }
        return 0;
    }
    for (const manifest_entry& e : m.blocks) {
        if (e.offset >= m.image.size || !stays_inside(e.file)) {
            std::abort();
        }
        fs::path resolved;
        std::string reason;
        if (resolve_in_folder(folder.path, e.file, resolved, reason)) {
            const fs::path relative = resolved.lexically_relative(folder.path);
            if (relative.empty() || *relative.begin() == ".." || !stays_inside(relative.string())) {
                std::abort();  // resolved out of the folder
            }
        }
    }
    // Written and read again: the same manifest, with nothing left out.
    manifest again;
    std::vector<manifest_problem> again_problems;
    if (!read_manifest(format_manifest(m), again, again_problems) || !again_problems.empty() ||
        again.image.size != m.image.size || again.image.crc32 != m.image.crc32 ||
        !same_ranges(again.free, m.free) ||
        !same_ranges(again.free_candidates, m.free_candidates) ||
        !same_tables(again.tables, m.tables) || again.blocks.size() != m.blocks.size()) {
        std::abort();
    }
    for (size_t i = 0; i < m.blocks.size(); ++i) {
        if (!same_entry(again.blocks[i], m.blocks[i])) {
            std::abort();
        }
    }
    return 0;
}

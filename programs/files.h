// Files of the command line. Every mode opens, reads and writes through these, so that a refused
// run touches nothing and a failed write is never reported as success.
#ifndef VORLANE_PROGRAMS_FILES_H
#define VORLANE_PROGRAMS_FILES_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorlane::cli {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// ---- Input files ----
//
// Every file that a command reads goes through one of the two readers below, which refuse before
// reading a byte a file that is not regular (a directory, a device such as /dev/zero that never
// ends, a pipe) or is larger than its kind can be.

// What an input file is; each kind has its largest size.
enum class input_kind {
    image,     // a ROM image: MAX_IMAGE_SIZE
    block,     // the bytes of one block (c mode, a manifest's .bin): MAX_INPUT_SIZE
    tiles,     // a file of tiles for a picture (--to-png): MAX_PICTURE_FILE_SIZE
    picture,   // a PNG picture: MAX_PICTURE_FILE_SIZE
    palette,   // a palette file: MAX_PALETTE_FILE_SIZE
    manifest,  // a project folder's manifest.json: MAX_MANIFEST_SIZE
    text,      // a table file or a text through it (--tbl): MAX_TEXT_FILE_SIZE
};

// A picture of a block's 61440 bytes of tiles takes a few MiB at most, even as uncompressed 16-bit
// RGBA; a manifest of a million entries some 60 MiB.
constexpr uint64_t MAX_PICTURE_FILE_SIZE = uint64_t{64} << 20;
constexpr uint64_t MAX_MANIFEST_SIZE = uint64_t{64} << 20;
constexpr uint64_t MAX_PALETTE_FILE_SIZE = 8;
// Far more than any game's script or table.
constexpr uint64_t MAX_TEXT_FILE_SIZE = uint64_t{64} << 20;

// The largest file of a kind.
uint64_t max_input_size(input_kind kind);

// What reading an input file gave: file_error when it is not a regular file or cannot be opened or
// read whole, or changed size while it was read; size_error when it is larger than its kind can be.
enum class input_read { ok, file_error, size_error };

// The refusal of a read that did not succeed ("Input size error", "Input file error"), or null.
const char* refusal_of(input_read result);

// The file read whole into `contents`, in one allocation of its size (nothing more is kept, so that
// many small files cost their bytes). Throws std::bad_alloc when its memory cannot be had.
input_read read_input(const char* path, input_kind kind, std::vector<uint8_t>& contents);

// The file opened for reading in byte mode, at its start, after the same checks: for a reader that
// takes a stream (a PNG decoded row by row). Null, with the reason in `result`, when refused.
file_ptr open_input(const char* path, input_kind kind, input_read& result);

// ---- Output files ----

// Creates (or empties) a new output file; null if that fails, or if it names the input file,
// which opening for writing would empty.
file_ptr create_output(const char* input, const char* output);

// Creates a file that is not there yet, for writing in byte mode; null if that fails or anything
// has the name already (nothing is opened that this call did not make).
file_ptr create_new_output(const std::string& name);

// Positions the file at offset; false where the platform's file positions cannot reach it.
bool seek_to(std::FILE* f, uint32_t offset);

// Writes the bytes and closes the file; false if any of it failed (a full disk, a size limit).
bool write_and_close(file_ptr file, const uint8_t* data, size_t size);

// Whether two names name one file, as files and not as text: the same folder (its real path, every
// symbolic link followed) and name, or, where both exist, the same device and inode (a hard link).
bool same_file(const char* a, const char* b);

// Whether `name` ends in `suffix` (".png", ".ips"), ASCII letters of either case alike.
bool has_suffix_ignoring_case(const std::string& name, const std::string& suffix);

// A file that a run replaces whole: where the replacement goes (a symbolic link is followed, as
// writing to it would), and what is there now.
struct output_target {
    std::string path;                    // the name the new file is renamed to
    bool exists = false;                 // a regular file is there now
    std::filesystem::perms permissions;  // its permissions, when it exists
};

// The target of `name`, checked: false when something that is not a regular file is there (a
// folder, a FIFO, a device), a file that may not be written (read-only), or its folder cannot be
// found. Nothing is touched.
bool check_target(const char* name, output_target& target);

// A file's new contents, written whole to a temporary file in the target's folder, flushed and
// synced to the disk, given the old file's permissions, and renamed into place only by commit(),
// so that a failed or interrupted run never leaves a half-written file where the file was (a
// killed process may leave the temporary file: ".vorlane-*.tmp"). The temporary file is removed if
// it is never committed.
class staged_file {
  public:
    staged_file(const output_target& target, const uint8_t* data, size_t size);
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // Whether the temporary file holds every byte (false: nothing was left behind).
    bool written() const { return !temporary_.empty(); }
    // Renames the temporary file over the target and syncs its folder; false (and the temporary
    // file removed) if that fails.
    bool commit();

  private:
    std::string target_;
    std::string temporary_;  // empty once committed or removed
};

// The image read whole (input_kind::image).
inline input_read read_image(const char* path, std::vector<uint8_t>& image) {
    return read_input(path, input_kind::image, image);
}

}  // namespace vorlane::cli

#endif

// Files of the command line. Every mode opens, reads and writes through these, so that a refused
// run touches nothing and a failed write is never reported as success.
#ifndef VORLANE_PROGRAMS_FILES_H
#define VORLANE_PROGRAMS_FILES_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vorlane::cli {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Opens a file for reading in byte mode; null if it cannot be opened or is a directory (which
// opens for reading on some systems and is never a ROM image or a data file).
file_ptr open_input(const char* name);

// Creates (or empties) a new output file; null if that fails, or if it names the input file,
// which opening for writing would empty.
file_ptr create_output(const char* input, const char* output);

// Positions the file at offset; false where the platform's file positions cannot reach it.
bool seek_to(std::FILE* f, uint32_t offset);

// Writes the bytes and closes the file; false if any of it failed (a full disk, say).
bool write_and_close(file_ptr file, const uint8_t* data, size_t size);

// The whole file, read piece by piece to its end (so that its size need not be asked for first);
// false if it cannot be opened or read, or is a directory.
bool read_whole_file(const char* path, std::vector<uint8_t>& contents);

// Whether two names name one file: the same text, or one existing file.
bool same_file(const char* a, const char* b);

// Whether `name` ends in `suffix` (".png", ".ips"), ASCII letters of either case alike.
bool has_suffix_ignoring_case(const std::string& name, const std::string& suffix);

// A file's new contents, written whole to a temporary file beside it and renamed into place only
// by commit(), so that a failed or interrupted run never leaves a half-written file where the
// file was (it may leave the temporary file if the process is killed). The temporary file is
// removed if it is never committed. Where `target` is a symbolic link, the file it leads to is
// replaced, as writing to it would.
class staged_file {
  public:
    staged_file(const std::string& target, const uint8_t* data, size_t size);
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    // Whether the temporary file holds every byte (false: nothing was left behind).
    bool written() const { return !temporary_.empty(); }
    // Renames the temporary file over the target; false (and the temporary file removed) if that
    // fails.
    bool commit();

  private:
    std::string target_;
    std::string temporary_;  // empty once committed or removed
};

// What reading an image gave.
enum class image_read { ok, file_error, size_error };

// An image read whole into `image`, in one allocation of its size. Refused before anything is read
// when it is not a regular file (a directory, a device such as /dev/zero that never ends, a pipe)
// or is larger than MAX_IMAGE_SIZE (size_error); file_error also when it cannot be opened or read
// whole, or changes size while it is read. Throws std::bad_alloc when its memory cannot be had.
image_read read_image(const char* path, std::vector<uint8_t>& image);

// The refusal of a read that did not succeed ("Input size error", "Input file error"), or null.
const char* refusal_of(image_read result);

}  // namespace vorlane::cli

#endif

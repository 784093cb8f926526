// Files of the command line. Every mode opens, reads and writes through these, so that a refused
// run touches nothing and a failed write is never reported as success.
#ifndef VORLANE_PROGRAMS_FILES_H
#define VORLANE_PROGRAMS_FILES_H

#include <cstdint>
#include <cstdio>
#include <memory>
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

}  // namespace vorlane::cli

#endif

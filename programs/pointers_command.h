// The --pointers run of the command line: where an image may hold pointers to an offset.
#ifndef VORLANE_POINTERS_COMMAND_H
#define VORLANE_POINTERS_COMMAND_H

#include <cstdint>
#include <iosfwd>

namespace vorlane::cli {

// Lists the pointer candidates for `offset` in the image file at `path`: the list to `out`, the
// summary to `err` unless `quiet`. Returns the exit status (0 when the search ran, whether it found
// any or not; 1 with "Input file error" or "Offset error").
int pointers_command(const char* path, const char* offset, bool quiet, std::ostream& out,
                     std::ostream& err);

}  // namespace vorlane::cli

#endif

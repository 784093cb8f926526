// The --scan run of the command line: lists the exact blocks of an image file.
#ifndef VORLANE_SCAN_COMMAND_H
#define VORLANE_SCAN_COMMAND_H

#include <iosfwd>

#include "scan.h"

namespace vorlane::cli {

// Scans the image file at `path`: the list goes to `out` as the scan finds it, the summary to
// `err` unless `quiet`. With a table file (`tbl`, or null) each block whose bytes read as text
// under it is marked " text", and the blocks the limits leave out that read as text are listed
// too, marked " text, extra" (text_scan.h); a table refused is "Table error". Returns the exit
// status (0 when the scan ran, whether it found blocks or not; 1 with "Input file error" or "Input
// size error", see read_image). Throws std::bad_alloc when memory for the image or the scan cannot
// be had.
int scan_command(const char* path, const scan_options& options, const char* tbl, bool quiet,
                 std::ostream& out, std::ostream& err);

}  // namespace vorlane::cli

#endif

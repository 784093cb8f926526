// The runs of the command line, one file each. A command gets the arguments left once the options
// are taken out (args[0] is the program), and returns the exit status.
#ifndef VORLANE_PROGRAMS_COMMANDS_H
#define VORLANE_PROGRAMS_COMMANDS_H

#include <iosfwd>
#include <vector>

#include "options.h"

namespace vorlane::cli {

// d mode: args are program, mode, input, output, offset.
int decompression_mode(const std::vector<char*>& args, const run_options& opts, std::ostream& out);

// c mode: args are program, mode, input, output [, offset].
int compression_mode(const std::vector<char*>& args, const run_options& opts, std::ostream& out);

// What --unpack prints besides refusals: the summary on `err` unless quiet; with verbose, each
// block's file on `out`.
struct unpack_report {
    bool quiet = false;
    bool verbose = false;
};

// --unpack: the blocks that the scan lists in `image`, written into the new or empty `folder`
// with its manifest; with tiles.png each block of whole tiles as a picture too; with a table
// (`tbl`, or null) the table copied into the folder and each block that reads as text under it as
// a text file; with `tables` also every block a slot of theirs leads to, and the tables in the
// manifest.
int unpack_command(const char* image, const char* folder, const scan_options& options,
                   const tile_settings& tiles, const char* tbl,
                   const std::vector<pointer_table>& tables, const unpack_report& report,
                   std::ostream& out, std::ostream& err);

// --pack: the image built from the base image and the folder, written to `out_path` and/or as a
// patch to `patch_path` (either may be null, not both). The changed blocks are listed on `out`,
// failures and the summary go to `err`.
struct pack_request {
    const char* folder;
    const char* image;
    const char* out_path;
    const char* patch_path;
    bool exact;
    bool verbose = false;  // each rewritten pointer of a moved block, old value and new
    bool quiet = false;    // neither the list nor the summary
};
int pack_command(const pack_request& request, std::ostream& out, std::ostream& err);

}  // namespace vorlane::cli

#endif

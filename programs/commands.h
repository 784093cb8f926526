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

}  // namespace vorlane::cli

#endif

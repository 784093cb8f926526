// Tiles as pictures on the command line: the converters --to-png and --from-png, and what d and c
// mode share with them when --png is given.
#ifndef VORLANE_PROGRAMS_TILES_COMMAND_H
#define VORLANE_PROGRAMS_TILES_COMMAND_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "options.h"
#include "png.h"

namespace vorlane::cli {

// --to-png: args are program, IN, OUT.png. --from-png: program, IN.png, OUT.
int to_png_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out);
int from_png_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out);

// The colours of a picture to write: the --palette file's, or grey; two equal ones are refused, as
// the picture could not be read back. False once the refusal is printed (its status is
// EXIT_FAILED).
bool palette_of(const tile_settings& tiles, tile_palette& palette);

// What the tile options say about a picture to read: only the options given, and the --palette
// file's colours. False once the refusal is printed (its status is EXIT_FAILED).
bool picture_request_of(const tile_settings& tiles, picture_request& request);

// Prints the refusal of a PNG result, the detail first; returns its status (EXIT_PARAMETERS for a
// contradiction, EXIT_FAILED otherwise).
int refuse(png_result result, const std::string& detail);

// `what` (say, "the block") holds `size` bytes; false once the refusal is printed if they are not
// a whole number of tiles, whose last bytes a picture would lose.
bool whole_tiles(const char* what, size_t size, unsigned bpp);

}  // namespace vorlane::cli

#endif

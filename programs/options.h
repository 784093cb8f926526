// The command line's options: what a run asks for, read from argv by one table of options.
#ifndef VORLANE_PROGRAMS_OPTIONS_H
#define VORLANE_PROGRAMS_OPTIONS_H

#include <iosfwd>
#include <vector>

#include "rebuild.h"
#include "scan.h"
#include "tiles.h"

namespace vorlane::cli {

// A run that is not d or c mode: an option names it and it takes its own arguments.
enum class command {
    none,
    scan,
    unpack,
    pack,
    pointers,
    to_png,
    from_png,
    to_text,
    from_text,
    find_tables
};

// How tiles are shown as a picture: --png in d and c mode, and the converters.
struct tile_settings {
    bool png = false;               // --png
    bool given = false;             // --bpp, --width, --tall or --palette: only with the above
    tile_layout layout;             // --bpp, --width, --tall
    bool bpp_given = false;         // which of them were given: reading a picture, the others
    bool width_given = false;       // come from the picture's record
    const char* palette = nullptr;  // --palette FILE
};

// What the options ask of a run. Every field's default is a run without options.
struct run_options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool verbose = false;
    bool fit = false;
    bool smallest = false;
    command cmd = command::none;
    bool scan_setting = false;  // --min-size, --max-ratio or --all: only with the scan or unpack
    scan_options scan_opts;
    bool exact = false;           // --exact: a whole-image build never writes the smallest block
    const char* patch = nullptr;  // --patch PATCH
    bool pack_setting = false;    // --exact or --patch: only with the whole-image build
    tile_settings tiles;
    const char* tbl = nullptr;          // --tbl FILE: text through a table file
    bool ratio_setting = false;         // --max-ratio or --all (not for --find-tables)
    std::vector<pointer_table> tables;  // --pointer-table, in the order given
    uint32_t min_count = 4;             // --min-count N
    bool min_count_given = false;
    bool checksum = false;  // --checksum: c into an image sets the global checksum right
    // The options given, by the name typed (long or short), with their groups (option_group; 0
    // for --help, --version and the commands), in order: for the line that names one that does
    // not apply.
    struct given_option {
        const char* name;
        unsigned group;
    };
    std::vector<given_option> given;
};

// The groups of options a run may carry besides its command.
enum option_group : unsigned {
    QUIET = 1u << 0,
    VERBOSE = 1u << 1,
    FIT = 1u << 2,
    SMALLEST = 1u << 3,
    SCAN_SETTINGS = 1u << 4,  // --min-size, --max-ratio, --all
    PACK_SETTINGS = 1u << 5,  // --exact, --patch
    TILE_SETTINGS = 1u << 6,  // --png, --bpp, --width, --tall, --palette
    TEXT_SETTINGS = 1u << 7,  // --tbl
    TABLES = 1u << 8,         // --pointer-table
    MIN_COUNT = 1u << 9,      // --min-count
    CHECKSUM = 1u << 10,      // --checksum
};

// The first option given outside the `allowed` groups, by the name typed; null when there is none.
const char* option_outside(const run_options& opts, unsigned allowed);

// A command's name as typed on the command line ("--scan").
const char* command_name(command cmd);

// The usage lines of a command, for a run of it that is refused.
void print_command_usage(std::ostream& out, command cmd);

// Takes the options out of argv, wherever they stand ("--" ends them), and keeps the other
// arguments in order behind the program name. False for an unknown option, a bad value or two
// commands.
bool parse_options(int argc, char** argv, run_options& opts, std::vector<char*>& args);

// The one command that argv names among its options (before "--"), also where parse_options
// refused them: whose usage a refused run shows. None where argv names none or more than one.
command command_named(int argc, char** argv);

// The forms of the command line that options can apply to, told apart as a run without options
// tells them apart: by the mode letter and the count of arguments.
enum class run_form { refused, quiet_end, decompress, compress_new, compress_insert };

// Only the first letter of the mode counts, in either case (by the ASCII rule).
char mode_letter(const char* arg);

run_form form_of(const std::vector<char*>& args);

// Whether every option given applies to a d or c run of this form.
bool options_apply(const run_options& opts, run_form form);

// The options part of --help.
void print_options_help(std::ostream& out);

}  // namespace vorlane::cli

#endif

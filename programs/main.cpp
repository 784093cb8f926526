// vorlane_gbc: takes one compressed block out of a ROM image (d mode), or makes one and writes it
// to a file of its own or into a ROM image in place (c mode); lists the blocks of an image.
//
// This layer owns every file, message and exit status; the codec only sees buffers. Every check
// that can refuse a run comes before the first byte of any file is created, emptied or changed.
// Here the options are read and the run is handed to its command; each command has a file.
#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "files.h"
#include "find_tables_command.h"
#include "options.h"
#include "pointers_command.h"
#include "scan_command.h"
#include "text_command.h"
#include "tiles_command.h"

namespace vorlane::cli {

namespace {

// A run of a command that its arguments or options do not fit: the command's usage where the
// banner would be, and the reason, where there is one, on the line before the message.
int refuse_command(const run_options& opts, const std::string& reason) {
    std::ostream silent(nullptr);
    print_command_usage(opts.quiet ? silent : std::cout, opts.cmd);
    if (reason.empty()) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    return fail(reason, "Parameters error", EXIT_PARAMETERS);
}

// The name typed for the first option of a group.
const char* name_given(const run_options& opts, unsigned group) {
    for (const run_options::given_option& option : opts.given) {
        if (option.group == group) {
            return option.name;
        }
    }
    return "";
}

// Why the options given do not fit the command, or empty when they do: one outside the `allowed`
// groups, or -q with -v.
std::string misfit(const run_options& opts, unsigned allowed) {
    if (const char* name = option_outside(opts, allowed)) {
        return std::string(name) + " does not apply to " + command_name(opts.cmd);
    }
    if (opts.quiet && opts.verbose) {
        return std::string(name_given(opts, QUIET)) + " and " + name_given(opts, VERBOSE) +
               " cannot be given together";
    }
    return "";
}

// A command named by an option takes its own arguments and options; a run that they do not fit
// is refused with the command's usage.
int run_command(const run_options& opts, const std::vector<char*>& args) {
    switch (opts.cmd) {
        case command::scan: {
            // One image, the scan settings and a table; it prints its list, no banner.
            const std::string why = misfit(opts, QUIET | SCAN_SETTINGS | TEXT_SETTINGS);
            if (!why.empty() || args.size() != 2) {
                return refuse_command(opts, why);
            }
            return scan_command(args[1], opts.scan_opts, opts.tbl, opts.quiet, std::cout,
                                std::cerr);
        }
        case command::unpack: {
            // The scan's settings, --png with its tile options and --tbl.
            std::string why = misfit(
                opts, QUIET | VERBOSE | SCAN_SETTINGS | TILE_SETTINGS | TEXT_SETTINGS | TABLES);
            if (why.empty() && opts.tiles.given && !opts.tiles.png) {
                why = std::string(name_given(opts, TILE_SETTINGS)) +
                      " does not apply to --unpack without --png";
            }
            if (!why.empty() || args.size() != 3) {
                return refuse_command(opts, why);
            }
            return unpack_command(args[1], args[2], opts.scan_opts, opts.tiles, opts.tbl,
                                  opts.tables, unpack_report{opts.quiet, opts.verbose}, std::cout,
                                  std::cerr);
        }
        case command::pack: {
            // DIR IMAGE [OUT], and at least one of OUT and the patch. The patch must be neither
            // the image nor OUT: one file would replace the other.
            const std::string why = misfit(opts, QUIET | VERBOSE | PACK_SETTINGS);
            const char* out_path = args.size() == 4 ? args[3] : nullptr;
            if (!why.empty() || (args.size() != 3 && args.size() != 4) ||
                !(out_path || opts.patch) ||
                (opts.patch && (same_file(opts.patch, args[2]) ||
                                (out_path && same_file(opts.patch, out_path))))) {
                return refuse_command(opts, why);
            }
            return pack_command(pack_request{args[1], args[2], out_path, opts.patch, opts.exact,
                                             opts.verbose, opts.quiet},
                                std::cout, std::cerr);
        }
        case command::pointers: {
            // An image and an offset; a list, no banner.
            const std::string why = misfit(opts, QUIET);
            if (!why.empty() || args.size() != 3) {
                return refuse_command(opts, why);
            }
            return pointers_command(args[1], args[2], opts.quiet, std::cout, std::cerr);
        }
        case command::find_tables: {
            // An image, the least count and the least block size; a list, no banner.
            std::string why = misfit(opts, SCAN_SETTINGS | MIN_COUNT);
            for (const run_options::given_option& option : opts.given) {
                const std::string name = option.name;
                if (why.empty() && (name == "--max-ratio" || name == "--all")) {
                    why = name + " does not apply to --find-tables";
                }
            }
            if (!why.empty() || args.size() != 2) {
                return refuse_command(opts, why);
            }
            table_search_options search;
            search.min_count = opts.min_count;
            search.min_size = opts.scan_opts.min_size;
            return find_tables_command(args[1], search, std::cout, std::cerr);
        }
        case command::to_png:
        case command::from_png: {
            // A converter takes two files and the tile settings; one line says what it made.
            const std::string why = misfit(opts, QUIET | TILE_SETTINGS);
            if (!why.empty() || args.size() != 3) {
                return refuse_command(opts, why);
            }
            std::ostream silent(nullptr);
            std::ostream& out = opts.quiet ? silent : std::cout;
            return opts.cmd == command::to_png ? to_png_command(args, opts, out)
                                               : from_png_command(args, opts, out);
        }
        case command::to_text:
        case command::from_text: {
            // Two files and the table; one line says what it made.
            std::string why = misfit(opts, QUIET | TEXT_SETTINGS);
            if (why.empty() && !opts.tbl) {
                why = std::string(command_name(opts.cmd)) + " needs --tbl FILE";
            }
            if (!why.empty() || args.size() != 3) {
                return refuse_command(opts, why);
            }
            std::ostream silent(nullptr);
            std::ostream& out = opts.quiet ? silent : std::cout;
            return opts.cmd == command::to_text ? to_text_command(args, opts, out)
                                                : from_text_command(args, opts, out);
        }
        case command::none:
            break;
    }
    return 0;
}

int run(int argc, char** argv) {
    run_options opts;
    std::vector<char*> args;
    const bool parsed = parse_options(argc, argv, opts, args);
    std::ostream silent(nullptr);
    std::ostream& out = opts.quiet ? silent : std::cout;
    if (parsed && opts.help) {
        print_banner(std::cout);
        print_options_help(std::cout);
        std::cout.flush();
        return 0;
    }
    if (parsed && opts.version) {
        std::cout << "vorlane_gbc " << VORLANE_GBC_VERSION << std::endl;
        return 0;
    }
    if (parsed && opts.cmd != command::none) {
        return run_command(opts, args);
    }
    // Options that cannot be read, on a run that names a command: that command's usage.
    const command asked = parsed ? command::none : command_named(argc, argv);
    if (asked != command::none) {
        print_command_usage(out, asked);
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    if (!parsed || !options_apply(opts, form_of(args))) {
        print_banner(out);
        return fail("Parameters error", EXIT_PARAMETERS);
    }

    print_banner(out);
    if (args.size() <= 3) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    const char mode = mode_letter(args[1]);
    if (mode == 'C') {
        return compression_mode(args, opts, out);
    }
    if (mode == 'D') {
        return decompression_mode(args, opts, out);
    }
    return 0;
}

}  // namespace

}  // namespace vorlane::cli

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A write past a file size limit (ulimit -f) then fails as any write does, and is reported,
    // with what the run made removed, instead of ending the process where it stands.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The codec's working memory comes from the heap; without it the run stops before any write.
    try {
        return vorlane::cli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        return vorlane::cli::fail("Out of memory", vorlane::cli::EXIT_FAILED);
    }
}

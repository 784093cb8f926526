// vorlane_gbc: takes one compressed block out of a ROM image (d mode), or makes one and writes it
// to a file of its own or into a ROM image in place (c mode); lists the blocks of an image.
//
// This layer owns every file, message and exit status; the codec only sees buffers. Every check
// that can refuse a run comes before the first byte of any file is created, emptied or changed.
// Here the options are read and the run is handed to its command; each command has a file.
#include <csignal>
#include <iostream>
#include <new>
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

// A command named by an option takes its own arguments. Returns the exit status, or false in
// `ran` where the arguments or options do not fit it.
int run_command(const run_options& opts, const std::vector<char*>& args, bool& ran) {
    ran = false;
    switch (opts.cmd) {
        case command::scan:
            // A scan takes one image and the scan settings only; it prints its list, no banner.
            if (args.size() == 2 && only_options(opts, SCAN_SETTINGS | TEXT_SETTINGS)) {
                ran = true;
                return scan_command(args[1], opts.scan_opts, opts.tbl, std::cout, std::cerr);
            }
            return 0;
        case command::unpack:
            // Takes the scan's settings, --png with its tile options, --tbl and tables.
            if (args.size() == 3 &&
                only_options(opts, SCAN_SETTINGS | TILE_SETTINGS | TEXT_SETTINGS | TABLES) &&
                (opts.tiles.png || !opts.tiles.given)) {
                ran = true;
                return unpack_command(args[1], args[2], opts.scan_opts, opts.tiles, opts.tbl,
                                      opts.tables, std::cerr);
            }
            return 0;
        case command::pack: {
            // DIR IMAGE [OUT], and at least one of OUT and the patch. The patch must be neither
            // the image nor OUT: one file would replace the other.
            const char* out_path = args.size() == 4 ? args[3] : nullptr;
            if ((args.size() == 3 || args.size() == 4) && (out_path || opts.patch) &&
                only_options(opts, VERBOSE | PACK_SETTINGS) &&
                !(opts.patch && (same_file(opts.patch, args[2]) ||
                                 (out_path && same_file(opts.patch, out_path))))) {
                ran = true;
                return pack_command(
                    pack_request{args[1], args[2], out_path, opts.patch, opts.exact, opts.verbose},
                    std::cout, std::cerr);
            }
            return 0;
        }
        case command::pointers:
            // An image and an offset, no other option; a list, no banner.
            if (args.size() == 3 && only_options(opts, 0)) {
                ran = true;
                return pointers_command(args[1], args[2], std::cout, std::cerr);
            }
            return 0;
        case command::find_tables:
            // An image, the least count and the least block size; a list, no banner.
            if (args.size() == 2 && only_options(opts, SCAN_SETTINGS | MIN_COUNT) &&
                !opts.ratio_setting) {
                ran = true;
                table_search_options search;
                search.min_count = opts.min_count;
                search.min_size = opts.scan_opts.min_size;
                return find_tables_command(args[1], search, std::cout, std::cerr);
            }
            return 0;
        case command::to_png:
        case command::from_png:
            // A converter takes two files and the tile settings; one line says what it made.
            if (args.size() == 3 && only_options(opts, QUIET | TILE_SETTINGS)) {
                ran = true;
                std::ostream silent(nullptr);
                std::ostream& out = opts.quiet ? silent : std::cout;
                return opts.cmd == command::to_png ? to_png_command(args, opts, out)
                                                   : from_png_command(args, opts, out);
            }
            return 0;
        case command::to_text:
        case command::from_text:
            // Two files and the table; one line says what it made.
            if (args.size() == 3 && opts.tbl && only_options(opts, QUIET | TEXT_SETTINGS)) {
                ran = true;
                std::ostream silent(nullptr);
                std::ostream& out = opts.quiet ? silent : std::cout;
                return opts.cmd == command::to_text ? to_text_command(args, opts, out)
                                                    : from_text_command(args, opts, out);
            }
            return 0;
        case command::none:
            return 0;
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
        bool ran = false;
        const int status = run_command(opts, args, ran);
        if (ran) {
            return status;
        }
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

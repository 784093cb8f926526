#include "options.h"

#include <cstring>
#include <ostream>
#include <string>

#include "find_tables_command.h"
#include "number.h"
#include "table_argument.h"

namespace vorlane::cli {

namespace {

// One option. A value option takes "--name=value" or "--name value"; `apply` is false for a
// malformed value.
struct option_entry {
    const char* name;
    const char* short_name;  // or null
    bool takes_value;
    bool (*apply)(run_options& opts, const char* value);
    unsigned group = 0;  // its option_group
};

bool set_command(run_options& opts, command cmd) {
    if (opts.cmd != command::none && opts.cmd != cmd) {
        return false;
    }
    opts.cmd = cmd;
    return true;
}

// --bpp: 1 or 2; --width: 1 to MAX_TILE_WIDTH tiles.
bool set_bpp(run_options& opts, const char* value) {
    uint32_t bpp = 0;
    opts.tiles.given = true;
    if (!parse_count(value, bpp) || (bpp != 1 && bpp != 2)) {
        return false;
    }
    opts.tiles.layout.bpp = bpp;
    opts.tiles.bpp_given = true;
    return true;
}

bool set_width(run_options& opts, const char* value) {
    uint32_t width = 0;
    opts.tiles.given = true;
    if (!parse_count(value, width) || width < 1 || width > MAX_TILE_WIDTH) {
        return false;
    }
    opts.tiles.layout.width = width;
    opts.tiles.width_given = true;
    return true;
}

const option_entry OPTIONS[] = {
    {"--help", "-h", false, [](run_options& o, const char*) { return o.help = true; }},
    {"--version", nullptr, false, [](run_options& o, const char*) { return o.version = true; }},
    {"--quiet", "-q", false, [](run_options& o, const char*) { return o.quiet = true; }, QUIET},
    {"--verbose", "-v", false, [](run_options& o, const char*) { return o.verbose = true; },
     VERBOSE},
    {"--fit", nullptr, false, [](run_options& o, const char*) { return o.fit = true; }, FIT},
    {"--smallest", nullptr, false, [](run_options& o, const char*) { return o.smallest = true; },
     SMALLEST},
    {"--checksum", nullptr, false, [](run_options& o, const char*) { return o.checksum = true; },
     CHECKSUM},
    {"--scan", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::scan); }},
    {"--unpack", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::unpack); }},
    {"--pack", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::pack); }},
    {"--exact", nullptr, false,
     [](run_options& o, const char*) { return o.exact = o.pack_setting = true; }, PACK_SETTINGS},
    {"--patch", nullptr, true,
     [](run_options& o, const char* v) {
         o.pack_setting = true;
         o.patch = v;
         return *v != '\0';
     },
     PACK_SETTINGS},
    {"--pointers", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::pointers); }},
    {"--all", nullptr, false,
     [](run_options& o, const char*) {
         return o.scan_opts.all = o.scan_setting = o.ratio_setting = true;
     },
     SCAN_SETTINGS},
    {"--min-size", nullptr, true,
     [](run_options& o, const char* v) {
         o.scan_setting = true;
         return parse_count(v, o.scan_opts.min_size);
     },
     SCAN_SETTINGS},
    {"--max-ratio", nullptr, true,
     [](run_options& o, const char* v) {
         o.scan_setting = o.ratio_setting = true;
         return parse_ratio(v, o.scan_opts.max_ratio);
     },
     SCAN_SETTINGS},
    {"--png", nullptr, false, [](run_options& o, const char*) { return o.tiles.png = true; },
     TILE_SETTINGS},
    {"--bpp", nullptr, true, set_bpp, TILE_SETTINGS},
    {"--width", nullptr, true, set_width, TILE_SETTINGS},
    {"--tall", nullptr, false,
     [](run_options& o, const char*) { return o.tiles.layout.tall = o.tiles.given = true; },
     TILE_SETTINGS},
    {"--palette", nullptr, true,
     [](run_options& o, const char* v) {
         o.tiles.palette = v;
         return o.tiles.given = *v != '\0';
     },
     TILE_SETTINGS},
    {"--pointer-table", nullptr, true,
     [](run_options& o, const char* v) {
         o.tables.emplace_back();
         return parse_table_argument(v, o.tables.back());
     },
     TABLES},
    {"--find-tables", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::find_tables); }},
    {"--min-count", nullptr, true,
     [](run_options& o, const char* v) {
         o.min_count_given = true;
         return parse_count(v, o.min_count) && o.min_count >= 2;
     },
     MIN_COUNT},
    {"--to-png", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::to_png); }},
    {"--from-png", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::from_png); }},
    {"--tbl", nullptr, true,
     [](run_options& o, const char* v) {
         o.tbl = v;
         return *v != '\0';
     },
     TEXT_SETTINGS},
    {"--to-text", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::to_text); }},
    {"--from-text", nullptr, false,
     [](run_options& o, const char*) { return set_command(o, command::from_text); }},
};

const char* const OPTIONS_HELP[] = {
    "Options:",
    "-h, --help       show this text",
    "--version        show the version",
    "-q, --quiet      d, c, --to-png, --from-png, --to-text, --from-text: print nothing on",
    "                 standard output; --scan, --pointers, --unpack: no summary; --pack:",
    "                 neither list nor summary (errors still go to standard error)",
    "-v, --verbose    d: also print where the block ends; c with an offset: where it was written",
    "                 and whether the global checksum is now wrong; --unpack: each block's file;",
    "                 --pack: each pointer of a moved block, old value and new",
    "--fit            c with an offset: refuse a block longer than the block it replaces",
    "--smallest       c: the smallest block the format allows instead of the exact block",
    "--checksum       c with an offset: set the global checksum right (a valid cartridge header",
    "                 is needed, and a block clear of the checksum's bytes 0x14e..0x14f)",
    "--scan IMAGE     list the exact blocks of IMAGE: --scan [-q] [--min-size N] [--max-ratio R]",
    "                 [--all] IMAGE (fewest bytes, default 32; highest stored/uncompressed",
    "                 ratio, default 0.9; --all: every exact block, overlapping or not)",
    "--unpack IMAGE DIR  the blocks that --scan lists, as files in the new folder DIR with a",
    "                 manifest: --unpack [-q | -v] [--min-size N] [--max-ratio R] [--all]",
    "                 IMAGE DIR",
    "--pack DIR IMAGE [OUT]  the image built from IMAGE and the folder, all or nothing:",
    "                 --pack [-q | -v] [--exact] [--patch PATCH] DIR IMAGE [OUT] (--exact:",
    "                 never the smallest block; PATCH: a BPS patch, IPS if its name ends in .ips)",
    "--pointers IMAGE OFFSET",
    "                 list the places in IMAGE that hold OFFSET's banked address: candidates",
    "                 for a manifest's pointers (any two bytes can match by chance)",
    "--pointer-table AT:COUNT:FORM[:STRIDE][:BANK]",
    "                 --unpack: a table of COUNT pointers of FORM (le16, le16_bank, bank_le16)",
    "                 at AT, STRIDE bytes apart (default 2 or 3; BANK: le16's bank at 0x4000):",
    "                 every slot's block becomes an entry; repeatable",
    "--find-tables IMAGE  list the pointer tables of IMAGE: --find-tables [--min-count N]",
    "                 [--min-size N] IMAGE (runs of at least N slots, default 4, that lead to",
    "                 exact blocks of at least --min-size bytes)",
    "--png            d: write the block as a PNG picture of its tiles; c: read the tiles of a",
    "                 PNG picture and compress them; --unpack: each block of whole tiles as a",
    "                 picture too",
    "--bpp B          tiles of B bits a pixel: 2 (16 bytes a tile, the default) or 1 (8 bytes)",
    "--width W        tiles to a row of the picture, default 16 (reading: the picture's width)",
    "--tall           8x16 pairs: each tile with the one after it below it",
    "--palette FILE   the picture's colours: a Game Boy Color palette of 8 bytes (default grey)",
    "--to-png         a file of tiles as a picture: --to-png [tile options] IN OUT.png",
    "--from-png       a picture back to a file of tiles: --from-png [tile options] IN.png OUT",
    "--tbl FILE       text through the table file FILE: d writes the block as text, c reads",
    "                 text; --unpack: blocks that read as text as .txt files; --scan: also",
    "                 the blocks left out that read as text",
    "--to-text        bytes as text: --to-text --tbl FILE IN OUT.txt",
    "--from-text      text back to bytes: --from-text --tbl FILE IN.txt OUT",
    "--               end of the options: later arguments are names even if they begin with -",
};

const option_entry* find_option(const std::string& name) {
    for (const option_entry& option : OPTIONS) {
        if (name == option.name || (option.short_name && name == option.short_name)) {
            return &option;
        }
    }
    return nullptr;
}

// An offset with a minus sign ("-16") is an argument, not an option: it still gets the offset's
// own refusal.
bool is_option(const char* arg) {
    return arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

bool parse_options(int argc, char** argv, run_options& opts, std::vector<char*>& args) {
    args.assign(1, argv[0]);
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || !is_option(argv[i])) {
            args.push_back(argv[i]);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
        const option_entry* option = find_option(arg.substr(0, eq));
        if (!option || (eq != std::string::npos && !option->takes_value)) {
            return false;
        }
        const char* value = nullptr;
        if (option->takes_value) {
            if (eq != std::string::npos) {
                value = argv[i] + eq + 1;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return false;
            }
        }
        if (!option->apply(opts, value)) {
            return false;
        }
        const bool short_form = option->short_name && arg == option->short_name;
        opts.given.push_back({short_form ? option->short_name : option->name, option->group});
    }
    return true;
}

command command_named(int argc, char** argv) {
    command named = command::none;
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        const std::string arg = argv[i];
        if (!is_option(argv[i]) || arg.compare(0, 2, "--") != 0) {
            continue;
        }
        for (const command cmd : {command::scan, command::unpack, command::pack, command::pointers,
                                  command::find_tables, command::to_png, command::from_png,
                                  command::to_text, command::from_text}) {
            if (arg.substr(0, arg.find('=')) == command_name(cmd)) {
                if (named != command::none && named != cmd) {
                    return command::none;
                }
                named = cmd;
            }
        }
    }
    return named;
}

char mode_letter(const char* arg) {
    const char mode = arg[0];
    return mode >= 'a' && mode <= 'z' ? static_cast<char>(mode - 'a' + 'A') : mode;
}

run_form form_of(const std::vector<char*>& args) {
    const size_t argc = args.size();
    if (argc <= 3) {
        return run_form::refused;
    }
    const char mode = mode_letter(args[1]);
    if (mode == 'D') {
        return argc == 5 ? run_form::decompress : run_form::refused;
    }
    if (mode == 'C') {
        return argc == 4   ? run_form::compress_new
               : argc == 5 ? run_form::compress_insert
                           : run_form::refused;
    }
    return run_form::quiet_end;
}

const char* option_outside(const run_options& opts, unsigned allowed) {
    for (const run_options::given_option& option : opts.given) {
        if (option.group != 0 && (option.group & allowed) == 0) {
            return option.name;
        }
    }
    return nullptr;
}

const char* command_name(command cmd) {
    switch (cmd) {
        case command::scan:
            return "--scan";
        case command::unpack:
            return "--unpack";
        case command::pack:
            return "--pack";
        case command::pointers:
            return "--pointers";
        case command::find_tables:
            return "--find-tables";
        case command::to_png:
            return "--to-png";
        case command::from_png:
            return "--from-png";
        case command::to_text:
            return "--to-text";
        case command::from_text:
            return "--from-text";
        case command::none:
            break;
    }
    return "";
}

void print_command_usage(std::ostream& out, command cmd) {
    static const char* const TILE_OPTIONS = "[--bpp B] [--width W] [--tall] [--palette FILE]";
    out << "Usage: vorlane_gbc ";
    switch (cmd) {
        case command::scan:
            out << "--scan [-q] [--min-size N] [--max-ratio R] [--all] [--tbl FILE] IMAGE\n";
            break;
        case command::unpack:
            out << "--unpack [-q | -v] [--min-size N] [--max-ratio R] [--all]\n"
                   "       [--png "
                << TILE_OPTIONS
                << "] [--tbl FILE]\n"
                   "       [--pointer-table AT:COUNT:FORM[:STRIDE][:BANK]]... IMAGE DIR\n";
            break;
        case command::pack:
            out << "--pack [-q | -v] [--exact] [--patch PATCH] DIR IMAGE [OUT]\n"
                   "(OUT, PATCH or both; PATCH is neither IMAGE nor OUT)\n";
            break;
        case command::pointers:
            out << "--pointers [-q] IMAGE OFFSET\n";
            break;
        case command::find_tables:
            out << "--find-tables [--min-count N] [--min-size N] IMAGE\n";
            break;
        case command::to_png:
            out << "--to-png [-q] " << TILE_OPTIONS << " IN OUT.png\n";
            break;
        case command::from_png:
            out << "--from-png [-q] " << TILE_OPTIONS << " IN.png OUT\n";
            break;
        case command::to_text:
            out << "--to-text [-q] --tbl FILE IN OUT.txt\n";
            break;
        case command::from_text:
            out << "--from-text [-q] --tbl FILE IN.txt OUT\n";
            break;
        case command::none:
            out << "-h\n";
            break;
    }
    out.flush();
}

bool options_apply(const run_options& opts, run_form form) {
    if (opts.cmd != command::none || opts.scan_setting || opts.pack_setting ||
        !opts.tables.empty() || opts.min_count_given || (opts.verbose && opts.quiet)) {
        return false;
    }
    if (opts.checksum && form != run_form::compress_insert && form != run_form::refused) {
        return false;
    }
    if (opts.tiles.given && !opts.tiles.png) {
        return false;
    }
    if (form == run_form::refused) {
        return true;  // the grammar refuses the run on its own terms
    }
    const bool compress_form = form == run_form::compress_new || form == run_form::compress_insert;
    if (opts.fit && form != run_form::compress_insert) {
        return false;
    }
    if (opts.smallest && !compress_form) {
        return false;
    }
    if (opts.tiles.png && !compress_form && form != run_form::decompress) {
        return false;
    }
    if (opts.verbose && form == run_form::quiet_end) {
        return false;
    }
    if (opts.tbl && (opts.tiles.png || (!compress_form && form != run_form::decompress))) {
        return false;  // the block is text or tiles, not both
    }
    return true;
}

void print_options_help(std::ostream& out) {
    for (const char* line : OPTIONS_HELP) {
        out << line << '\n';
    }
}

}  // namespace vorlane::cli

// vorlane_gbc: takes one compressed block out of a ROM image (d mode), or makes one and writes it
// to a file of its own or into a ROM image in place (c mode).
//
// This layer owns every file, message and exit status; the codec only sees buffers. Every check
// that can refuse a run comes before the first byte of any file is created, emptied or changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "compress.h"
#include "scan_command.h"

using namespace vorlane;

namespace {

constexpr int EXIT_PARAMETERS = -1;
constexpr int EXIT_FAILED = 1;

const char* const BANNER[] = {
    "VORLANE (GAME BOY COLOR) COMPRESSOR/DECOMPRESSOR",
    "Version: 1.00",
    "Date: 2015.01.15",
    "----------------------------------------",
    "Usage to decompress from input file from offset to output file:",
    "vorlane_gbc.exe d [input_file] [output_file] [offset]",
    "Example of usage:",
    "vorlane_gbc.exe d \"Vorlane (U) [C][!].gbc\" \"output.bin\" 0x178cf4",
    "----------------------------------------",
    "Usage to compress:",
    "1) input file to output",
    "vorlane_gbc.exe c [input_file] [output_file]",
    "Example of usage:",
    "vorlane_gbc.exe c \"uncompressed.bin\" \"compressed.bin\"",
    "2) input file and insert it in romfile to offset",
    "vorlane_gbc.exe c [input_filename] [rom_filename] [offset]",
    "Example of usage:",
    "vorlane_gbc.exe c \"uncompressed.bin\" \"Vorlane (U) [C][!].gbc\" 0x178cf4",
    "----------------------------------------",
};

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

int fail(const char* message, int status) {
    std::cerr << message;
    return status;
}

int digit_value(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// A number as strtol reads it with base 0 (leading white space, an optional plus sign, 0x/0X
// hexadecimal, a leading 0 octal, decimal otherwise; reading stops at the first character that
// does not belong to the number, and no number at all gives 0). Returns where reading stopped, or
// null for a minus sign or a value that does not fit in 32 bits: as an offset it would otherwise
// name some other position in the file.
const char* read_number(const char* text, uint32_t& number) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    if (*p == '-') {
        return nullptr;
    }
    if (*p == '+') {
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    for (int d = digit_value(*p); d >= 0 && d < base; d = digit_value(*++p)) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > std::numeric_limits<uint32_t>::max()) {
            return nullptr;
        }
    }
    number = static_cast<uint32_t>(value);
    return p;
}

bool parse_offset(const char* text, uint32_t& offset) {
    return read_number(text, offset) != nullptr;
}

// Positions the file at offset; false where the platform's file positions cannot reach it.
bool seek_to(std::FILE* f, uint32_t offset) {
    // Where long has 32 bits (Windows), offsets from 2 GiB on do not fit a file position.
    const auto position = static_cast<long>(offset);
    if (position < 0 || static_cast<uint32_t>(position) != offset) {
        return false;
    }
    return std::fseek(f, position, SEEK_SET) == 0;
}

// Creates (or empties) a new output file; null if that fails, or if it names the input file,
// which opening for writing would empty.
file_ptr create_output(const char* input, const char* output) {
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec) && !ec) {
        return nullptr;
    }
    return file_ptr(std::fopen(output, "wb"));
}

// A directory opens for reading on some systems; it is never a ROM image or a data file.
file_ptr open_input(const char* name) {
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        return nullptr;
    }
    return file_ptr(std::fopen(name, "rb"));
}

// Writes the bytes and closes the file; false if any of it failed (a full disk, say).
bool write_and_close(file_ptr file, const uint8_t* data, uint32_t size) {
    const bool written = std::fwrite(data, 1, size, file.get()) == size;
    const bool flushed = std::fflush(file.get()) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    return written && flushed && closed;
}

// What the options ask of a run. Every field's default is a run without options.
struct run_options {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool verbose = false;
    bool fit = false;
    bool smallest = false;
    bool scan = false;
    bool scan_setting = false;  // --min-size, --max-ratio or --all: only with --scan
    scan_options scan_opts;
};

// A number option's value: written as an offset is, but the whole text is the number.
bool parse_count(const char* text, uint32_t& value) {
    const char* end = text[0] >= '0' && text[0] <= '9' ? read_number(text, value) : nullptr;
    return end != nullptr && *end == '\0';
}

bool parse_ratio(const char* text, double& value) {
    if ((*text < '0' || *text > '9') && *text != '.') {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0 && value < 1e9;
}

// An offset with a minus sign ("-16") is an argument, not an option: it still gets the offset's
// own refusal.
bool is_option(const char* arg) {
    return arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// Takes the options out of argv, wherever they stand ("--" ends them), and keeps the other
// arguments in order behind the program name. False for an unknown option or a bad value.
bool parse_options(int argc, char** argv, run_options& opts, std::vector<char*>& args) {
    args.assign(1, argv[0]);
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end || !is_option(argv[i])) {
            args.push_back(argv[i]);
            continue;
        }
        // A value option takes "--name=value" or "--name value".
        const size_t eq = arg.find('=');
        const std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(0, eq) : arg;
        const bool takes_value = name == "--min-size" || name == "--max-ratio";
        if (eq != std::string::npos && (!takes_value || name.size() != eq)) {
            return false;
        }
        const char* value = nullptr;
        if (takes_value) {
            if (eq != std::string::npos) {
                value = argv[i] + eq + 1;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return false;
            }
        }
        if (arg == "--") {
            options_end = true;
        } else if (arg == "-h" || arg == "--help") {
            opts.help = true;
        } else if (arg == "--version") {
            opts.version = true;
        } else if (arg == "-q" || arg == "--quiet") {
            opts.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            opts.verbose = true;
        } else if (arg == "--fit") {
            opts.fit = true;
        } else if (arg == "--smallest") {
            opts.smallest = true;
        } else if (arg == "--scan") {
            opts.scan = true;
        } else if (arg == "--all") {
            opts.scan_opts.all = true;
            opts.scan_setting = true;
        } else if (name == "--min-size") {
            if (!parse_count(value, opts.scan_opts.min_size)) {
                return false;
            }
            opts.scan_setting = true;
        } else if (name == "--max-ratio") {
            if (!parse_ratio(value, opts.scan_opts.max_ratio)) {
                return false;
            }
            opts.scan_setting = true;
        } else {
            return false;
        }
    }
    return true;
}

// The forms of the command line that options can apply to, told apart as a run without options
// tells them apart: by the mode letter and the count of arguments.
enum class run_form { refused, quiet_end, decompress, compress_new, compress_insert };

// Only the first letter of the mode counts, in either case (by the ASCII rule).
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

// Whether every option given applies to the form of the run.
bool options_apply(const run_options& opts, run_form form) {
    if (opts.scan || opts.scan_setting || (opts.verbose && opts.quiet)) {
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
    if (opts.verbose && form == run_form::quiet_end) {
        return false;
    }
    return true;
}

const char* const OPTIONS_HELP[] = {
    "Options:",
    "-h, --help       show this text",
    "--version        show the version",
    "-q, --quiet      print nothing on standard output; errors still go to standard error",
    "-v, --verbose    d: also print where the block ends; c with an offset: where it was written",
    "--fit            c with an offset: refuse a block longer than the block it replaces",
    "--smallest       c: the smallest block: smaller blocks, not the bytes the game's writer makes",
    "--scan IMAGE     list the exact blocks of IMAGE: --scan [--min-size N] [--max-ratio R]",
    "                 [--all] IMAGE (fewest bytes, default 32; highest stored/uncompressed",
    "                 ratio, default 0.9; --all: every exact block, overlapping or not)",
    "--               end of the options: later arguments are names even if they begin with -",
};

void print_banner(std::ostream& out) {
    for (const char* line : BANNER) {
        out << line << std::endl;
    }
}

// Reads the block now at `offset` of the open image, as decompression mode would, without
// moving anything in the file for good: the caller positions it again before writing.
block_extent old_block_at(std::FILE* image, uint32_t offset) {
    std::vector<uint8_t> bytes(2 + DATA_SIZE + 1);
    size_t got = 0;
    if (seek_to(image, offset)) {
        got = std::fread(bytes.data(), 1, bytes.size(), image);
    }
    if (std::ferror(image)) {
        return block_extent{0, 0, 0, 0, false};
    }
    return read_block_extent(bytes.data(), got, 0);
}

int decompression_mode(int argc, char** argv, uint8_t* in_buf, uint8_t* out_buf,
                       const run_options& opts, std::ostream& out) {
    out << "Decompression mode." << std::endl;
    if (argc != 5) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    file_ptr in_file = open_input(argv[2]);
    if (!in_file) {
        return fail("Input file error", EXIT_FAILED);
    }
    uint32_t offset = 0;
    if (!parse_offset(argv[4], offset) || !seek_to(in_file.get(), offset)) {
        return fail("Offset error", EXIT_FAILED);
    }
    // The size header must lie inside the file: a missing size byte is not a size.
    const int h1 = std::fgetc(in_file.get());
    const int h2 = h1 == EOF ? EOF : std::fgetc(in_file.get());
    if (h2 == EOF) {
        return std::ferror(in_file.get()) ? fail("Input file error", EXIT_FAILED)
                                          : fail("Offset error", EXIT_FAILED);
    }
    const uint32_t decomp_size = static_cast<uint32_t>(h2) * 256u + static_cast<uint32_t>(h1);
    // The stream is the control code plus at most one byte per uncompressed byte; where the file
    // ends sooner the rest of in_buf stays zero.
    std::fread(in_buf, 1, decomp_size + 1, in_file.get());
    if (std::ferror(in_file.get())) {
        return fail("Input file error", EXIT_FAILED);
    }
    in_file.reset();

    file_ptr out_file = create_output(argv[2], argv[3]);
    if (!out_file) {
        return fail("Output file error", EXIT_FAILED);
    }
    out << std::hex << "Size of data to be decompressed: " << decomp_size;
    out << std::hex << "\nStarting decompression...";
    uint32_t consumed = 0;
    const uint32_t out_size = decompress_counted(in_buf, out_buf, decomp_size, consumed);
    out << std::hex << "\nEnd of decompression.";
    if (opts.verbose) {
        out << "\nBlock ends at: " << uint64_t{offset} + 2 + consumed;
    }
    if (!write_and_close(std::move(out_file), out_buf, out_size)) {
        return fail("Output file error", EXIT_FAILED);
    }
    return 0;
}

int compression_mode(int argc, char** argv, uint8_t* in_buf, uint8_t* out_buf,
                     const run_options& opts, std::ostream& out) {
    out << "Compression mode.";
    if (argc > 5) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    const bool insert_form = argc == 5;
    file_ptr in_file = open_input(argv[2]);
    if (!in_file) {
        return fail("Input file error", EXIT_FAILED);
    }
    if (std::fseek(in_file.get(), 0, SEEK_END) != 0) {
        return fail("Input file error", EXIT_FAILED);
    }
    const long length = std::ftell(in_file.get());
    if (length < 0) {
        return fail("Input file error", EXIT_FAILED);
    }
    if (static_cast<unsigned long>(length) > MAX_INPUT_SIZE) {
        return fail("Input size error", EXIT_FAILED);
    }
    const auto in_size = static_cast<uint32_t>(length);
    std::rewind(in_file.get());
    // A short read means the file changed or failed under us: compressing the zeros behind it
    // would put a wrong block into the image.
    if (std::fread(in_buf, 1, in_size, in_file.get()) != in_size) {
        return fail("Input file error", EXIT_FAILED);
    }
    in_file.reset();
    if (search_code(in_buf, in_size) == NO_CONTROL_CODE) {
        return fail("Control code error", EXIT_FAILED);
    }

    // The block is made and read back before any output is opened; its progress messages are
    // shown afterwards, in their usual place.
    std::ostringstream progress;
    const uint32_t out_size = opts.smallest ? compress_smallest(in_buf, out_buf, in_size, &progress)
                                            : compress(in_buf, out_buf, in_size, &progress);
    if (!block_reads_back(out_buf, out_size, in_buf, in_size)) {
        return fail("Verify error", EXIT_FAILED);
    }

    // The image of the insert form must exist and keeps its contents; a new file is created.
    file_ptr out_file =
        insert_form ? file_ptr(std::fopen(argv[3], "r+b")) : create_output(argv[2], argv[3]);
    if (!out_file) {
        return fail("Output file error", EXIT_FAILED);
    }
    uint32_t offset = 0;
    if (insert_form && !parse_offset(argv[4], offset)) {
        return fail("Offset error", EXIT_FAILED);
    }
    block_extent old_block{};
    if (opts.fit) {
        old_block = old_block_at(out_file.get(), offset);
    }
    if (!seek_to(out_file.get(), offset)) {
        return fail("Offset error", EXIT_FAILED);
    }

    out << std::hex << "\nInput filesize: " << in_size << progress.str();
    if (opts.fit) {
        if (old_block.whole) {
            out << "\nSize of the block replaced: " << old_block.stored_length;
        }
        if (!old_block.whole || out_size > old_block.stored_length) {
            return fail("Fit error", EXIT_FAILED);
        }
    }
    if (!write_and_close(std::move(out_file), out_buf, out_size)) {
        return fail("Output file error", EXIT_FAILED);
    }
    if (opts.verbose && insert_form) {
        out << "\nWritten from: " << offset << " to: " << uint64_t{offset} + out_size;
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
        for (const char* line : OPTIONS_HELP) {
            std::cout << line << '\n';
        }
        std::cout.flush();
        return 0;
    }
    if (parsed && opts.version) {
        std::cout << "vorlane_gbc " << VORLANE_GBC_VERSION << std::endl;
        return 0;
    }
    // A scan takes one image and the scan settings only; it prints its list, no banner.
    if (parsed && opts.scan && args.size() == 2 && !opts.quiet && !opts.verbose && !opts.fit &&
        !opts.smallest) {
        return scan_command(args[1], opts.scan_opts, std::cout, std::cerr);
    }
    const run_form form = form_of(args);
    if (!parsed || !options_apply(opts, form)) {
        print_banner(out);
        return fail("Parameters error", EXIT_PARAMETERS);
    }

    std::vector<uint8_t> in_buf(DATA_SIZE, 0);
    std::vector<uint8_t> out_buf(DATA_SIZE, 0);
    print_banner(out);
    const auto count = static_cast<int>(args.size());
    if (count <= 3) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    const char mode = mode_letter(args[1]);
    if (mode == 'C') {
        return compression_mode(count, args.data(), in_buf.data(), out_buf.data(), opts, out);
    }
    if (mode == 'D') {
        return decompression_mode(count, args.data(), in_buf.data(), out_buf.data(), opts, out);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The codec's working memory comes from the heap; without it the run stops before any write.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("Out of memory", EXIT_FAILED);
    }
}

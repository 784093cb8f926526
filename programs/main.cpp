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
#include <string>
#include <system_error>
#include <vector>

#include "compress.h"
#include "scan_command.h"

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

// An offset text as strtol reads it with base 0 (leading white space, an optional plus sign,
// 0x/0X hexadecimal, a leading 0 octal, decimal otherwise; reading stops at the first character
// that does not belong to the number, and no number at all gives 0). A minus sign, or a value that
// does not fit in 32 bits, is refused: it would otherwise name some other position in the file.
bool parse_offset(const char* text, uint32_t& offset) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    if (*p == '-') {
        return false;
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
            return false;
        }
    }
    offset = static_cast<uint32_t>(value);
    return true;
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

int decompression_mode(int argc, char** argv, uint8_t* in_buf, uint8_t* out_buf) {
    std::cout << "Decompression mode." << std::endl;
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
    std::cout << std::hex << "Size of data to be decompressed: " << decomp_size;
    const uint32_t out_size = decompress(in_buf, out_buf, decomp_size, &std::cout);
    if (!write_and_close(std::move(out_file), out_buf, out_size)) {
        return fail("Output file error", EXIT_FAILED);
    }
    return 0;
}

int compression_mode(int argc, char** argv, uint8_t* in_buf, uint8_t* out_buf) {
    std::cout << "Compression mode.";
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
    if (!seek_to(out_file.get(), offset)) {
        return fail("Offset error", EXIT_FAILED);
    }

    std::cout << std::hex << "\nInput filesize: " << in_size;
    const uint32_t out_size = compress(in_buf, out_buf, in_size, &std::cout);
    if (!write_and_close(std::move(out_file), out_buf, out_size)) {
        return fail("Output file error", EXIT_FAILED);
    }
    return 0;
}

int run(int argc, char** argv) {
    std::vector<uint8_t> in_buf(DATA_SIZE, 0);
    std::vector<uint8_t> out_buf(DATA_SIZE, 0);
    for (const char* line : BANNER) {
        std::cout << line << std::endl;
    }
    if (argc <= 3) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    char mode = argv[1][0];
    if (mode >= 'a' && mode <= 'z') {
        mode = static_cast<char>(mode - 'a' + 'A');
    }
    if (mode == 'C') {
        return compression_mode(argc, argv, in_buf.data(), out_buf.data());
    }
    if (mode == 'D') {
        return decompression_mode(argc, argv, in_buf.data(), out_buf.data());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--scan") {
        scan_options options;
        for (int i = 2; i + 1 < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--all") {
                options.all = true;
            } else if (arg == "--min-size" && i + 2 < argc) {
                options.min_size = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
            } else if (arg == "--max-ratio" && i + 2 < argc) {
                options.max_ratio = std::strtod(argv[++i], nullptr);
            }
        }
        return scan_command(argv[argc - 1], options, std::cout, std::cerr);
    }
    return run(argc, argv);
}

#include "console.h"

#include <iostream>

namespace vorlane::cli {

namespace {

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

}  // namespace

void print_banner(std::ostream& out) {
    for (const char* line : BANNER) {
        out << line << std::endl;
    }
}

int fail(const char* message, int status) {
    std::cerr << message;
    return status;
}

int fail(const std::string& detail, const char* message, int status) {
    std::cerr << detail << '\n' << message;
    return status;
}

}  // namespace vorlane::cli

// The --scan run of the command line: reads an image file whole and lists its exact blocks.
#include "scan_command.h"

#include <cstdio>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"

namespace vorlane::cli {

namespace {

// Offsets, lengths and codes in hexadecimal with 0x, right-aligned in fixed columns.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

void print_line(std::ostream& out, const std::string& offset, const std::string& stored,
                const std::string& end, const std::string& size, const std::string& code,
                const std::string& ratio) {
    char line[128];
    std::snprintf(line, sizeof line, "%10s %8s %10s %8s %4s %6s\n", offset.c_str(), stored.c_str(),
                  end.c_str(), size.c_str(), code.c_str(), ratio.c_str());
    out << line;
}

}  // namespace

int scan_command(const char* path, const scan_options& options, std::ostream& out,
                 std::ostream& err) {
    std::vector<uint8_t> image;
    bool read = false;
    try {
        read = read_whole_file(path, image);
    } catch (const std::bad_alloc&) {
        read = false;
    }
    if (!read) {
        err << "Input file error";
        return 1;
    }
    const scan_result result = scan_image(image.data(), image.size(), options);

    print_line(out, "offset", "stored", "end", "size", "code", "ratio");
    for (const found_block& b : result.blocks) {
        char ratio[32] = "inf";  // a block of size 0 (with --min-size 0) has no ratio
        if (b.size > 0) {
            std::snprintf(ratio, sizeof ratio, "%.3f",
                          static_cast<double>(b.stored_length) / b.size);
        }
        print_line(out, hex(b.offset), hex(b.stored_length), hex(b.offset + b.stored_length),
                   hex(b.size), hex(b.code), ratio);
    }
    out.flush();
    err << "# scanned " << std::dec << result.offsets_examined << " offsets, "
        << result.exact_blocks << " exact blocks, " << result.blocks.size() << " listed\n";
    return 0;
}

}  // namespace vorlane::cli

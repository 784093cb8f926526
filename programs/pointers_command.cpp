// The --pointers run of the command line: reads an image file whole and lists every place that
// holds the banked address of an offset, as the pointer entries a manifest would give them.
#include "pointers_command.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "hex_string.h"
#include "number.h"
#include "relocate.h"

namespace vorlane::cli {

namespace {

void print_line(std::ostream& out, const std::string& at, const std::string& form) {
    char line[64];
    std::snprintf(line, sizeof line, "%10s %s\n", at.c_str(), form.c_str());
    out << line;
}

}  // namespace

int pointers_command(const char* path, const char* offset_text, bool quiet, std::ostream& out,
                     std::ostream& err) {
    uint32_t offset = 0;
    if (!parse_offset(offset_text, offset)) {
        err << "Offset error";
        return 1;
    }
    std::vector<uint8_t> image;
    // Read as every command reads an image: regular files only, up to the largest image.
    if (const char* refusal = refusal_of(read_image(path, image))) {
        err << refusal;
        return 1;
    }
    if (offset >= image.size()) {
        err << "Offset error";
        return 1;
    }
    const std::vector<pointer_candidate> found =
        find_pointer_candidates(image.data(), image.size(), offset);

    // One line per site as a manifest names it: a place with a bank byte on both sides is a
    // candidate of both forms, one with none only of le16 (its bank, if any, kept elsewhere).
    print_line(out, "at", "form");
    for (const pointer_candidate& c : found) {
        if (c.bank_before) {
            print_line(out, hex_string(c.at - 1), "bank_le16");
        }
        if (c.bank_after) {
            print_line(out, hex_string(c.at), "le16_bank");
        }
        if (!c.bank_before && !c.bank_after) {
            print_line(out, hex_string(c.at), "le16");
        }
    }
    out.flush();
    if (quiet) {
        return 0;
    }
    err << "# " << hex_string(offset) << " is address " << hex_string(banked_address(offset))
        << " in bank " << hex_string(bank_of(offset)) << ": " << std::dec << found.size()
        << " places hold the address (candidates; any two bytes can match by chance)";
    if (bank_of(offset) > LAST_BYTE_BANK) {
        err << "; no bank byte can name bank " << hex_string(bank_of(offset));
    }
    err << "\n";
    return 0;
}

}  // namespace vorlane::cli

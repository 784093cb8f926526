// The --pointers run of the command line: reads an image file whole and lists every place that
// holds the banked address of an offset, as the pointer entries a manifest would give them.
#include "pointers_command.h"

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "find_tables_command.h"
#include "hex_string.h"
#include "number.h"
#include "pointer_tables.h"
#include "relocate.h"
#include "table_argument.h"

namespace vorlane::cli {

namespace {

void print_line(std::ostream& out, const std::string& at, const std::string& form,
                const std::string& mark = "") {
    char line[64];
    std::snprintf(line, sizeof line, "%10s %s", at.c_str(), form.c_str());
    out << line;
    if (!mark.empty()) {
        std::snprintf(line, sizeof line, "%*s", static_cast<int>(10 - form.size()), "");
        out << line << mark;
    }
    out << '\n';
}

// A slot of a found table: its table's argument and its index.
struct slot_of {
    std::string table;
    size_t index;
    pointer_site::form kind;
};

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

    // The tables of the image rank the candidates: a slot of one is the game's own pointer, and a
    // bank_le16 candidate made of one slot's bank byte and the next slot's address is none.
    std::map<size_t, slot_of> slot_starts, slot_ends;
    for (const found_table& f : find_tables(image.data(), image.size(), table_search_options{})) {
        const std::string name = table_argument(f.table);
        for (size_t k = 0; k < f.table.count; ++k) {
            const pointer_site s = table_slot(f.table, k);
            slot_starts[s.at] = {name, k, s.kind};
            slot_ends[s.at + site_length(s.kind) - 1] = {name, k, s.kind};
        }
    }
    struct line {
        size_t at;
        const char* form;
        std::string mark;
    };
    std::vector<line> in_tables, others;
    const auto add = [&](size_t at, pointer_site::form kind) {
        const auto start = slot_starts.find(at);
        if (start != slot_starts.end() && start->second.kind == kind) {
            in_tables.push_back(
                {at, form_name(kind),
                 "slot " + std::to_string(start->second.index) + " of " + start->second.table});
            return;
        }
        const auto end = slot_ends.find(at);
        if (kind == pointer_site::form::bank_le16 && end != slot_ends.end()) {
            others.push_back({at, form_name(kind),
                              "bank byte is the last byte of slot " +
                                  std::to_string(end->second.index) + " of " + end->second.table});
            return;
        }
        others.push_back({at, form_name(kind), ""});
    };
    // One line per site as a manifest names it: a place with a bank byte on both sides is a
    // candidate of both forms, one with none only of le16 (its bank, if any, kept elsewhere).
    for (const pointer_candidate& c : found) {
        if (c.bank_before) {
            add(c.at - 1, pointer_site::form::bank_le16);
        }
        if (c.bank_after) {
            add(c.at, pointer_site::form::le16_bank);
        }
        if (!c.bank_before && !c.bank_after) {
            add(c.at, pointer_site::form::le16);
        }
    }
    print_line(out, "at", "form");
    for (const std::vector<line>* group : {&in_tables, &others}) {
        for (const line& l : *group) {
            print_line(out, hex_string(l.at), l.form, l.mark);
        }
    }
    out.flush();
    if (quiet) {
        return 0;
    }
    err << "# " << hex_string(offset) << " is address " << hex_string(banked_address(offset))
        << " in bank " << hex_string(bank_of(offset)) << ": " << std::dec << found.size()
        << " places hold the address (candidates; any two bytes can match by chance)";
    if (!in_tables.empty()) {
        err << "; " << in_tables.size() << " of them slots of tables found, listed first";
    }
    if (bank_of(offset) > LAST_BYTE_BANK) {
        err << "; no bank byte can name bank " << hex_string(bank_of(offset));
    }
    err << "\n";
    return 0;
}

}  // namespace vorlane::cli

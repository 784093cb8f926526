#include "table_argument.h"

#include <cstdint>
#include <vector>

#include "hex_string.h"
#include "number.h"
#include "relocate.h"

namespace vorlane::cli {

bool parse_table_argument(const char* text, pointer_table& table) {
    std::vector<std::string> fields(1);
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ':') {
            fields.emplace_back();
        } else {
            fields.back() += *p;
        }
    }
    if (fields.size() < 3 || fields.size() > 5) {
        return false;
    }
    uint32_t at = 0, count = 0, number = 0;
    if (!parse_count(fields[0].c_str(), at) || !parse_count(fields[1].c_str(), count) ||
        count == 0 || !form_from_name(fields[2], table.kind)) {
        return false;
    }
    table.at = at;
    table.count = count;
    table.stride = site_length(table.kind);
    table.bank.reset();
    if (fields.size() >= 4 && !fields[3].empty()) {
        if (!parse_count(fields[3].c_str(), number) || number < table.stride) {
            return false;
        }
        table.stride = number;
    }
    if (fields.size() == 5) {
        if (table.kind != pointer_site::form::le16 || !parse_count(fields[4].c_str(), number) ||
            number == 0) {
            return false;
        }
        table.bank = number;
    }
    return true;
}

std::string table_argument(const pointer_table& table) {
    std::string text =
        hex_string(table.at) + ":" + std::to_string(table.count) + ":" + form_name(table.kind);
    if (table.stride != site_length(table.kind) || table.bank) {
        text += ":" + std::to_string(table.stride);
    }
    if (table.bank) {
        text += ":" + hex_string(*table.bank);
    }
    return text;
}

}  // namespace vorlane::cli

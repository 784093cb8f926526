// Any input read as a table file: refused with a line inside the file, or read; a table read
// dumps the input's own bytes as text that inserts back as those bytes.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "text_table.h"

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    text_table table;
    if (const auto problem = parse_text_table(file, table)) {
        const size_t lines = 1 + static_cast<size_t>(std::count(file.begin(), file.end(), '\n'));
        if (problem->line == 0 || problem->line > lines || problem->reason.empty()) {
            std::abort();
        }
        return 0;
    }
    const dumped_text dumped = dump_text(table, data, size);
    std::vector<uint8_t> back;
    if (insert_text(table, dumped.text, back) || back != std::vector<uint8_t>(data, data + size) ||
        dumped.text_bytes > size) {
        std::abort();
    }
    return 0;
}

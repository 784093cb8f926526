// Any text inserted through a table: the table is the input up to its first NUL (a fixed one if
// that is refused), the text the rest. A text refused names a place inside it; one accepted gives
// bytes whose dump inserts back as the same bytes.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "text_table.h"

using namespace vorlane;

namespace {

const char FALLBACK[] =
    "80=a\n81=b\n82=ab\n83=<\n84=$\n1502= the \nA0=あ\nA1=い\nB0=あい\n*FE\n/FF=[END]\n/00\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = std::min(input.find('\0'), input.size());
    text_table table;
    if (parse_text_table(input.substr(0, nul), table)) {
        parse_text_table(FALLBACK, table);
    }
    const std::string_view text = input.substr(std::min(nul + 1, input.size()));
    std::vector<uint8_t> bytes = {0x42};
    if (const auto problem = insert_text(table, text, bytes)) {
        const size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        if (problem->line == 0 || problem->line > lines || problem->column == 0 ||
            problem->column > text.size() || bytes != std::vector<uint8_t>{0x42}) {
            std::abort();
        }
        return 0;
    }
    bytes.erase(bytes.begin());
    const dumped_text dumped = dump_text(table, bytes.data(), bytes.size());
    std::vector<uint8_t> back;
    if (insert_text(table, dumped.text, back) || back != bytes) {
        std::abort();
    }
    return 0;
}

// --to-text and --from-text: bytes as text through a table file, and text back to bytes. No
// banner: one line on standard output says what was converted.
#include "text_command.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "console.h"
#include "decompress.h"
#include "files.h"
#include "format.h"
#include "threads.h"

namespace vorlane::cli {

bool read_text_file(const char* path, std::string& contents, std::string& reason) {
    std::vector<uint8_t> bytes;
    switch (read_input(path, input_kind::text, bytes)) {
        case input_read::ok:
            contents.assign(bytes.begin(), bytes.end());
            return true;
        case input_read::size_error:
            reason = std::string(path) + " holds more than " + std::to_string(MAX_TEXT_FILE_SIZE) +
                     " bytes";
            return false;
        case input_read::file_error:
            break;
    }
    reason = std::string(path) + " is missing, not a file, or cannot be read";
    return false;
}

bool read_table_file(const char* path, text_table& table, std::string& reason) {
    std::string file;
    if (!read_text_file(path, file, reason)) {
        return false;
    }
    if (const auto problem = parse_text_table(file, table)) {
        reason = std::string(path) + ":" + std::to_string(problem->line) + ": " + problem->reason;
        return false;
    }
    return true;
}

bool load_table(const char* path, text_table& table) {
    std::string reason;
    if (!read_table_file(path, table, reason)) {
        fail(reason, "Table error", EXIT_FAILED);
        return false;
    }
    return true;
}

bool insert_text_file(const char* path, const text_table& table, std::vector<uint8_t>& bytes,
                      std::string& reason, bool& text_refused) {
    text_refused = false;
    std::string text;
    if (!read_text_file(path, text, reason)) {
        return false;
    }
    if (const auto problem = insert_text(table, text, bytes)) {
        text_refused = true;
        reason = std::string(path) + ":" + std::to_string(problem->line) + ":" +
                 std::to_string(problem->column) + ": " + problem->reason;
        return false;
    }
    return true;
}

bool load_text(const char* path, const text_table& table, std::vector<uint8_t>& bytes) {
    std::string reason;
    bool text_refused = false;
    if (!insert_text_file(path, table, bytes, reason, text_refused)) {
        if (text_refused) {
            fail(reason, "Text error", EXIT_FAILED);
        } else {
            fail("Input file error", EXIT_FAILED);
        }
        return false;
    }
    return true;
}

std::vector<std::optional<std::string>> block_texts(const text_table& table,
                                                    const std::vector<uint8_t>& image,
                                                    const std::vector<found_block>& blocks) {
    std::vector<std::optional<std::string>> texts(blocks.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    const auto work = [&]() {
        std::vector<uint8_t> stream(DATA_SIZE), data(DATA_SIZE);
        for (size_t i = next++; i < blocks.size() && !stop; i = next++) {
            const block_extent extent = decode_block_at(
                image.data(), image.size(), blocks[i].offset, stream.data(), data.data());
            const size_t size = extent.produced;  // what the block's .bin would hold
            if (!may_read_as_text(table, data.data(), size)) {
                continue;
            }
            dumped_text dumped = dump_text(table, data.data(), size);
            std::vector<uint8_t> back;
            if (reads_as_text(dumped, size) && !insert_text(table, dumped.text, back) &&
                back.size() == size && std::equal(back.begin(), back.end(), data.begin())) {
                texts[i] = std::move(dumped.text);
            }
        }
    };
    on_threads(thread_count(0, blocks.size()), work, [&]() { stop = true; });
    return texts;
}

std::string table_copy_name(const char* table_path) {
    const std::string name = std::filesystem::path(table_path).filename().string();
    const size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
    std::string stem = name.substr(0, dot);
    bool plain = dot > 0 && name.compare(dot, 4, ".tbl") == 0;
    for (char& c : stem) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '_' || c == '-');
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const bool device =
        stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
        (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9');
    return "tables/" + (plain && !device ? name : std::string("game.tbl"));
}

text_entry_read read_text_entry(const std::filesystem::path& folder, const manifest_entry& entry,
                                table_cache& tables, std::vector<uint8_t>& data,
                                std::string& reason) {
    std::filesystem::path table_path;
    std::filesystem::path text_path;
    if (!resolve_in_folder(folder, *entry.tbl, table_path, reason) ||
        !resolve_in_folder(folder, entry.file, text_path, reason)) {
        return text_entry_read::unusable;
    }
    auto found = tables.find(table_path.string());
    if (found == tables.end()) {
        text_table table;
        std::string file;
        if (!read_text_file(table_path.string().c_str(), file, reason)) {
            reason = "\"" + *entry.tbl + "\" is missing, not a file, or holds more than " +
                     std::to_string(MAX_TEXT_FILE_SIZE) + " bytes";
            return text_entry_read::unusable;
        }
        if (const auto problem = parse_text_table(file, table)) {
            reason =
                "\"" + *entry.tbl + "\":" + std::to_string(problem->line) + ": " + problem->reason;
            return text_entry_read::table_refused;
        }
        found = tables.emplace(table_path.string(), std::move(table)).first;
    }
    std::string text;
    if (!read_text_file(text_path.string().c_str(), text, reason)) {
        reason = "\"" + entry.file + "\" is missing, not a file, or holds more than " +
                 std::to_string(MAX_TEXT_FILE_SIZE) + " bytes";
        return text_entry_read::unusable;
    }
    if (const auto problem = insert_text(found->second, text, data)) {
        reason = "\"" + entry.file + "\":" + std::to_string(problem->line) + ":" +
                 std::to_string(problem->column) + ": " + problem->reason;
        return text_entry_read::text_refused;
    }
    if (data.size() > MAX_INPUT_SIZE) {
        reason = "\"" + entry.file + "\" gives " + std::to_string(data.size()) +
                 " bytes through its table, more than " + std::to_string(MAX_INPUT_SIZE);
        return text_entry_read::unusable;
    }
    return text_entry_read::ok;
}

int to_text_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out) {
    text_table table;
    if (!load_table(opts.tbl, table)) {
        return EXIT_FAILED;
    }
    std::vector<uint8_t> bytes;
    if (const char* refusal = refusal_of(read_image(args[1], bytes))) {
        return fail(refusal, EXIT_FAILED);
    }
    const dumped_text dumped = dump_text(table, bytes.data(), bytes.size());
    // The table is an input too: writing over it would lose it.
    file_ptr file = same_file(opts.tbl, args[2]) ? nullptr : create_output(args[1], args[2]);
    if (!file ||
        !write_and_close(std::move(file), reinterpret_cast<const uint8_t*>(dumped.text.data()),
                         dumped.text.size())) {
        return fail("Output file error", EXIT_FAILED);
    }
    out << bytes.size() << " bytes, " << dumped.text_bytes << " of them as text" << std::endl;
    return 0;
}

int from_text_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out) {
    text_table table;
    if (!load_table(opts.tbl, table)) {
        return EXIT_FAILED;
    }
    std::vector<uint8_t> bytes;
    if (!load_text(args[1], table, bytes)) {
        return EXIT_FAILED;
    }
    file_ptr file = same_file(opts.tbl, args[2]) ? nullptr : create_output(args[1], args[2]);
    if (!file || !write_and_close(std::move(file), bytes.data(), bytes.size())) {
        return fail("Output file error", EXIT_FAILED);
    }
    out << bytes.size() << " bytes" << std::endl;
    return 0;
}

}  // namespace vorlane::cli

// --to-text and --from-text: bytes as text through a table file, and text back to bytes. No
// banner: one line on standard output says what was converted.
#include "text_command.h"

#include <filesystem>
#include <ostream>
#include <system_error>

#include "console.h"
#include "files.h"

namespace vorlane::cli {

bool read_text_file(const char* path, std::string& contents, std::string& reason) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
        reason = std::string(path) + " is missing or not a file";
        return false;
    }
    if (std::filesystem::file_size(path, ec) > MAX_TEXT_FILE_SIZE || ec) {
        reason =
            std::string(path) + " holds more than " + std::to_string(MAX_TEXT_FILE_SIZE) + " bytes";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes) || bytes.size() > MAX_TEXT_FILE_SIZE) {
        reason = std::string(path) + " cannot be read";
        return false;
    }
    contents.assign(bytes.begin(), bytes.end());
    return true;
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

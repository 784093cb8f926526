// Text through a table file on the command line: the converters --to-text and --from-text, and
// what d and c mode, --unpack, --pack and --scan share with them when --tbl is given.
#ifndef VORLANE_PROGRAMS_TEXT_COMMAND_H
#define VORLANE_PROGRAMS_TEXT_COMMAND_H

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "manifest.h"
#include "options.h"
#include "scan.h"
#include "text_table.h"

namespace vorlane::cli {

// --to-text: args are program, IN, OUT.txt. --from-text: program, IN.txt, OUT.
int to_text_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out);
int from_text_command(const std::vector<char*>& args, const run_options& opts, std::ostream& out);

// Reads a table or text file whole: a regular file of at most MAX_TEXT_FILE_SIZE bytes (files.h).
// False, with the reason, otherwise.
bool read_text_file(const char* path, std::string& contents, std::string& reason);

// The table file at `path`; false with the line "PATH:LINE: reason" in `reason` when it cannot be
// read or is refused.
bool read_table_file(const char* path, text_table& table, std::string& reason);

// As above, the refusal printed ("Table error", status EXIT_FAILED).
bool load_table(const char* path, text_table& table);

// The text file's bytes through the table, into `bytes`; false with "PATH:LINE:COLUMN: reason"
// in `reason` when the text cannot be read or inserted.
bool insert_text_file(const char* path, const text_table& table, std::vector<uint8_t>& bytes,
                      std::string& reason, bool& text_refused);

// As above, the refusal printed ("Text error" or "Input file error", status EXIT_FAILED).
bool load_text(const char* path, const text_table& table, std::vector<uint8_t>& bytes);

// --unpack --tbl: the text of each block of the image (whole inside it) whose bytes read as text
// under the table (a dump of which nine in ten bytes are entry text, text_table.h) and insert back
// as the bytes (always; checked all the same, since the folder must build the image unedited);
// none for the others. Made on every hardware thread.
std::vector<std::optional<std::string>> block_texts(const text_table& table,
                                                    const std::vector<uint8_t>& image,
                                                    const std::vector<found_block>& blocks);

// The name --unpack gives the copy of a table in the folder: "tables/" and the table file's own
// name where that is a plain one (letters, digits, '_' and '-', then .tbl; no device name of
// Windows), "tables/game.tbl" otherwise.
std::string table_copy_name(const char* table_path);

// --pack: the tables that text entries name, each read once.
using table_cache = std::map<std::string, text_table>;

// What reading an entry's text gave.
enum class text_entry_read { ok, table_refused, text_refused, unusable };

// The bytes of an entry with "tbl": its text through its table, both files found inside the
// folder. Otherwise the reason: the table's "FILE":LINE or the text's "FILE":LINE:COLUMN first.
text_entry_read read_text_entry(const std::filesystem::path& folder, const manifest_entry& entry,
                                table_cache& tables, std::vector<uint8_t>& data,
                                std::string& reason);

}  // namespace vorlane::cli

#endif

// Text through table files: a table (`.tbl`) says which bytes of the game's text mean which
// characters, words, line breaks and end marks; a dump writes bytes as that text, an insert turns
// the text back into the bytes.
//
// The table file is UTF-8 text, one item a line (LF or CRLF), a BOM allowed at its start:
//   HEX=text         an entry: 1 to 4 bytes, most significant first (`80=A`, `1502= that `)
//   *HEX             a line break: dumped as a line break
//   /HEX, /HEX=label an end token: dumped as its label (`<end>` without one), then a line break
//                    that is layout only
//   # ...            a comment; blank lines are ignored
// A text is taken as it stands after the first '=', spaces included. Several entries may share a
// text; none may repeat a HEX.
//
// The escape rules, the one place they are defined:
//   - `<$XX>` (two hex digits, either case) is the raw byte XX. It is read before any entry, so a
//     dump never writes an entry's text where it would read as one: that entry is written as raw
//     escapes instead. There is no other escape: every other `<` is an ordinary character.
//   - Insertion takes, at each position, the longest entry text that matches there (of equal
//     texts the entry listed first); a line break is the first `*HEX` entry.
//   - One line break right after an end token's label is layout, and dropped; so is one line
//     break at the very end of the text. LF and CRLF are the same line break, and a BOM at the
//     start of the text is ignored.
//   - The dump writes raw escapes for exactly the pieces that insertion would otherwise read as
//     other bytes (two codes with one text, a word that is also two letters, a text that a
//     following text extends): insert(dump(bytes)) == bytes for every table and every byte
//     string. Its text ends in a line break, and never in one that is content (a last line-break
//     byte is written as its raw escape), so that an editor that adds or drops the final line
//     break, turns LF into CRLF or adds a BOM changes no byte.
//
// Pure: functions over caller-owned memory, no files, nothing kept between calls.
#ifndef VORLANE_TEXT_TABLE_H
#define VORLANE_TEXT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// The longest code of one entry, in bytes.
constexpr unsigned MAX_TABLE_CODE_BYTES = 4;

// A block reads as text when at least this share of its bytes (nine in ten) is written by a dump
// as entry text rather than raw escapes, and it has at least one byte.
constexpr unsigned TEXT_SHARE_NUMERATOR = 9;
constexpr unsigned TEXT_SHARE_DENOMINATOR = 10;

enum class table_entry_kind : uint8_t { normal, line_break, end };

struct table_entry {
    uint32_t code;   // the bytes, most significant first
    uint8_t length;  // 1 to MAX_TABLE_CODE_BYTES
    table_entry_kind kind;
    std::string text;  // normal: its text; line break: "\n"; end token: its label
    size_t line;       // where the table lists it, counted from 1
};

// Why a table was refused: the line (counted from 1) and the reason.
struct table_problem {
    size_t line = 0;
    std::string reason;
};

// Why a text was refused: line and column (both from 1; the column counts characters) and the
// reason, which names the character.
struct text_problem {
    size_t line = 0;
    size_t column = 0;
    std::string reason;
};

// A table read from its file, with what both directions look things up in.
class text_table {
  public:
    const std::vector<table_entry>& entries() const { return entries_; }

  private:
    friend std::optional<table_problem> parse_text_table(std::string_view file, text_table& table);
    friend struct table_access;

    std::vector<table_entry> entries_;
    // Bytes to entries: single bytes and pairs directly, longer codes in a sorted list.
    std::vector<int32_t> single_;                       // 256
    std::vector<int32_t> pair_;                         // 65536, or empty when no entry has 2 bytes
    std::vector<std::pair<uint64_t, int32_t>> longer_;  // (length << 32 | code), sorted
    std::vector<uint8_t> longest_from_;  // 256: the longest code with this first byte
    // Texts to entries: a trie over the texts' UTF-8 bytes. Node 0 is the root, whose children
    // are a full array; every other node's children are a run of the edge arrays.
    std::vector<int32_t> root_child_;  // 256
    std::vector<int32_t> node_entry_;  // the first-listed entry whose text ends here, or -1
    std::vector<uint32_t> node_first_edge_;
    std::vector<uint16_t> node_edge_count_;
    std::vector<uint8_t> edge_byte_;
    std::vector<int32_t> edge_child_;
    // Nodes of many children (such as the first letters of a dictionary's words) have them in a
    // full array too: node_dense_ is its start in dense_child_, or -1.
    std::vector<int32_t> node_dense_;
    std::vector<int32_t> dense_child_;
    int32_t line_break_ = -1;  // the first `*HEX` entry
    // Entries whose text reads back as themselves whatever follows it: the first listed of their
    // text, no other text begins with it, and it cannot begin a raw escape.
    std::vector<uint8_t> reads_alone_;
};

// Reads a table file. On a refusal (a line that is none of the forms above, an odd number of hex
// digits, more than 4 bytes, a repeated HEX, an empty text, a text that is not UTF-8 or holds a
// carriage return) returns the line and reason, and `table` is left as it was.
std::optional<table_problem> parse_text_table(std::string_view file, text_table& table);

struct dumped_text {
    std::string text;
    size_t text_bytes = 0;  // bytes written as entry text, not as raw escapes
};

// The bytes as text, exact both ways (see above).
dumped_text dump_text(const text_table& table, const uint8_t* bytes, size_t size);

// Whether a dump writes at least nine in ten of the bytes as entry text (and there are bytes).
bool reads_as_text(const dumped_text& dumped, size_t size);

// False where the bytes cannot read as text: fewer than nine in ten of them are covered by codes
// of the longest-code reading at all (a dump writes no more as text). Far cheaper than a dump:
// it rules out tiles and other data before any text is made.
bool may_read_as_text(const text_table& table, const uint8_t* bytes, size_t size);

// The text's bytes, appended to `out`. On a refusal (a character that no entry covers, bytes that
// are not UTF-8) returns where and why, and `out` is left as it was.
std::optional<text_problem> insert_text(const text_table& table, std::string_view text,
                                        std::vector<uint8_t>& out);

}  // namespace vorlane

#endif

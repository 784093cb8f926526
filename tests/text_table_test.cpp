// Table files, dumps and inserts: the round trip on random tables and bytes, what editors do to a
// text, hand-made tables with words and Japanese, and the refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_case.h"
#include "text_table.h"

namespace {

using vorlane::dump_text;
using vorlane::insert_text;
using vorlane::parse_text_table;
using vorlane::text_table;

text_table table_of(const std::string& file) {
    text_table table;
    const auto problem = parse_text_table(file, table);
    EXPECT_FALSE(problem) << "line " << problem->line << ": " << problem->reason;
    return table;
}

std::vector<uint8_t> insert_or_fail(const text_table& table, const std::string& text) {
    std::vector<uint8_t> bytes;
    const auto problem = insert_text(table, text, bytes);
    EXPECT_FALSE(problem) << problem->line << ":" << problem->column << ": " << problem->reason;
    return bytes;
}

// What editors do to a saved text: each must insert as the text itself does.
std::vector<std::string> edited_versions(const std::string& text) {
    std::string crlf;
    for (const char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    std::vector<std::string> versions = {crlf, "\xEF\xBB\xBF" + text, "\xEF\xBB\xBF" + crlf};
    if (!text.empty() && text.back() == '\n') {
        versions.push_back(text.substr(0, text.size() - 1));
        versions.push_back(crlf.substr(0, crlf.size() - 2));
    } else {
        versions.push_back(text + "\n");
        versions.push_back(crlf + "\r\n");
    }
    return versions;
}

// Random tables whose texts overlap on purpose: few letters, words made of them, texts shared by
// several codes, Japanese, and pieces of raw escapes; codes of 1 to 4 bytes over few first bytes,
// so that long codes and short ones start alike.
std::string random_table(std::mt19937& rng) {
    static const std::vector<std::string> letters = {"a",  "b",  "ab", "<",    "$", "4", "1", ">",
                                                     "<$", "あ", "い", "あい", " ", "=", "#"};
    std::uniform_int_distribution<int> count(0, 24);
    std::uniform_int_distribution<int> pick(0, 99);
    std::string file = pick(rng) < 20 ? "\xEF\xBB\xBF# a table\n" : "# a table\n";
    std::vector<std::string> used;
    const int entries = count(rng);
    for (int i = 0; i < entries; ++i) {
        const int length = 1 + (pick(rng) < 60 ? 0 : pick(rng) % 4);
        std::string hex;
        for (int k = 0; k < length; ++k) {
            static const char* const bytes[] = {"00", "01", "41", "80", "FF", "3C"};
            hex += bytes[pick(rng) % 6];
        }
        if (std::find(used.begin(), used.end(), hex) != used.end()) {
            continue;
        }
        used.push_back(hex);
        const int kind = pick(rng);
        if (kind < 8) {
            file += "*" + hex;
        } else if (kind < 16) {
            file += "/" + hex + (pick(rng) < 50 ? "" : "=" + letters[pick(rng) % letters.size()]);
        } else {
            std::string text;
            const int parts = 1 + pick(rng) % 3;
            for (int k = 0; k < parts; ++k) {
                text += letters[pick(rng) % letters.size()];
            }
            file += hex + "=" + text;
        }
        file += pick(rng) < 30 ? "\r\n" : "\n";
    }
    return file;
}

TEST(TextTable, DumpThenInsertGivesTheBytesOnRandomTables) {
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int round = 0; round < 3000; ++round) {
        const std::string file = random_table(rng);
        const text_table table = table_of(file);
        for (int trial = 0; trial < 8; ++trial) {
            std::vector<uint8_t> bytes(static_cast<size_t>(pick(rng) % 40));
            static const uint8_t values[] = {0x00, 0x01, 0x41, 0x80, 0xFF, 0x3C, 0x0A, 0x24};
            for (uint8_t& b : bytes) {
                b = pick(rng) < 90 ? values[pick(rng) % 8] : static_cast<uint8_t>(rng());
            }
            const vorlane::dumped_text dumped = dump_text(table, bytes.data(), bytes.size());
            ASSERT_EQ(insert_or_fail(table, dumped.text), bytes) << file << "\n" << dumped.text;
            ASSERT_LE(dumped.text_bytes, bytes.size());
            for (const std::string& edited : edited_versions(dumped.text)) {
                ASSERT_EQ(insert_or_fail(table, edited), bytes) << file << "\n" << edited;
            }
        }
    }
}

struct dump_case {
    const char* name;
    const char* table;
    std::vector<uint8_t> bytes;
    const char* text;  // the dump, exactly
};

class Dump : public testing::TestWithParam<dump_case> {};

// What a dump writes: the longest code, raw escapes for exactly the pieces that would read back
// otherwise, labels and layout.
TEST_P(Dump, WritesTheTextAndReadsBack) {
    const dump_case& c = GetParam();
    const text_table table = table_of(c.table);
    const vorlane::dumped_text dumped = dump_text(table, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(dumped.text, c.text);
    EXPECT_EQ(insert_or_fail(table, dumped.text), c.bytes);
}

const char* const WORDS = "80=t\n81=h\n82=e\n83=th\n8420= the\n85=the\n20= \n*FE\n/FF=[END]\n";
const char* const KANA = "# kana\nA0=あ\nA1=い\nA2=う\nB0=あい\n1502=こんにちは\n*FE\n/00\n";

INSTANTIATE_TEST_SUITE_P(
    TextTable, Dump,
    testing::Values(
        dump_case{"longest_code", WORDS, {0x84, 0x20, 0x81}, " theh\n"},
        // 80 81 would read back as the word 83: the first letter is written raw.
        dump_case{"word_that_is_two_letters", WORDS, {0x80, 0x81, 0x82}, "<$80>he\n"},
        dump_case{"word_itself", WORDS, {0x85, 0xFF}, "the[END]\n"},
        // th then e would read back as the word the.
        dump_case{"text_that_the_next_extends", WORDS, {0x83, 0x82, 0xFF}, "<$83>e[END]\n"},
        dump_case{"end_token_then_more",
                  WORDS,
                  {0x85, 0xFF, 0x83, 0xFE, 0x82, 0xFF},
                  "the[END]\nth\ne[END]\n"},
        dump_case{"unknown_bytes", WORDS, {0x00, 0x80, 0x10}, "<$00>t<$10>\n"},
        dump_case{"last_line_break_stays_visible", WORDS, {0x80, 0xFE, 0xFE}, "t\n<$FE>\n"},
        dump_case{"japanese_and_a_dictionary_word",
                  KANA,
                  {0x15, 0x02, 0xFE, 0xA0, 0xA2, 0x00, 0xB0},
                  "こんにちは\nあう<end>\nあい\n"},
        dump_case{"two_letters_that_are_a_word", KANA, {0xA0, 0xA1, 0x00}, "<$A0>い<end>\n"},
        // Two codes with one text: the first listed is the text, the other raw.
        dump_case{"shared_text", "10=a\n11=a\n", {0x11, 0x10, 0x11}, "<$11>a<$11>\n"},
        // A text that would read as a raw escape is written raw itself; other '<' stay.
        dump_case{"text_that_looks_like_an_escape",
                  "01=<\n02=$41>\n03=<b>\n",
                  {0x01, 0x02, 0x03, 0x01},
                  "<$01>$41><b><\n"},
        dump_case{"empty", WORDS, {}, ""}));

struct editor_case {
    const char* name;
    const char* text;
    std::vector<uint8_t> bytes;
};

class Editors : public testing::TestWithParam<editor_case> {};

// Texts as editors and translators leave them: line ends, BOM, final line break, escapes in
// either case.
TEST_P(Editors, NeverChangeTheBytes) {
    const editor_case& c = GetParam();
    EXPECT_EQ(insert_or_fail(table_of(WORDS), c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    TextTable, Editors,
    testing::Values(
        editor_case{"as_dumped", "th\ne[END]\nt\n", {0x83, 0xFE, 0x82, 0xFF, 0x80}},
        editor_case{"crlf", "th\r\ne[END]\r\nt\r\n", {0x83, 0xFE, 0x82, 0xFF, 0x80}},
        editor_case{"bom", "\xEF\xBB\xBFth\ne[END]\nt\n", {0x83, 0xFE, 0x82, 0xFF, 0x80}},
        editor_case{"no_final_line_break", "th\ne[END]\nt", {0x83, 0xFE, 0x82, 0xFF, 0x80}},
        editor_case{"end_token_last_without_its_line_break", "e[END]", {0x82, 0xFF}},
        editor_case{"end_token_last_with_a_blank_line", "e[END]\n\n", {0x82, 0xFF}},
        editor_case{"escape_in_lower_case", "<$fe>t<$0a>", {0xFE, 0x80, 0x0A}},
        editor_case{"longest_text_wins", " the", {0x84, 0x20}},
        editor_case{"only_a_line_break", "\n", {}},
        editor_case{
            "blank_line_between_strings", "t[END]\n\nh[END]\n", {0x80, 0xFF, 0xFE, 0x81, 0xFF}}));

struct table_refusal {
    const char* name;
    const char* table;
    size_t line;
    const char* reason;
};

class TableRefusals : public testing::TestWithParam<table_refusal> {};

TEST_P(TableRefusals, NameTheLineAndTheReason) {
    const table_refusal& c = GetParam();
    text_table table;
    const auto problem = parse_text_table(c.table, table);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->line, c.line);
    EXPECT_EQ(problem->reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    TextTable, TableRefusals,
    testing::Values(
        table_refusal{"not_a_line", "80=a\nhello\n", 2,
                      "not a table line: HEX=text, *HEX, /HEX, /HEX=label, or # for a comment"},
        table_refusal{"no_text_after_hex", "80\n", 1,
                      "not a table line: HEX=text, *HEX, /HEX, /HEX=label, or # for a comment"},
        table_refusal{"space_before_equals", "80 =a\n", 1,
                      "not a table line: HEX=text, *HEX, /HEX, /HEX=label, or # for a comment"},
        table_refusal{"odd_digits", "# c\n\n801=a\n", 3, "an odd number of hex digits in \"801\""},
        table_refusal{"five_bytes", "0102030405=a\n", 1, "\"0102030405\" is more than 4 bytes"},
        table_refusal{"repeated", "80=a\r\n81=b\r\n*80\r\n", 3,
                      "80 is listed twice (first on line 1)"},
        table_refusal{"empty_text",
                      "\xEF\xBB\xBF"
                      "80=\n",
                      1, "the entry 80 has an empty text"},
        table_refusal{"line_break_with_text", "*FE=x\n", 1, "a line break (*HEX) takes no text"},
        table_refusal{"not_utf8", "80=\xC3\n", 1, "the text is not UTF-8"},
        table_refusal{"carriage_return", "80=a\rb\n", 1, "a carriage return in the text"}));

struct text_refusal {
    const char* name;
    const char* text;
    size_t line, column;
    const char* reason;
};

class TextRefusals : public testing::TestWithParam<text_refusal> {};

TEST_P(TextRefusals, NameTheLineColumnAndCharacter) {
    const text_refusal& c = GetParam();
    const text_table table = table_of(KANA);
    std::vector<uint8_t> bytes = {0x42};
    const auto problem = insert_text(table, c.text, bytes);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->line, c.line);
    EXPECT_EQ(problem->column, c.column);
    EXPECT_EQ(problem->reason, c.reason);
    EXPECT_EQ(bytes, std::vector<uint8_t>{0x42});  // left as it was
}

INSTANTIATE_TEST_SUITE_P(
    TextRefusals, TextRefusals,
    testing::Values(text_refusal{"latin_letter", "あい\nうx", 2, 2,
                                 "the character 'x' (U+0078) is in no entry of the table"},
                    text_refusal{"after_a_bom_and_crlf",
                                 "\xEF\xBB\xBF"
                                 "あ\r\nい<end>\r\nあ\tい",
                                 3, 2, "the character U+0009 is in no entry of the table"},
                    text_refusal{
                        "broken_escape", "あ<$4>", 1, 2,
                        "the character '<' (U+003C) is in no entry of the table (a raw byte is "
                        "written <$XX>)"},
                    text_refusal{"not_utf8", "あ\xFF", 1, 2, "the byte 0xFF is not UTF-8"}));

TEST(TextTable, LineBreakWithoutALineBreakEntryIsRefused) {
    const text_table table = table_of("80=a\n");
    std::vector<uint8_t> bytes;
    const auto problem = insert_text(table, "a\na\n", bytes);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->line, 1u);
    EXPECT_EQ(problem->column, 2u);
    EXPECT_EQ(problem->reason, "a line break, and the table has no line break (*HEX)");
}

}  // namespace

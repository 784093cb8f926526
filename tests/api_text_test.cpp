// The C API's text functions: a table's refusal and a text's as values with their places, the
// round trip through the library's memory, and the parameters refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlane_gbc.h"

namespace {

const std::string TABLE = "\xEF\xBB\xBF# kana\r\nA0=あ\r\nA1=い\r\nB0=あい\r\n*FE\r\n/FF=[END]\r\n";

struct table_owner {
    vorlane_gbc_text_table* table = nullptr;
    ~table_owner() { vorlane_gbc_text_table_free(table); }
};

TEST(ApiText, DumpThenInsertGivesTheBytes) {
    table_owner t;
    ASSERT_EQ(vorlane_gbc_text_table_parse(TABLE.data(), TABLE.size(), &t.table, nullptr),
              VORLANE_GBC_OK);
    const std::vector<uint8_t> bytes = {0xA0, 0xA1, 0xFE, 0xB0, 0xFF, 0x12};
    char* text = nullptr;
    size_t text_size = 0;
    size_t text_bytes = 0;
    ASSERT_EQ(
        vorlane_gbc_text_dump(t.table, bytes.data(), bytes.size(), &text, &text_size, &text_bytes),
        VORLANE_GBC_OK);
    EXPECT_EQ(std::string(text, text_size), "<$A0>い\nあい[END]\n<$12>\n");
    EXPECT_EQ(text[text_size], '\0');
    EXPECT_EQ(text_bytes, 4u);
    uint8_t* back = nullptr;
    size_t size = 0;
    ASSERT_EQ(vorlane_gbc_text_insert(t.table, text, text_size, &back, &size, nullptr),
              VORLANE_GBC_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + size), bytes);
    vorlane_gbc_text_free(text);
    vorlane_gbc_text_free(back);
    // Nothing in, nothing out.
    ASSERT_EQ(vorlane_gbc_text_insert(t.table, nullptr, 0, &back, &size, nullptr), VORLANE_GBC_OK);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(ApiText, RefusalsAreValuesWithTheirPlace) {
    vorlane_gbc_text_problem problem{};
    auto* table = reinterpret_cast<vorlane_gbc_text_table*>(&problem);  // to be set to null
    const std::string bad = "A0=a\nA0=b\n";
    EXPECT_EQ(vorlane_gbc_text_table_parse(bad.data(), bad.size(), &table, &problem),
              VORLANE_GBC_TABLE_ERROR);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(problem.line, 2u);
    EXPECT_EQ(problem.column, 0u);
    EXPECT_STREQ(problem.reason, "A0 is listed twice (first on line 1)");
    EXPECT_STREQ(vorlane_gbc_status_name(VORLANE_GBC_TABLE_ERROR), "Table error");

    table_owner t;
    ASSERT_EQ(vorlane_gbc_text_table_parse(TABLE.data(), TABLE.size(), &t.table, nullptr),
              VORLANE_GBC_OK);
    const std::string text = "あい[END]\nいう";
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&problem);
    size_t size = 7;
    EXPECT_EQ(vorlane_gbc_text_insert(t.table, text.data(), text.size(), &bytes, &size, &problem),
              VORLANE_GBC_TEXT_ERROR);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(problem.line, 2u);
    EXPECT_EQ(problem.column, 2u);
    EXPECT_STREQ(problem.reason, "the character 'う' (U+3046) is in no entry of the table");
    EXPECT_STREQ(vorlane_gbc_status_name(VORLANE_GBC_TEXT_ERROR), "Text error");

    char* dumped = nullptr;
    size_t dumped_size = 0;
    EXPECT_EQ(vorlane_gbc_text_table_parse(nullptr, 1, &table, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_text_dump(nullptr, "a", 1, &dumped, &dumped_size, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_text_dump(t.table, nullptr, 1, &dumped, &dumped_size, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
    EXPECT_EQ(vorlane_gbc_text_insert(t.table, "a", 1, nullptr, &size, nullptr),
              VORLANE_GBC_PARAMETERS_ERROR);
}

}  // namespace

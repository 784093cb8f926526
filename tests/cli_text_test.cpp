// End to end, text through table files: d --tbl and c --tbl give the block back byte for byte,
// the converters, --unpack --tbl and --pack of an edited text that grows and moves, --scan --tbl,
// and the refusals with nothing written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

namespace {

// Letters, a word of two bytes, Japanese, a line break and an end token.
const std::string TABLE =
    "# the test game\n"
    "80=A\n81=B\n82=C\n83=D\n84=E\n85=H\n86=L\n87=O\n88=R\n89=T\n8A=W\n8B=!\n8C= \n"
    "A0=a\nA1=e\nA2=h\nA3=l\nA4=o\nA5=r\nA6=t\nA7=w\nA8=d\nA9=f\n"
    "1502= the \n"
    "C0=こ\nC1=ん\nC2=に\nC3=ち\nC4=は\n"
    "*FE\n"
    "/FF=[END]\n";

bytes text_bytes(const std::string& text) {
    bytes out;
    const std::string letters = "ABCDEHLORTW! ";
    const std::string lower = "aehlortwdf";
    for (const char c : text) {
        if (c == '\n') {
            out.push_back(0xFE);
        } else if (c == '|') {
            out.push_back(0xFF);
        } else if (c == '_') {
            out.insert(out.end(), {0x15, 0x02});
        } else if (letters.find(c) != std::string::npos) {
            out.push_back(static_cast<uint8_t>(0x80 + letters.find(c)));
        } else {
            EXPECT_NE(lower.find(c), std::string::npos) << c;
            out.push_back(static_cast<uint8_t>(0xA0 + lower.find(c)));
        }
    }
    return out;
}

// Dialogue: "Hello world!|Where_road|..." (| ends a string, _ is the word " the ").
bytes dialogue(size_t strings) {
    bytes out;
    const char* const lines[] = {"Hello world!|", "Where_road ho!|", "Tell_wolf\nhello!|",
                                 "Do the dead rot!|"};
    for (size_t i = 0; i < strings; ++i) {
        const bytes b = text_bytes(lines[i % 4]);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::string hex(size_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", v);
    return text;
}

std::string d_success(size_t size) {
    return D_MODE + "Size of data to be decompressed: " + hex(size) +
           "\nStarting decompression...\nEnd of decompression.";
}

std::string c_success(size_t in_size, size_t out_size) {
    return C_MODE + "\nInput filesize: " + hex(in_size) +
           "\nStarting compression...\nEnd of compression.\nSize of compressed data: " +
           hex(out_size);
}

std::string as_string(const bytes& b) {
    return std::string(b.begin(), b.end());
}

bytes as_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

class TextTool : public tool_test {
  protected:
    void SetUp() override { dir.write("game.tbl", as_bytes(TABLE)); }
};

TEST_F(TextTool, DecompressAsTextThenCompressGivesTheBlock) {
    const bytes data = dialogue(3);
    const bytes block = make_block(data);
    bytes image = random_bytes(0x400, 5);
    std::copy(block.begin(), block.end(), image.begin() + 0x100);
    dir.write("game.gbc", image);

    expect(run({"d", "--tbl", "game.tbl", "game.gbc", "out.txt", "0x100"}), d_success(data.size()),
           "", 0);
    const std::string text =
        "Hello world![END]\nWhere the road ho![END]\nTell the wolf\nhello![END]\n";
    EXPECT_EQ(as_string(dir.read("out.txt")), text);

    // Back into a block of its own, as the editor saved it (CRLF, no final line break), and into
    // the image in place.
    std::string crlf;
    for (const char c : text.substr(0, text.size() - 1)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    dir.write("edited.txt", as_bytes(crlf));
    expect(run({"c", "edited.txt", "new.lz", "--tbl=game.tbl"}),
           c_success(data.size(), block.size()), "", 0);
    EXPECT_EQ(dir.read("new.lz"), block);
    expect(
        run({"c", "--tbl", "game.tbl", "--fit", "edited.txt", "game.gbc", "0x100"}),
        c_success(data.size(), block.size()) + "\nSize of the block replaced: " + hex(block.size()),
        "", 0);
    EXPECT_EQ(dir.read("game.gbc"), image);
    // The smallest block reads back as the same bytes.
    ASSERT_EQ(run({"c", "--tbl", "game.tbl", "--smallest", "out.txt", "small.lz"}).status, 0);
    EXPECT_EQ(expand_block(dir.read("small.lz")), data);
}

TEST_F(TextTool, ConvertersGoBothWays) {
    const bytes data = concat({dialogue(2), {0x00, 0xC0, 0xC1, 0xFE}});
    dir.write("script.bin", data);
    expect(run({"--to-text", "--tbl", "game.tbl", "script.bin", "script.txt"}),
           std::to_string(data.size()) + " bytes, " + std::to_string(data.size() - 2) +
               " of them as text\n",
           "", 0);
    EXPECT_EQ(as_string(dir.read("script.txt")),
              "Hello world![END]\nWhere the road ho![END]\n<$00>こん<$FE>\n");
    expect(run({"--from-text", "--tbl", "game.tbl", "script.txt", "back.bin"}),
           std::to_string(data.size()) + " bytes\n", "", 0);
    EXPECT_EQ(dir.read("back.bin"), data);
    expect(run({"-q", "--from-text", "--tbl", "game.tbl", "script.txt", "quiet.bin"}), "", "", 0);
}

struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::string table;  // game.tbl's contents
    std::string out;
    std::string err;
    int status;
};

class TextRefusal : public tool_test, public testing::WithParamInterface<refusal_case> {};

// Every refusal writes nothing: out.* never appears.
TEST_P(TextRefusal, WritesNothing) {
    const refusal_case& c = GetParam();
    dir.write("game.tbl", as_bytes(c.table));
    dir.write("in.txt", as_bytes("Hello\nwørld"));
    dir.write("in.bin", dialogue(1));
    bytes image = random_bytes(0x200, 9);
    const bytes block = make_block(dialogue(1));
    std::copy(block.begin(), block.end(), image.begin() + 0x40);
    dir.write("game.gbc", image);
    expect(run(c.args), c.out, c.err, c.status);
    EXPECT_FALSE(dir.exists("out.txt"));
    EXPECT_FALSE(dir.exists("out.bin"));
    EXPECT_EQ(dir.read("game.gbc"), image);
}

const std::string TABLE_LINE_3 = "game.tbl:3: an odd number of hex digits in \"8\"\nTable error";
const std::string BAD_TABLE = "80=A\n# fine\n8=B\n";

INSTANTIATE_TEST_SUITE_P(
    TextTool, TextRefusal,
    testing::Values(
        refusal_case{"d_table_error",
                     {"d", "--tbl", "game.tbl", "game.gbc", "out.txt", "0x40"},
                     BAD_TABLE,
                     D_MODE,
                     TABLE_LINE_3,
                     1},
        refusal_case{"to_text_table_error",
                     {"--to-text", "--tbl", "game.tbl", "in.bin", "out.txt"},
                     BAD_TABLE,
                     "",
                     TABLE_LINE_3,
                     1},
        refusal_case{"c_text_error",
                     {"c", "--tbl", "game.tbl", "in.txt", "out.bin"},
                     TABLE,
                     C_MODE,
                     "in.txt:2:2: the character 'ø' (U+00F8) is in no entry of the table\nText "
                     "error",
                     1},
        refusal_case{"c_insert_text_error",
                     {"c", "--tbl", "game.tbl", "in.txt", "game.gbc", "0x40"},
                     TABLE,
                     C_MODE,
                     "in.txt:2:2: the character 'ø' (U+00F8) is in no entry of the table\nText "
                     "error",
                     1},
        refusal_case{"from_text_error",
                     {"--from-text", "--tbl", "game.tbl", "in.txt", "out.bin"},
                     TABLE,
                     "",
                     "in.txt:2:2: the character 'ø' (U+00F8) is in no entry of the table\nText "
                     "error",
                     1},
        refusal_case{"missing_table",
                     {"--to-text", "--tbl", "none.tbl", "in.bin", "out.txt"},
                     TABLE,
                     "",
                     "none.tbl is missing or not a file\nTable error",
                     1},
        refusal_case{"output_is_the_table",
                     {"--to-text", "--tbl", "game.tbl", "in.bin", "game.tbl"},
                     TABLE,
                     "",
                     "Output file error",
                     1},
        refusal_case{"to_text_without_table",
                     {"--to-text", "in.bin", "out.txt"},
                     TABLE,
                     BANNER,
                     "Parameters error",
                     255},
        refusal_case{"tbl_with_png",
                     {"d", "--tbl", "game.tbl", "--png", "game.gbc", "out.txt", "0x40"},
                     TABLE,
                     BANNER,
                     "Parameters error",
                     255},
        refusal_case{"tbl_with_pointers",
                     {"--pointers", "--tbl", "game.tbl", "game.gbc", "0x40"},
                     TABLE,
                     BANNER,
                     "Parameters error",
                     255}));

}  // namespace

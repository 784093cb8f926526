// End to end, text through table files: d --tbl and c --tbl give the block back byte for byte,
// the converters, --unpack --tbl and --pack of an edited text that grows and moves, --scan --tbl,
// and the refusals with nothing written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compress.h"
#include "relocate.h"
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

std::string as_string(const bytes& b) {
    return std::string(b.begin(), b.end());
}

bytes as_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

const std::string BAD_TABLE = "80=A\n# fine\n8=B\n";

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
    expect(run({"c", "--tbl", "game.tbl", "--fit", "edited.txt", "game.gbc", "0x100"}),
           c_success(data.size(), block.size()) +
               "\nSize of the block replaced: " + hex_digits(block.size()),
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

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// An image of tiles, dialogue with a pointer to it, and a block after it; free space at 0x7000.
struct text_project {
    bytes image = random_bytes(4 * vorlane::BANK_SIZE, 41);
    bytes speech = dialogue(12);
    size_t tiles_at = 0x8000, speech_at = 0, after_at = 0;
    text_project() {
        std::fill(image.begin() + 0x7000, image.begin() + 0x8000, 0xff);
        const bytes tiles = make_block(tile_graphics(512, 2));
        const bytes speech_block = make_block(speech);
        const bytes after = make_block(english_text(300, 3));
        speech_at = tiles_at + tiles.size();
        after_at = speech_at + speech_block.size();
        std::copy(tiles.begin(), tiles.end(), image.begin() + static_cast<long>(tiles_at));
        std::copy(speech_block.begin(), speech_block.end(),
                  image.begin() + static_cast<long>(speech_at));
        std::copy(after.begin(), after.end(), image.begin() + static_cast<long>(after_at));
        vorlane::write_pointer(image.data(), image.size(),
                               {0x4010, vorlane::pointer_site::form::le16_bank}, speech_at);
    }
};

TEST_F(TextTool, FolderWithAnEditedTextThatGrowsAndMoves) {
    const text_project project;
    dir.write("rom.gbc", project.image);
    const run_result unpacked = run({"--unpack", "--tbl", "game.tbl", "rom.gbc", "proj"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_NE(unpacked.err.find(" unpacked, 1 of them as text\n"), std::string::npos)
        << unpacked.err;
    EXPECT_EQ(as_string(dir.read("proj/tables/game.tbl")), TABLE);
    const std::string text_file = "blocks/" + hex_digits(project.speech_at) + ".txt";
    std::string manifest = as_string(dir.read("proj/manifest.json"));
    EXPECT_NE(manifest.find("\"file\": \"" + text_file + "\", \"tbl\": \"tables/game.tbl\""),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("\"file\": \"blocks/8000.bin\""), std::string::npos) << manifest;
    const std::string text = as_string(dir.read("proj/" + text_file));
    EXPECT_EQ(text.substr(0, 42), "Hello world![END]\nWhere the road ho![END]\n");
    // The fourth line's " the " is letters, not the word: its space is written raw.
    EXPECT_NE(text.find("Do<$8C>the dead rot![END]\n"), std::string::npos) << text;

    // Unedited, the folder builds the image again.
    const run_result same = run({"--pack", "proj", "rom.gbc", "out.gbc"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(dir.read("out.gbc"), project.image);
    // With pictures too, the text stays text: no picture of it, and the folder builds the same.
    const run_result pictured =
        run({"--unpack", "--tbl", "game.tbl", "--png", "rom.gbc", "proj_png"});
    if (pictured.err != "PNG support not built") {
        ASSERT_EQ(pictured.status, 0) << pictured.err;
        EXPECT_FALSE(dir.exists("proj_png/blocks/" + hex_digits(project.speech_at) + ".png"));
        EXPECT_TRUE(dir.exists("proj_png/blocks/8000.png"));
        ASSERT_EQ(run({"--pack", "proj_png", "rom.gbc", "out_png.gbc"}).status, 0);
        EXPECT_EQ(dir.read("out_png.gbc"), project.image);
    }

    // A longer text, saved with CRLF and a BOM, no longer fits: the block moves to the free
    // space and its pointer follows.
    manifest = replaced(manifest, "\"free_candidates\"", "\"free\"");
    const size_t entry = manifest.find(text_file);
    const size_t close = manifest.rfind('}', manifest.find('\n', entry));
    manifest = manifest.substr(0, close) +
               ", \"pointers\": [{\"at\": \"0x4010\", \"form\": \"le16_bank\"}]" +
               manifest.substr(close);
    dir.write("proj/manifest.json", as_bytes(manifest));
    // Lines of words that compress poorly, so that the block grows past its slot.
    const char* const words[] = {"hello", "world", "wolf",  "road", "tree", "hole", "tale",
                                 "fled",  "whale", "heard", "loft", "deer", "fold", "there"};
    std::vector<std::string> lines = {"Hello there, world!"};
    uint32_t seed = 27;
    for (int i = 0; i < 80; ++i) {
        std::string line = "Oh";
        for (int k = 0; k < 4; ++k) {
            seed = seed * 1103515245u + 12345u;
            line += std::string(" ") + words[(seed >> 16) % 14];
        }
        lines.push_back(line + "!");
    }
    std::string edited = "\xEF\xBB\xBF";
    bytes grown;
    for (const std::string& line : lines) {
        edited += line + "[END]\r\n";
        std::string plain;
        for (const char c : line + "|") {
            if (c != ',') {
                plain += c;
            }
        }
        const bytes b = text_bytes(plain);
        grown.insert(grown.end(), b.begin(), b.end());
    }
    // ',' is in no entry: the build refuses with the place, and writes nothing.
    dir.write("proj/" + text_file, as_bytes(edited));
    const run_result refused = run({"--pack", "proj", "rom.gbc", "bad.gbc"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "0x" + hex_digits(project.speech_at) + ": \"" + text_file +
                               "\":1:12: the character ',' (U+002C) is in no entry of the "
                               "table\nText error");
    EXPECT_FALSE(dir.exists("bad.gbc"));
    // A table refused in the folder names its line, for the entry that uses it.
    dir.write("proj/tables/game.tbl", as_bytes(BAD_TABLE));
    const run_result bad_table = run({"--pack", "proj", "rom.gbc", "bad.gbc"});
    EXPECT_EQ(bad_table.status, 1);
    EXPECT_EQ(bad_table.err, "0x" + hex_digits(project.speech_at) +
                                 ": \"tables/game.tbl\":3: an odd number of hex digits in "
                                 "\"8\"\nTable error");
    EXPECT_FALSE(dir.exists("bad.gbc"));
    dir.write("proj/tables/game.tbl", as_bytes(TABLE));

    std::string fixed;
    for (const char c : edited) {
        if (c != ',') {
            fixed += c;
        }
    }
    dir.write("proj/" + text_file, as_bytes(fixed));
    const run_result moved = run({"--pack", "proj", "rom.gbc", "out.gbc"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find("exact, moved to 0x7000, 1 pointer rewritten"), std::string::npos)
        << moved.out;
    const bytes block = make_block(grown);
    const bytes out = dir.read("out.gbc");
    EXPECT_EQ(bytes(out.begin() + 0x7000, out.begin() + 0x7000 + static_cast<long>(block.size())),
              block);
    EXPECT_EQ(bytes(out.begin() + 0x4010, out.begin() + 0x4013), from_hex("00 70 01"));
}

std::string scan_line(size_t offset, const bytes& block, size_t size, const char* mark) {
    char line[160];
    std::snprintf(line, sizeof line, "%10s %8s %10s %8s %4s %6.3f%s\n",
                  ("0x" + hex_digits(offset)).c_str(), ("0x" + hex_digits(block.size())).c_str(),
                  ("0x" + hex_digits(offset + block.size())).c_str(),
                  ("0x" + hex_digits(size)).c_str(), ("0x" + hex_digits(block[2])).c_str(),
                  static_cast<double>(block.size()) / size, mark);
    return line;
}

// Short dialogue is found without a pointer table: below --min-size, listed as text and extra.
TEST_F(TextTool, ScanListsShortTextThatTheLimitsLeaveOut) {
    bytes image(0x4000, 0xff);  // no size of a block: 0xffff is more than a block holds
    const bytes tiles = make_block(tile_graphics(512, 2));
    const bytes speech = make_block(dialogue(12));
    const bytes shout = make_block(dialogue(1));
    std::copy(tiles.begin(), tiles.end(), image.begin() + 0x1000);
    std::copy(speech.begin(), speech.end(), image.begin() + 0x2000);
    std::copy(shout.begin(), shout.end(), image.begin() + 0x3000);
    dir.write("rom.gbc", image);
    const std::string header = "    offset   stored        end     size code  ratio\n";
    const run_result plain = run({"--scan", "rom.gbc"});
    EXPECT_EQ(plain.out, header + scan_line(0x1000, tiles, 512, "") +
                             scan_line(0x2000, speech, dialogue(12).size(), ""));
    const run_result r = run({"--scan", "--tbl", "game.tbl", "rom.gbc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header + scan_line(0x1000, tiles, 512, "") +
                         scan_line(0x2000, speech, dialogue(12).size(), " text") +
                         scan_line(0x3000, shout, dialogue(1).size(), " text, extra"));
    const std::string summary_end = " 2 listed, 2 as text, 1 of them extra\n";
    ASSERT_GE(r.err.size(), summary_end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - summary_end.size()), summary_end);
    EXPECT_EQ(r.err.substr(0, plain.err.find(" listed")),
              plain.err.substr(0, plain.err.find(" listed")));
    // -q: the same list, no summary.
    expect(run({"--scan", "-q", "--tbl", "game.tbl", "rom.gbc"}), r.out, "", 0);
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

// Every refusal writes nothing: out.* never appears, and the table and the image are as they were.
TEST_P(TextRefusal, WritesNothing) {
    const refusal_case& c = GetParam();
    dir.write("game.tbl", as_bytes(c.table));
    dir.write("in.txt", as_bytes("Hello\nwørld"));
    dir.write("ok.txt", as_bytes("Hello world!\n"));
    dir.write("in.bin", dialogue(1));
    bytes image = random_bytes(0x200, 9);
    const bytes block = make_block(dialogue(1));
    std::copy(block.begin(), block.end(), image.begin() + 0x40);
    dir.write("game.gbc", image);
    expect(run(c.args), c.out, c.err, c.status);
    EXPECT_FALSE(dir.exists("out.txt"));
    EXPECT_FALSE(dir.exists("out.bin"));
    EXPECT_EQ(dir.read("game.gbc"), image);
    EXPECT_EQ(dir.read("game.tbl"), as_bytes(c.table));
}

const std::string TABLE_LINE_3 = "game.tbl:3: an odd number of hex digits in \"8\"\nTable error";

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
        refusal_case{"unpack_table_error",
                     {"--unpack", "--tbl", "game.tbl", "game.gbc", "out.bin"},
                     BAD_TABLE,
                     "",
                     TABLE_LINE_3,
                     1},
        refusal_case{"scan_table_error",
                     {"--scan", "--tbl=game.tbl", "game.gbc"},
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
                     "none.tbl is missing, not a file, or cannot be read\nTable error",
                     1},
        refusal_case{"output_is_the_table",
                     {"--to-text", "--tbl", "game.tbl", "in.bin", "game.tbl"},
                     TABLE,
                     "",
                     "Output file error",
                     1},
        refusal_case{"c_output_is_the_table",
                     {"c", "--tbl", "game.tbl", "ok.txt", "game.tbl"},
                     TABLE,
                     C_MODE,
                     "Output file error",
                     1},
        refusal_case{"c_insert_into_the_table",
                     {"c", "--tbl", "game.tbl", "ok.txt", "./game.tbl", "0x0"},
                     TABLE,
                     C_MODE,
                     "Output file error",
                     1},
        refusal_case{"to_text_without_table",
                     {"--to-text", "in.bin", "out.txt"},
                     TABLE,
                     usage_of("--to-text"),
                     "--to-text needs --tbl FILE\nParameters error",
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
                     usage_of("--pointers"),
                     "--tbl does not apply to --pointers\nParameters error",
                     255}));

}  // namespace

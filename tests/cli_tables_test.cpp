// End to end against the real executable, on a made 4 MiB cartridge with four pointer tables
// (test_data.h): --find-tables, --unpack --pointer-table and its refusals, a build that moves
// blocks found only through their tables and rewrites every slot, editing again from the built
// image alone, and --pointers ranked by the tables found.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress.h"
#include "relocate.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

using namespace vorlane;

namespace {

constexpr size_t MIB4 = 4u << 20;

const std::vector<std::string> TABLE_ARGS = {
    "--pointer-table", "0x4200:12:le16_bank",   "--pointer-table", "0xc000:8:le16",
    "--pointer-table", "0x10100:6:bank_le16:4", "--pointer-table", "0x17f00:5:le16_bank:5",
    "--pointer-table", "0x800:6:le16::8"};

std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string block_file(size_t offset) {
    const std::string digits = hex(offset).substr(2);
    return "blocks/" + std::string(6 - digits.size(), '0') + digits + ".bin";
}

class CliTables : public tool_test {
  protected:
    void SetUp() override { dir.write("rom.gbc", cart.image); }
    const table_cartridge cart = make_table_cartridge(MIB4, 7);
};

TEST_F(CliTables, FindTablesListsEachPlantedTableWithItsStartAndCount) {
    const run_result r = run({"--find-tables", "rom.gbc"});
    expect(r,
           "table                        blocks banks\n"
           "0x4200:12:le16_bank              11 0x2\n"
           "0xc000:8:le16                     8 0x3\n"
           "0x800:6:le16:2:0x8                6 0x8\n"
           "0x10100:6:bank_le16:4             6 0x5,0x6\n"
           "0x17f00:5:le16_bank:5             5 0x7\n",
           "# 5 tables of at least 4 slots that lead to exact blocks of at least 32 bytes; 36 "
           "slots lead to blocks\n",
           0);
    // Fewer tables with a higher count; the options may stand anywhere.
    const run_result six = run({"rom.gbc", "--min-count", "6", "--find-tables"});
    EXPECT_EQ(six.status, 0);
    EXPECT_EQ(six.out.find("0x17f00"), std::string::npos);
    EXPECT_NE(six.out.find("0x10100:6:bank_le16:4"), std::string::npos);
    // Blocks of at least 1000 bytes: the prose's last five, none of the others.
    const run_result large = run({"--find-tables", "--min-size", "1000", "rom.gbc"});
    EXPECT_EQ(large.out,
              "table                        blocks banks\n"
              "0xc006:5:le16                     5 0x3\n");
}

TEST_F(CliTables, FindTablesFindsNoneOnRandomBytes) {
    dir.write("random.bin", random_bytes(MIB4, 5));
    expect(run({"--find-tables", "random.bin"}), "table                        blocks banks\n",
           "# 0 tables of at least 4 slots that lead to exact blocks of at least 32 bytes; 0 "
           "slots lead to blocks\n",
           0);
}

TEST_F(CliTables, ArgumentRefusals) {
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err_end;
    };
    const row rows[] = {
        {{"--find-tables", "missing.gbc"}, 1, "Input file error"},
        {{"--find-tables", "."}, 1, "Input file error"},
        {{"--find-tables", "rom.gbc", "rom.gbc"}, 255, "Parameters error"},
        {{"--find-tables", "--min-count", "1", "rom.gbc"}, 255, "Parameters error"},
        {{"--find-tables", "--min-count", "four", "rom.gbc"}, 255, "Parameters error"},
        {{"--find-tables", "--max-ratio", "1", "rom.gbc"}, 255, "Parameters error"},
        {{"--find-tables", "--all", "rom.gbc"}, 255, "Parameters error"},
        {{"--find-tables", "--pointer-table", "0x4200:12:le16_bank", "rom.gbc"},
         255,
         "Parameters error"},
        {{"--scan", "--min-count", "4", "rom.gbc"}, 255, "Parameters error"},
        {{"--scan", "--pointer-table", "0x4200:12:le16_bank", "rom.gbc"}, 255, "Parameters error"},
        {{"--pointers", "--pointer-table", "0x4200:12:le16_bank", "rom.gbc", "0x8000"},
         255,
         "Parameters error"},
        {{"--unpack", "--min-count", "4", "rom.gbc", "out"}, 255, "Parameters error"},
        {{"d", "rom.gbc", "x.bin", "0x8000", "--pointer-table", "0x4200:12:le16_bank"},
         255,
         "Parameters error"},
    };
    const char* const malformed[] = {
        "0x4200:12",      "0x4200:12:le24", "0x4200:12:le16_bank:2", "0x4200:12:le16_bank:3:5",
        "0x4200:0:le16",  "x:1:le16",       "0x4200:12:le16::0",     "0x4200:12:le16:2:1:1",
        "0x4200:-1:le16",
    };
    for (const row& r : rows) {
        const run_result got = run(r.args);
        EXPECT_EQ(got.status, r.status) << r.args[1];
        ASSERT_GE(got.err.size(), r.err_end.size());
        EXPECT_EQ(got.err.substr(got.err.size() - r.err_end.size()), r.err_end) << r.args[1];
    }
    for (const char* table : malformed) {
        const run_result got = run({"--unpack", "--pointer-table", table, "rom.gbc", "out"});
        EXPECT_EQ(got.status, 255) << table;
        EXPECT_FALSE(dir.exists("out")) << table;
    }
    EXPECT_EQ(dir.read("rom.gbc"), cart.image);
}

TEST_F(CliTables, UnpackTakesEverySlotsBlockAndTheFolderBuildsTheImageAgain) {
    const run_result plain = run({"--unpack", "rom.gbc", "plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const run_result r = run(with({"--unpack", "rom.gbc", "proj"}, TABLE_ARGS));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, plain.err.substr(0, plain.err.find(" 31 unpacked")) +
                         " 35 unpacked; 5 tables of 37 slots (1 null, skipped) lead to 35 blocks, "
                         "4 of them not in the scan's list\n");
    const std::string manifest = read_text(dir.file("proj/manifest.json"));
    EXPECT_NE(manifest.find("  ],\n"
                            "  \"pointer_tables\": [\n"
                            "    {\"at\": \"0x4200\", \"count\": 12, \"form\": \"le16_bank\"},\n"
                            "    {\"at\": \"0xc000\", \"count\": 8, \"form\": \"le16\"},\n"
                            "    {\"at\": \"0x10100\", \"count\": 6, \"form\": \"bank_le16\", "
                            "\"stride\": 4},\n"
                            "    {\"at\": \"0x17f00\", \"count\": 5, \"form\": \"le16_bank\", "
                            "\"stride\": 5},\n"
                            "    {\"at\": \"0x800\", \"count\": 6, \"form\": \"le16\", "
                            "\"bank\": \"0x8\"}\n"
                            "  ],\n"
                            "  \"blocks\": [\n"),
              std::string::npos)
        << manifest;
    // Every planted block is an entry, the short dialogue too, each holding its data; the run
    // without tables has no "pointer_tables" and misses the dialogue's first four.
    for (size_t i = 0; i < cart.blocks.size(); ++i) {
        EXPECT_EQ(dir.read("proj/" + block_file(cart.blocks[i])), cart.data[i]) << i;
    }
    const std::string plain_manifest = read_text(dir.file("plain/manifest.json"));
    EXPECT_EQ(plain_manifest.find("pointer_tables"), std::string::npos);
    EXPECT_EQ(plain_manifest.find("\"offset\": \"0x8000\""), std::string::npos);
    EXPECT_NE(manifest.find("\"offset\": \"0x8000\""), std::string::npos);

    const run_result built = run({"--pack", "proj", "rom.gbc", "out.gbc"});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(dir.read("out.gbc"), cart.image);
}

TEST_F(CliTables, TableRefusalsWriteNothing) {
    struct row {
        std::string name;
        std::vector<std::string> tables;
        std::string detail;
    };
    bytes garbage = cart.image;
    // Slot 1 of the dialogue table leads into the filler of bank 1.
    write_pointer(garbage.data(), garbage.size(), {0x4203, pointer_site::form::le16_bank}, 0x6000);
    dir.write("garbage.gbc", garbage);
    const row rows[] = {
        {"a slot at garbage",
         {"0x4200:12:le16_bank"},
         "table 0x4200:12:le16_bank: slot 1 at 0x4203 holds 0x6000 bank 0x1, the address of "
         "0x6000: no whole block there"},
        {"leaves the image",
         {"0x3ffffa:4:le16_bank"},
         "table 0x3ffffa:4:le16_bank: reaches past the image's end (0x400000)"},
        {"over the header",
         {"0xf0:16:le16"},
         "table 0xf0:16:le16: overlaps the cartridge header (0x100..0x14f)"},
        {"two tables over one another",
         {"0x4200:12:le16_bank", "0x4210:2:le16_bank"},
         "table 0x4210:2:le16_bank: overlaps the table 0x4200:12:le16_bank"},
        {"read as another form",
         {"0x4200:12:le16:3"},
         "table 0x4200:12:le16:3: slot 0 at 0x4200 holds 0x4000, the address of 0x4000: no whole "
         "block there"},
        {"a bank past the image",
         {"0xc000:8:le16::0x100"},
         "table 0xc000:8:le16:2:0x100: has bank 0x100, past the image's end (0x400000)"},
        {"a slot at a block's size bytes",
         {"0xc000:9:le16"},
         "table 0xc000:9:le16: slot 8 at 0xc010 holds 0x190, the address of 0x190: no whole block "
         "there"},
    };
    for (const row& w : rows) {
        std::vector<std::string> args = {
            "--unpack", w.name == "a slot at garbage" ? "garbage.gbc" : "rom.gbc", "out"};
        for (const std::string& t : w.tables) {
            args.insert(args.end(), {"--pointer-table", t});
        }
        const run_result r = run(args);
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_EQ(r.out, "") << w.name;
        EXPECT_EQ(r.err.substr(0, w.detail.size()), w.detail) << w.name << "\n" << r.err;
        const std::string end = "\nTable error";
        ASSERT_GE(r.err.size(), end.size());
        EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << w.name;
        EXPECT_FALSE(dir.exists("out")) << w.name;
    }
    EXPECT_EQ(dir.read("rom.gbc"), cart.image);
}

// Grows three blocks: the dialogue's first (only its table finds it), the one two slots lead to,
// and the first prose block (le16: it stays in bank 3, where only its smallest block fits).
class CliTablesMove : public CliTables {
  protected:
    void SetUp() override {
        CliTables::SetUp();
        ASSERT_EQ(run(with({"--unpack", "rom.gbc", "proj"}, TABLE_ARGS)).status, 0);
        first = english_text(500, 91);
        shared = english_text(700, 92);
        prose = english_text(1800, 93);
        prose[900] = 'Q';  // grown by a byte no longer in the old block's length
        const uint32_t exact = static_cast<uint32_t>(make_block(prose).size());
        bytes buffer(DATA_SIZE);
        smallest = compress_smallest(prose.data(), buffer.data(), prose.size());
        ASSERT_LT(smallest, exact);
        dir.write("proj/" + block_file(0x8000), first);
        dir.write("proj/" + block_file(0x833a), shared);
        dir.write("proj/" + block_file(0xc010), prose);
        std::string text = read_text(dir.file("proj/manifest.json"));
        text =
            replaced(text, "  \"free_candidates\": [\n",
                     "  \"free\": [\n    {\"start\": \"0x8755\", \"end\": \"0xbfff\"},\n"
                     "    {\"start\": \"0xd5b3\", \"end\": \"" +
                         hex(0xd5b3 + smallest - 1) + "\"}\n  ],\n" + "  \"free_candidates\": [\n");
        write_text(dir.file("proj/manifest.json"), text);
    }
    bytes first, shared, prose;
    uint32_t smallest = 0;
};

TEST_F(CliTablesMove, BlocksFoundThroughTablesMoveAndEverySlotIsRewritten) {
    // The prose block's exact block is longer than the old one: check the edit grows it.
    ASSERT_GT(make_block(prose).size(), 0x134u);
    const run_result r = run({"-v", "--pack", "proj", "rom.gbc", "out.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t a = 0x8755;
    const size_t b = a + make_block(first).size();
    EXPECT_NE(r.out.find("exact, moved to " + hex(a) +
                         ", 1 pointer rewritten\n"
                         "  pointer at 0x4200 (le16_bank): 0x4000 bank 0x2 -> " +
                         hex(banked_address(a)) + " bank 0x2\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("exact, moved to " + hex(b) +
                         ", 2 pointers rewritten\n"
                         "  pointer at 0x4215 (le16_bank): 0x433a bank 0x2 -> " +
                         hex(banked_address(b)) + " bank 0x2\n  pointer at 0x4218 (le16_bank)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("smallest, moved to 0xd5b3, 1 pointer rewritten\n"
                         "  pointer at 0xc000 (le16): 0x4010 -> 0x55b3\n"),
              std::string::npos)
        << r.out;
    const bytes out = dir.read("out.gbc");
    for (size_t slot : {0x4215, 0x4218}) {
        EXPECT_TRUE(
            site_points_at(out.data(), out.size(), {slot, pointer_site::form::le16_bank}, b));
    }
    ASSERT_EQ(run({"-q", "d", "out.gbc", "shared.bin", hex(b)}).status, 0);
    EXPECT_EQ(dir.read("shared.bin"), shared);
}

TEST_F(CliTablesMove, TheBuiltImageAloneIsEditedAgainThroughItsTables) {
    ASSERT_EQ(run({"--pack", "proj", "rom.gbc", "out.gbc"}).status, 0);
    const bytes out = dir.read("out.gbc");
    // Kept: the built image and the table arguments.
    const run_result r = run(with({"--unpack", "out.gbc", "again"}, TABLE_ARGS));
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t b = 0x8755 + make_block(first).size();
    EXPECT_EQ(dir.read("again/" + block_file(0x8755)), first);
    EXPECT_EQ(dir.read("again/" + block_file(b)), shared);
    // The smallest block is no exact block: no scan lists it, its slot leads to it.
    EXPECT_EQ(dir.read("again/" + block_file(0xd5b3)), prose);
    // Unedited, the folder builds the built image again; edited, it builds.
    ASSERT_EQ(run({"--pack", "again", "out.gbc", "same.gbc"}).status, 0);
    EXPECT_EQ(dir.read("same.gbc"), out);
    const bytes edited = english_text(300, 5);
    dir.write("again/" + block_file(b), edited);
    const run_result rebuilt = run({"--pack", "again", "out.gbc", "third.gbc"});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    ASSERT_EQ(run({"-q", "d", "third.gbc", "third.bin", hex(b)}).status, 0);
    EXPECT_EQ(dir.read("third.bin"), edited);
}

TEST_F(CliTables, PointersListsTheSlotsOfFoundTablesFirst) {
    const run_result r = run({"--pointers", "rom.gbc", "0x833a"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head =
        "        at form\n"
        "    0x4215 le16_bank slot 7 of 0x4200:12:le16_bank\n"
        "    0x4218 le16_bank slot 8 of 0x4200:12:le16_bank\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    // The bank byte of slot 6 before slot 7's address: a bank_le16 candidate that is none.
    EXPECT_NE(r.out.find("\n    0x4214 bank_le16 bank byte is the last byte of slot 6 of "
                         "0x4200:12:le16_bank\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("places hold the address (candidates; any two bytes can match by "
                         "chance); 2 of them slots of tables found, listed first\n"),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

// An entry refused for its own file (missing, or a name outside the folder) is the only line: the
// slots that lead to it are not said to lead to no entry.
TEST_F(CliTables, AnEntryRefusedForItsFileIsNotAlsoASlotsFailure) {
    ASSERT_EQ(run(with({"--unpack", "rom.gbc", "proj"}, TABLE_ARGS)).status, 0);
    const std::string manifest = read_text(dir.file("proj/manifest.json"));
    const bytes shared = dir.read("proj/" + block_file(0x833a));
    std::filesystem::remove(dir.file("proj/" + block_file(0x833a)));
    expect(run({"--pack", "proj", "rom.gbc", "out.gbc"}), "",
           "0x833a: \"" + block_file(0x833a) + "\" is missing or not a file\nManifest error", 1);
    dir.write("proj/" + block_file(0x833a), shared);
    write_text(dir.file("proj/manifest.json"),
               replaced(manifest, "\"file\": \"" + block_file(0x8000) + "\"",
                        "\"file\": \"../outside.bin\""));
    expect(run({"--pack", "proj", "rom.gbc", "out.gbc"}), "",
           "0x8000: \"file\" has a \"..\" component\nManifest error", 1);
    EXPECT_FALSE(dir.exists("out.gbc"));
}

TEST_F(CliTables, PackRefusesTablesThatDoNotHoldUp) {
    ASSERT_EQ(run(with({"--unpack", "rom.gbc", "proj"}, TABLE_ARGS)).status, 0);
    const std::string manifest = read_text(dir.file("proj/manifest.json"));
    const std::string dialogue = "{\"at\": \"0x4200\", \"count\": 12, \"form\": \"le16_bank\"}";
    struct row {
        std::string name;
        std::string from, to;
        std::string err;      // a part of standard error
        std::string message;  // its last line
    };
    const row rows[] = {
        {"a slot's block is no entry",
         ",\n    {\"offset\": \"0x8044\", \"file\": \"blocks/008044.bin\", \"size\": \"0x65\", "
         "\"stored_length\": \"0x5c\", \"code\": \"0x00\"}",
         "",
         "0x4203: slot 1 of the table at 0x4200 (12 le16_bank slots) holds 0x4044 bank 0x2, the "
         "address of 0x8044, where no entry's block starts\n",
         "Pointer error"},
        {"a table in free space", "  \"free_candidates\"",
         "  \"free\": [{\"start\": \"0x4000\", \"end\": \"0x42ff\"}],\n  \"free_candidates\"",
         "0x4200: the table at 0x4200 (12 le16_bank slots) overlaps the free range "
         "0x4000..0x42ff\n",
         "Pointer error"},
        {"a table over a block", dialogue,
         dialogue + ", {\"at\": \"0x8000\", \"count\": 1, \"form\": \"le16\"}",
         "0x8000: the table at 0x8000 (1 le16 slot) overlaps the block at 0x8000 "
         "(0x8000..0x8043)\n",
         "Pointer error"},
        {"a stride too short", dialogue,
         "{\"at\": \"0x4200\", \"count\": 12, \"form\": \"le16_bank\", \"stride\": 2}",
         "has a stride of 2, below its slots' 3 bytes", "Pointer error"},
        {"a bank that wraps around to bank 3 (0xc000)",
         "{\"at\": \"0xc000\", \"count\": 8, \"form\": \"le16\"}",
         "{\"at\": \"0xc000\", \"count\": 8, \"form\": \"le16\", \"bank\": \"0x4000000000003\"}",
         "0xc000: the table at 0xc000 (8 le16 slots) has bank 0x4000000000003, past the image's "
         "end (0x400000)\n",
         "Pointer error"},
        {"no count", "\"count\": 12, ", "",
         "manifest.json: each of \"pointer_tables\" needs \"at\", \"count\" and \"form\"\n",
         "Manifest error"},
        {"an unknown key", "\"count\": 12, ", "\"count\": 12, \"size\": 2, ",
         "manifest.json: unknown key \"size\" in \"pointer_tables\"\n", "Manifest error"},
        {"not a list", dialogue + ",", "", "", "Manifest error"},
    };
    for (const row& w : rows) {
        std::string text = replaced(manifest, w.from, w.to);
        if (w.name == "not a list") {
            text = replaced(text, "\"pointer_tables\": [", "\"pointer_tables\": {\"x\": [");
            text = replaced(text, "\"bank\": \"0x8\"}\n  ],", "\"bank\": \"0x8\"}\n  ]},");
        }
        write_text(dir.file("proj/manifest.json"), text);
        const run_result r = run({"--pack", "proj", "rom.gbc", "out.gbc"});
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_NE(r.err.find(w.err), std::string::npos) << w.name << "\n" << r.err;
        ASSERT_GE(r.err.size(), w.message.size()) << w.name;
        EXPECT_EQ(r.err.substr(r.err.size() - w.message.size()), w.message) << w.name << "\n"
                                                                            << r.err;
        EXPECT_FALSE(dir.exists("out.gbc")) << w.name;
    }
}

}  // namespace

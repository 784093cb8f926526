// End to end against the real executable: --pointers' list, summary and refusals; the free-space
// candidates of --unpack; --pack moving a grown block, its output, and the relocation refusals
// with every file left as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cartridge.h"
#include "compress.h"
#include "relocate.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

using namespace vorlane;

namespace {

using form = pointer_site::form;

// Four banks of filler that never holds 0x23, 0x41 or 0x02 (the block at 0x8123 is address 0x4123
// in bank 2), with candidates planted in bank 1.
bytes pointer_image() {
    bytes image = random_alphabet(4 * BANK_SIZE, 0x20, 31);
    for (uint8_t& b : image) {
        b = static_cast<uint8_t>(b + 0x50);
    }
    write_pointer(image.data(), image.size(), {0x4a2c, form::le16}, 0x8123);
    write_pointer(image.data(), image.size(), {0x5000, form::le16_bank}, 0x8123);
    write_pointer(image.data(), image.size(), {0x6000, form::bank_le16}, 0x8123);
    image[0x7000] = 0x02;  // a bank byte on both sides
    write_pointer(image.data(), image.size(), {0x7001, form::le16}, 0x8123);
    image[0x7003] = 0x02;
    return image;
}

class CliPointers : public tool_test {
  protected:
    void SetUp() override { dir.write("rom.gbc", pointer_image()); }
};

TEST_F(CliPointers, ListsEveryPlantedPointerAsManifestEntries) {
    const run_result r = run({"--pointers", "rom.gbc", "0x8123"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "        at form\n"
              "    0x4a2c le16\n"
              "    0x5000 le16_bank\n"
              "    0x6000 bank_le16\n"
              "    0x7000 bank_le16\n"
              "    0x7001 le16_bank\n");
    EXPECT_EQ(r.err,
              "# 0x8123 is address 0x4123 in bank 0x2: 4 places hold the address (candidates; any "
              "two bytes can match by chance)\n");
    // Options may stand anywhere; the offset is read as every offset is.
    EXPECT_EQ(run({"rom.gbc", "33059", "--pointers"}).out, r.out);
    // -q: the list alone.
    expect(run({"-q", "--pointers", "rom.gbc", "0x8123"}), r.out, "", 0);
}

TEST_F(CliPointers, NoCandidatesIsNoFailure) {
    const run_result r = run({"--pointers", "rom.gbc", "0xc000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "        at form\n");
    EXPECT_NE(r.err.find("0xc000 is address 0x4000 in bank 0x3: 0 places"), std::string::npos);
}

TEST_F(CliPointers, Refusals) {
    struct row {
        std::vector<std::string> args;
        int status;
        std::string err_end;
    };
    const row rows[] = {
        {{"--pointers", "rom.gbc", "0x10000"}, 1, "Offset error"},
        {{"--pointers", "rom.gbc", "-1"}, 1, "Offset error"},
        {{"--pointers", "rom.gbc", "0x100000000"}, 1, "Offset error"},
        {{"--pointers", "missing.gbc", "0x100"}, 1, "Input file error"},
        {{"--pointers", ".", "0x100"}, 1, "Input file error"},
        {{"--pointers", "rom.gbc"}, 255, "Parameters error"},
        {{"--pointers", "rom.gbc", "0x100", "0x200"}, 255, "Parameters error"},
        {{"--pointers", "-v", "rom.gbc", "0x100"},
         255,
         "-v does not apply to --pointers\nParameters error"},
        {{"--pointers", "--all", "rom.gbc", "0x100"}, 255, "Parameters error"},
        {{"--pointers", "--scan", "rom.gbc", "0x100"}, 255, "Parameters error"},
    };
    for (const row& r : rows) {
        const run_result got = run(r.args);
        EXPECT_EQ(got.status, r.status) << r.args[1] << " " << r.args.back();
        ASSERT_GE(got.err.size(), r.err_end.size());
        EXPECT_EQ(got.err.substr(got.err.size() - r.err_end.size()), r.err_end)
            << r.args[1] << " " << r.args.back();
    }
    EXPECT_EQ(dir.read("rom.gbc"), pointer_image());
}

// ---- Moving blocks with --unpack and --pack ----

// Replaces the one occurrence of `from` in `text`.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

// Every file under `root` with its contents.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(e.path(), root).generic_string();
        files[name] = e.is_regular_file() ? read_text(e.path().string()) : "(folder)";
    }
    return files;
}

// Eight banks: a valid cartridge header; in bank 1 a pointer table at 0x4000 and 0xff padding at
// 0x7000..0x7fff; in bank 2 three blocks that touch from 0x8000 on and 0xff padding at
// 0xbc00..0xbfff; in bank 7 zeros at 0x1c000..0x1ffff. The table points at the first block
// through le16 at 0x4000 and at the second through le16_bank at 0x4010.
struct banked_project {
    bytes image = random_bytes(8 * BANK_SIZE, 41);
    std::vector<size_t> offsets;
    std::vector<bytes> data{english_text(700, 1), tile_graphics(900, 2), bytes(40, 0x33)};
    banked_project() {
        std::fill(image.begin() + 0x7000, image.begin() + 0x8000, 0xff);
        std::fill(image.begin() + 0xbc00, image.begin() + 0xc000, 0xff);
        std::fill(image.begin() + 0x1c000, image.end(), 0x00);
        size_t at = 0x8000;
        for (const bytes& d : data) {
            const bytes block = make_block(d);
            std::copy(block.begin(), block.end(), image.begin() + static_cast<long>(at));
            offsets.push_back(at);
            at += block.size();
        }
        write_pointer(image.data(), image.size(), {0x4000, pointer_site::form::le16}, offsets[0]);
        write_pointer(image.data(), image.size(), {0x4010, pointer_site::form::le16_bank},
                      offsets[1]);
        uint8_t x = 0;
        for (size_t i = 0x134; i < 0x14d; ++i) {
            x = static_cast<uint8_t>(x - image[i] - 1);
        }
        image[0x14d] = x;
        set_global_checksum(image.data(), image.size());
    }
    std::string file_of(size_t block) const {
        std::string digits = hex(offsets[block]).substr(2);
        return "blocks/" + std::string(5 - digits.size(), '0') + digits + ".bin";
    }
};

const std::string CANDIDATES =
    "  \"free_candidates\": [\n"
    "    {\"start\": \"0x7000\", \"end\": \"0x7fff\"},\n"
    "    {\"start\": \"0xbc00\", \"end\": \"0xbfff\"},\n"
    "    {\"start\": \"0x1c000\", \"end\": \"0x1ffff\"}\n"
    "  ],\n";

class CliMove : public tool_test {
  protected:
    void SetUp() override {
        dir.write("rom.gbc", project.image);
        const run_result r = run({"--unpack", "rom.gbc", "proj"});
        ASSERT_EQ(r.status, 0) << r.err;
        manifest = read_text(dir.file("proj/manifest.json"));
    }
    // The manifest with the candidates trusted as free, and the second block's pointer declared.
    std::string moving_manifest() const {
        std::string text = replaced(manifest, "\"free_candidates\"", "\"free\"");
        const size_t entry = text.find("\"offset\": \"" + hex(project.offsets[1]) + "\"");
        const size_t close = text.rfind('}', text.find('\n', entry));
        EXPECT_NE(entry, std::string::npos);
        return text.substr(0, close) +
               ", \"pointers\": [{\"at\": \"0x4010\", \"form\": \"le16_bank\"}]" +
               text.substr(close);
    }

    banked_project project;
    std::string manifest;
};

TEST_F(CliMove, UnpackRecordsTheFreeSpaceCandidatesThatTheBuildDoesNotUse) {
    const size_t at = manifest.find("  \"free_candidates\"");
    ASSERT_NE(at, std::string::npos) << manifest;
    EXPECT_EQ(manifest.substr(at, CANDIDATES.size()), CANDIDATES);
    EXPECT_EQ(manifest.find("\n  \"image\""), 1u);
    EXPECT_LT(at, manifest.find("  \"blocks\""));
    // An unedited folder builds the image again, candidates or not.
    const run_result r = run({"--pack", "proj", "rom.gbc", "out.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out.gbc"), project.image);
    // A grown block with its pointer, and only candidates: no free space at all.
    write_text(dir.file("proj/manifest.json"),
               replaced(moving_manifest(), "\"free\"", "\"free_candidates\""));
    dir.write("proj/" + project.file_of(1), random_alphabet(1200, 200, 5));
    dir.write("out.gbc", from_text("earlier output"));
    const auto before = snapshot(dir.path());
    const run_result refused = run({"--pack", "proj", "rom.gbc", "out.gbc"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(hex(project.offsets[1]) + ": not enough free space: needs "),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("the largest free piece is 0x0 bytes\nFree space error"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(snapshot(dir.path()) == before);
}

TEST_F(CliMove, AGrownBlockMovesItsPointerIsRewrittenAndDReadsItThere) {
    // The pointer the manifest declares is one that --pointers offers.
    const run_result found = run({"--pointers", "rom.gbc", hex(project.offsets[1])});
    EXPECT_NE(found.out.find("\n    0x4010 le16_bank\n"), std::string::npos) << found.out;

    write_text(dir.file("proj/manifest.json"), moving_manifest());
    const bytes grown = random_alphabet(1200, 200, 5);
    dir.write("proj/" + project.file_of(1), grown);
    const run_result r = run({"--pack", "proj", "rom.gbc", "out.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes block = make_block(grown);
    char line[160];
    std::snprintf(line, sizeof line, "%10s %8s %8s %8s %s\n", hex(project.offsets[1]).c_str(),
                  hex(project.offsets[2] - project.offsets[1]).c_str(), hex(block.size()).c_str(),
                  hex(grown.size()).c_str(), "exact, moved to 0x7000, 1 pointer rewritten");
    EXPECT_EQ(r.out, std::string("    offset      old      new     size block\n") + line);
    EXPECT_NE(r.err.find(" entries, 1 changed, 1 moved, 0 bytes to spare in the changed slots, "
                         "checksum: updated\n"),
              std::string::npos)
        << r.err;

    // The new image: the block at 0x7000, the pointer to it, the checksum, nothing else changed.
    const bytes out = dir.read("out.gbc");
    ASSERT_EQ(out.size(), project.image.size());
    EXPECT_EQ(bytes(out.begin() + 0x7000, out.begin() + 0x7000 + static_cast<long>(block.size())),
              block);
    EXPECT_EQ(bytes(out.begin() + 0x4010, out.begin() + 0x4013), from_hex("00 70 01"));
    for (size_t i = 0; i < out.size(); ++i) {
        const bool may = (i >= 0x7000 && i < 0x7000 + block.size()) ||
                         (i >= 0x4010 && i < 0x4013) || i == 0x14e || i == 0x14f;
        if (!may) {
            ASSERT_EQ(out[i], project.image[i]) << i;
        }
    }
    EXPECT_TRUE(global_checksum_valid(out.data(), out.size()));
    ASSERT_EQ(run({"-q", "d", "out.gbc", "moved.bin", "0x7000"}).status, 0);
    EXPECT_EQ(dir.read("moved.bin"), grown);

    // -v: each pointer, old value and new.
    const run_result verbose = run({"-v", "--pack", "proj", "rom.gbc", "again.gbc"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, r.out + "  pointer at 0x4010 (le16_bank): " +
                               hex(banked_address(project.offsets[1])) +
                               " bank 0x2 -> 0x7000 bank 0x1\n");
    EXPECT_EQ(dir.read("again.gbc"), out);
}

TEST_F(CliMove, VerboseWithoutMovesChangesNothing) {
    const run_result plain = run({"--pack", "proj", "rom.gbc", "out.gbc"});
    const run_result verbose = run({"--pack", "-v", "proj", "rom.gbc", "out2.gbc"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.out, plain.out);
    EXPECT_EQ(verbose.err, plain.err);
    // -q: the same image, nothing printed.
    expect(run({"--pack", "-q", "proj", "rom.gbc", "out3.gbc"}), "", "", 0);
    EXPECT_EQ(dir.read("out3.gbc"), dir.read("out.gbc"));
}

TEST_F(CliMove, RelocationRefusalsWriteNothing) {
    const std::string b = hex(project.offsets[1]);
    const std::string pointer = "{\"at\": \"0x4010\", \"form\": \"le16_bank\"}";
    const std::string free_line = "\"free\": [\n    {\"start\": \"0x7000\", \"end\": \"0x7fff\"},";
    struct row {
        std::string name;
        std::string from, to;  // in the moving manifest
        std::string err;       // a part of standard error
        std::string message;   // its last line
    };
    const row rows[] = {
        {"a pointer that does not hold the address", pointer,
         "{\"at\": \"0x4011\", \"form\": \"le16_bank\"}",
         b + ": pointer at 0x4011 (le16_bank) holds ", "Pointer error"},
        {"the other form", pointer, "{\"at\": \"0x400f\", \"form\": \"bank_le16\"}",
         b + ": pointer at 0x400f (bank_le16) holds ", "Pointer error"},
        {"a pointer in free space", free_line,
         "\"free\": [\n    {\"start\": \"0x4000\", \"end\": \"0x40ff\"},\n    {\"start\": "
         "\"0x7000\", \"end\": \"0x7fff\"},",
         b + ": pointer at 0x4010 (le16_bank) lies inside the free range 0x4000..0x40ff",
         "Pointer error"},
        {"free space over a block", free_line,
         "\"free\": [\n    {\"start\": \"0x8000\", \"end\": \"0x80ff\"},\n    {\"start\": "
         "\"0x7000\", \"end\": \"0x7fff\"},",
         "0x8000: free range 0x8000..0x80ff overlaps the block at 0x8000", "Free space error"},
        {"free space over the header", free_line,
         "\"free\": [\n    {\"start\": \"0x100\", \"end\": \"0x1ff\"},\n    {\"start\": "
         "\"0x7000\", \"end\": \"0x7fff\"},",
         "0x100: free range 0x100..0x1ff overlaps the cartridge header", "Free space error"},
        {"not enough free space", ",\n    {\"start\": \"0x1c000\", \"end\": \"0x1ffff\"}", "",
         "the largest free piece is 0x400 bytes", "Free space error"},
        {"free space but no pointers", ", \"pointers\": [" + pointer + "]", "",
         "; declaring its \"pointers\" in the manifest would let it move\n", "Fit error"},
        {"a form that does not exist", "\"form\": \"le16_bank\"", "\"form\": \"le24\"",
         b + ": \"form\" is not \"le16\", \"le16_bank\" or \"bank_le16\"", "Manifest error"},
        {"pointers not a list", "[" + pointer + "]", pointer, b + ": \"pointers\" is not a list",
         "Manifest error"},
        {"a pointer without its form", ", \"form\": \"le16_bank\"", "",
         b + ": each of \"pointers\" needs \"at\" and \"form\"", "Manifest error"},
        {"an unknown key in a pointer", "\"form\": \"le16_bank\"}",
         "\"form\": \"le16_bank\", \"bank\": 2}", b + ": unknown key \"bank\" in \"pointers\"",
         "Manifest error"},
        {"an address that is no number", "\"at\": \"0x4010\"", "\"at\": true",
         b + ": \"at\" is not a number or a hexadecimal string", "Manifest error"},
        {"a free range without its end", ", \"end\": \"0x7fff\"", "",
         "manifest.json: each of \"free\" needs \"start\" and \"end\"", "Manifest error"},
        {"free not a list", "\"free\": [", "\"free\": {\"x\": [",
         "manifest.json: ", "Manifest error"},
    };
    const bytes grown = random_alphabet(1200, 200, 5);
    for (const row& w : rows) {
        std::string text = replaced(moving_manifest(), w.from, w.to);
        if (w.name == "not enough free space") {
            text = replaced(text, "\"0x7fff\"", "\"0x70ff\"");
        }
        if (w.name == "free not a list") {
            text = replaced(text, "  ],\n  \"blocks\"", "  ]},\n  \"blocks\"");
        }
        write_text(dir.file("proj/manifest.json"), text);
        dir.write("proj/" + project.file_of(1), grown);
        const auto before = snapshot(dir.path());
        const run_result r = run({"--pack", "--patch", "out.bps", "proj", "rom.gbc", "out.gbc"});
        EXPECT_EQ(r.status, 1) << w.name;
        EXPECT_NE(r.err.find(w.err), std::string::npos) << w.name << "\n" << r.err;
        ASSERT_GE(r.err.size(), w.message.size()) << w.name;
        EXPECT_EQ(r.err.substr(r.err.size() - w.message.size()), w.message) << w.name << "\n"
                                                                            << r.err;
        EXPECT_TRUE(snapshot(dir.path()) == before) << w.name;
        EXPECT_TRUE(dir.read("rom.gbc") == project.image);
    }
}

}  // namespace

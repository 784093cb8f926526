// End to end against the real executable: --scan's list, summary, options and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"
#include "tool_runner.h"

using namespace vorlane;

namespace {

const std::string HEADER = "    offset   stored        end     size code  ratio\n";

// Random filler with blocks planted at fixed offsets.
struct image_builder {
    bytes image = random_bytes(0x3000, 94);
    void put(size_t at, const bytes& block) {
        ASSERT_LE(at + block.size(), image.size());
        std::copy(block.begin(), block.end(), image.begin() + static_cast<long>(at));
    }
};

struct line {
    std::string offset, stored, end, size, code, ratio;
};

// The list's lines after the header, split at white space.
std::vector<line> lines_of(const std::string& out) {
    std::istringstream in(out);
    std::string text;
    std::vector<line> lines;
    std::getline(in, text);
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        line l;
        fields >> l.offset >> l.stored >> l.end >> l.size >> l.code >> l.ratio;
        lines.push_back(l);
    }
    return lines;
}

std::vector<std::string> offsets_of(const std::string& out) {
    std::vector<std::string> offsets;
    for (const line& l : lines_of(out)) {
        offsets.push_back(l.offset);
    }
    return offsets;
}

class CliScan : public ::testing::Test {
  protected:
    // 100 zero bytes (saves 90 of 100), text that saves about half, 20 zero bytes (under the
    // default minimum size) and 40 distinct letters stored as literals (ratio above 1).
    void SetUp() override {
        image_builder b;
        b.put(0x40, make_block(bytes(100, 0)));
        text_ = make_block(english_text(3000, 92));
        b.put(0x200, text_);
        b.put(0x2000, make_block(bytes(20, 0)));
        b.put(0x2100, make_block(from_text("abcdefghijklmnopqrstuvwxyz0123456789ABCD")));
        dir.write("rom.gbc", b.image);
    }
    run_result run(const std::vector<std::string>& args) { return run_tool(args, dir.path()); }

    scratch_dir dir;
    bytes text_;
};

TEST_F(CliScan, ListsTheBlocksThatSaveWithoutBanner) {
    const run_result r = run({"--scan", "rom.gbc"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.substr(0, HEADER.size()), HEADER);
    // The 100 zero bytes: a long and a short token, 10 bytes in all.
    EXPECT_EQ(r.out.substr(HEADER.size()).substr(0, 52),
              "      0x40      0xa       0x4a     0x64  0x1  0.100\n");
    const std::vector<line> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    std::ostringstream stored, end;
    stored << "0x" << std::hex << text_.size();
    end << "0x" << std::hex << 0x200 + text_.size();
    EXPECT_EQ(lines[1].offset, "0x200");
    EXPECT_EQ(lines[1].stored, stored.str());
    EXPECT_EQ(lines[1].end, end.str());
    EXPECT_EQ(lines[1].size, "0xbb8");
    EXPECT_EQ(lines[1].code, "0x0");
    std::ostringstream ratio;
    ratio.precision(3);
    ratio << std::fixed << text_.size() / 3000.0;
    EXPECT_EQ(lines[1].ratio, ratio.str());
    EXPECT_EQ(r.err, "# scanned 12288 offsets, 4 exact blocks, 2 listed\n");
}

TEST_F(CliScan, AllListsEveryExactBlockWhateverItsRatio) {
    const run_result r = run({"--scan", "--all", "rom.gbc"});
    EXPECT_EQ(r.status, 0);
    // 0x710 is a chance block that starts inside the text block's stream.
    EXPECT_EQ(offsets_of(r.out), (std::vector<std::string>{"0x40", "0x200", "0x710", "0x2100"}));
    EXPECT_EQ(lines_of(r.out)[3].ratio, "1.075");
    EXPECT_EQ(r.err, "# scanned 12288 offsets, 4 exact blocks, 4 listed\n");
}

TEST_F(CliScan, MinimumSizeOption) {
    const run_result r = run({"--scan", "--min-size", "16", "rom.gbc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(offsets_of(r.out), (std::vector<std::string>{"0x40", "0x200", "0x2000"}));
    EXPECT_EQ(offsets_of(run({"--scan", "--min-size", "101", "rom.gbc"}).out),
              (std::vector<std::string>{"0x200"}));
    EXPECT_EQ(offsets_of(run({"--scan", "--min-size=0x65", "rom.gbc"}).out),
              (std::vector<std::string>{"0x200"}));
    // The largest number accepted: no block is that large.
    const run_result largest = run({"--scan", "--min-size=0xffffffff", "rom.gbc"});
    EXPECT_EQ(largest.out, HEADER);
    EXPECT_EQ(largest.err, "# scanned 12288 offsets, 0 exact blocks, 0 listed\n");
    EXPECT_EQ(largest.status, 0);
}

TEST_F(CliScan, MaximumRatioOption) {
    EXPECT_EQ(offsets_of(run({"--scan", "--max-ratio", "1.2", "rom.gbc"}).out),
              (std::vector<std::string>{"0x40", "0x200", "0x2100"}));
    EXPECT_EQ(offsets_of(run({"--scan", "--max-ratio", "0.1", "rom.gbc"}).out),
              (std::vector<std::string>{"0x40"}));
}

TEST_F(CliScan, ImageWithoutBlocksGivesTheHeaderAlone) {
    dir.write("empty.gbc", {});
    const run_result r = run({"--scan", "empty.gbc"});
    EXPECT_EQ(r.out, HEADER);
    EXPECT_EQ(r.err, "# scanned 0 offsets, 0 exact blocks, 0 listed\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(CliScan, ImageThatCannotBeReadIsAnInputFileError) {
    std::filesystem::create_directory(dir.file("folder"));
    for (const char* name : {"missing.gbc", "folder"}) {
        const run_result r = run({"--scan", name});
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "Input file error") << name;
        EXPECT_EQ(r.status, 1) << name;
    }
}

}  // namespace

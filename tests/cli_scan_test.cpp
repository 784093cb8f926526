// End to end against the real executable: --scan's list, summary, options and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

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

std::string to_hex_number(unsigned long long value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

std::vector<std::string> offsets_of(const std::string& out) {
    std::vector<std::string> offsets;
    for (const line& l : lines_of(out)) {
        offsets.push_back(l.offset);
    }
    return offsets;
}

class CliScan : public tool_test {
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

// -q: the list alone, without the summary; a refusal still says why.
TEST_F(CliScan, QuietDropsTheSummary) {
    const run_result plain = run({"--scan", "rom.gbc"});
    for (const char* quiet : {"-q", "--quiet"}) {
        expect(run({quiet, "--scan", "rom.gbc"}), plain.out, "", 0);
    }
    expect(run({"--scan", "-q", "missing.gbc"}), "", "Input file error", 1);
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

// R is plain decimal text: digits with at most one point. Hexadecimal floats, exponents (1e-999
// would be 0), signs, white space and words are malformed values.
TEST_F(CliScan, MaximumRatioIsDecimalTextOnly) {
    for (const char* ratio : {"0.9", "0.900", ".9", "00.9"}) {
        const run_result r = run({"--scan", "--max-ratio", ratio, "rom.gbc"});
        EXPECT_EQ(r.status, 0) << ratio;
        EXPECT_EQ(offsets_of(r.out), (std::vector<std::string>{"0x40", "0x200"})) << ratio;
    }
    EXPECT_EQ(offsets_of(run({"--scan", "--max-ratio=2.", "rom.gbc"}).out),
              (std::vector<std::string>{"0x40", "0x200", "0x2100"}));
    for (const char* ratio : {"0x1p-1", "9e-1", "1e-999", "1E3", "+0.5", "-0", " 0.5", "0.5 ",
                              "1..2", "1.2.3", ".", "", "inf", "nan", "0,5", "1000000000"}) {
        const run_result r = run({"--scan", "--max-ratio", ratio, "rom.gbc"});
        EXPECT_EQ(r.err, "Parameters error") << ratio;
        EXPECT_EQ(r.status, 255) << ratio;
        EXPECT_EQ(r.out.find(HEADER), std::string::npos) << ratio;
    }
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

bool under_launcher() {
    const char* launcher = std::getenv("VORLANE_GBC_LAUNCHER");
    return launcher && *launcher;
}

// A file that is no regular file is refused before anything is read from it: a device that never
// ends, one that reads as zeros and cannot be written, a pipe no one writes to (opening it alone
// would wait for a writer).
TEST_F(CliScan, ImageThatIsNoRegularFileIsRefusedAtOnce) {
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX devices and pipes";
    }
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const std::string name : {"/dev/zero", "/dev/full", "pipe"}) {
        const run_result r = run({"--scan", name});
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "Input file error") << name;
        EXPECT_EQ(r.status, 1) << name;
    }
}

// An image above the largest the tool takes (4 GiB) is refused from its size, unread (the file is
// sparse: nothing of it lies on the disk).
TEST_F(CliScan, ImageAboveFourGibibytesIsAnInputSizeError) {
    { std::ofstream(dir.file("huge.gbc"), std::ios::binary); }
    std::error_code ec;
    std::filesystem::resize_file(dir.file("huge.gbc"), (uintmax_t{1} << 32) + 1, ec);
    if (ec) {
        GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
    }
    const run_result r = run({"--scan", "huge.gbc"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Input size error");
    EXPECT_EQ(r.status, 1);
}

// Memory for the image that the heap cannot give is "Out of memory", as the refusals say, not a
// file error. The tool runs with 256 MiB of address space for a sparse image of 1 GiB.
TEST_F(CliScan, ImageLargerThanTheHeapIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
#endif
    if (under_launcher() || !std::filesystem::exists("/usr/bin/prlimit")) {
        GTEST_SKIP() << "needs prlimit";
    }
    { std::ofstream(dir.file("big.gbc"), std::ios::binary); }
    std::filesystem::resize_file(dir.file("big.gbc"), uintmax_t{1} << 30);
    setenv("VORLANE_GBC_LAUNCHER", "/usr/bin/prlimit --as=268435456", 1);
    const run_result r = run({"--scan", "big.gbc"});
    unsetenv("VORLANE_GBC_LAUNCHER");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Out of memory");
    EXPECT_EQ(r.status, 1);
}

// A long --all list, formatted without the C library's printf: every column as printf would set
// it, the ratio to three decimals as "%.3f" rounds the quotient.
TEST_F(CliScan, EveryLineOfALongListIsFormattedAsPrintfWouldSetIt) {
    bytes image = random_alphabet(40000, 20, 95);
    const bytes headers = back_to_back_headers(3000);
    image.insert(image.end(), headers.begin(), headers.end());
    dir.write("many.gbc", image);
    const run_result r = run({"--scan", "--all", "--min-size", "0", "many.gbc"});
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.out);
    std::string text;
    std::getline(in, text);
    ASSERT_EQ(text + "\n", HEADER);
    size_t lines = 0;
    while (std::getline(in, text)) {
        const line l = lines_of(HEADER + text + "\n").at(0);
        const unsigned long long offset = std::stoull(l.offset, nullptr, 16);
        const unsigned long long stored = std::stoull(l.stored, nullptr, 16);
        const unsigned long long size = std::stoull(l.size, nullptr, 16);
        const unsigned long long code = std::stoull(l.code, nullptr, 16);
        char want[160], ratio[32] = "inf";
        if (size > 0) {
            std::snprintf(ratio, sizeof ratio, "%.3f", static_cast<double>(stored) / size);
        }
        std::snprintf(
            want, sizeof want, "%10s %8s %10s %8s %4s %6s", ("0x" + to_hex_number(offset)).c_str(),
            ("0x" + to_hex_number(stored)).c_str(), ("0x" + to_hex_number(offset + stored)).c_str(),
            ("0x" + to_hex_number(size)).c_str(), ("0x" + to_hex_number(code)).c_str(), ratio);
        EXPECT_EQ(text, want);
        ++lines;
    }
    EXPECT_GT(lines, 800u);
    EXPECT_NE(r.out.find(" inf\n"), std::string::npos);  // blocks of size 0 too
}

}  // namespace

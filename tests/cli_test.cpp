// End to end against the real executable: standard output, standard error, exit status and the
// bytes of every file, for both modes and every refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "cartridge.h"
#include "compress.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

using namespace vorlane;

namespace {

std::string d_success(const char* size_hex) {
    return D_MODE + "Size of data to be decompressed: " + size_hex +
           "\nStarting decompression...\nEnd of decompression.";
}

std::string c_success(const char* in_hex, const char* out_hex) {
    return C_MODE + "\nInput filesize: " + in_hex +
           "\nStarting compression...\nEnd of compression.\nSize of compressed data: " + out_hex;
}

// An image of `size` filler bytes with `block` at `at`.
bytes image_with(size_t size, size_t at, const bytes& block) {
    bytes img = random_bytes(size, 77);
    if (img.size() < at + block.size()) {
        img.resize(at + block.size());
    }
    std::copy(block.begin(), block.end(), img.begin() + static_cast<long>(at));
    return img;
}

class Cli : public tool_test {};

// ---- start of every run ----

TEST_F(Cli, TooFewArgumentsPrintBannerThenParametersError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"d"}, {"d", "a"}, {"c", "in.bin"}}) {
        expect(run(args), BANNER, "Parameters error", 255);
    }
}

TEST_F(Cli, UnknownModeLetterEndsQuietly) {
    for (const char* mode : {"x", "1", "", "e", "b"}) {
        expect(run({mode, "in.bin", "out.bin"}), BANNER, "", 0);
        expect(run({mode, "in.bin", "out.bin", "0"}), BANNER, "", 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---- decompression mode ----

TEST_F(Cli, DecompressesBlockAtOffset) {
    const bytes input = english_text(4096, 3);
    const bytes block = make_block(input);
    dir.write("rom.gbc", image_with(20000, 0x1234, block));
    for (const char* mode : {"d", "D", "decompress"}) {
        expect(run({mode, "rom.gbc", "out.bin", "0x1234"}), d_success("1000"), "", 0);
        EXPECT_EQ(dir.read("out.bin"), input) << mode;
    }
}

TEST_F(Cli, DecompressionNeedsExactlyFourArguments) {
    dir.write("rom.gbc", image_with(100, 0, from_hex("01 00 00 41")));
    expect(run({"d", "rom.gbc", "out.bin"}), D_MODE, "Parameters error", 255);
    expect(run({"d", "rom.gbc", "out.bin", "0", "extra"}), D_MODE, "Parameters error", 255);
    EXPECT_FALSE(dir.exists("out.bin"));
}

TEST_F(Cli, OffsetTextsAsStrtolReadsThem) {
    const bytes block = from_hex("04 00 00 41 42 43 44");
    bytes img = image_with(0x178cf4 + 64, 0x178cf4, block);
    const bytes b8 = from_hex("02 00 00 38 38"), b16 = from_hex("02 00 00 31 36");
    std::copy(b8.begin(), b8.end(), img.begin() + 8);
    std::copy(b16.begin(), b16.end(), img.begin() + 16);
    const bytes b0 = from_hex("02 00 00 30 30");
    std::copy(b0.begin(), b0.end(), img.begin());
    dir.write("rom.gbc", img);
    struct offset_case {
        const char* text;
        bytes expected;
    };
    const offset_case cases[] = {
        {"1543412", from_text("ABCD")},  {"0x178cf4", from_text("ABCD")},
        {"0X178CF4", from_text("ABCD")}, {"05706364", from_text("ABCD")},
        {"010", from_text("88")},        {"0x10zz", from_text("16")},
        {" +16", from_text("16")},       {"abc", from_text("00")},
        {"0x", from_text("00")},         {"", from_text("00")},
    };
    for (const auto& c : cases) {
        const run_result r = run({"d", "rom.gbc", "out.bin", c.text});
        EXPECT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(dir.read("out.bin"), c.expected) << "offset text '" << c.text << "'";
    }
}

TEST_F(Cli, SizeLineInHex) {
    bytes block = from_hex("34 12 01");
    block.resize(3 + 0x1234, 0x41);
    dir.write("rom.gbc", block);
    expect(run({"d", "rom.gbc", "out.bin", "0"}), d_success("1234"), "", 0);
    EXPECT_EQ(dir.read("out.bin"), bytes(0x1234, 0x41));
}

TEST_F(Cli, SizeZeroWritesEmptyFile) {
    dir.write("rom.gbc", from_hex("ff 00 00 00 ff"));
    expect(run({"d", "rom.gbc", "out.bin", "1"}), d_success("0"), "", 0);
    EXPECT_TRUE(dir.exists("out.bin"));
    EXPECT_EQ(dir.read("out.bin"), bytes{});
}

TEST_F(Cli, LiteralBlockEndingAtEndOfFile) {
    bytes block = from_hex("00 01 ff");  // 256 literals, stream of exactly size + 1 bytes
    const bytes data = random_alphabet(256, 255, 5);
    block.insert(block.end(), data.begin(), data.end());
    dir.write("rom.gbc", concat({random_bytes(10, 1), block}));
    expect(run({"d", "rom.gbc", "out.bin", "10"}), d_success("100"), "", 0);
    EXPECT_EQ(dir.read("out.bin"), data);
}

TEST_F(Cli, StreamCutShortByEndOfFileReadsZeros) {
    dir.write("rom.gbc", from_hex("08 00 01 41 42 43"));
    expect(run({"d", "rom.gbc", "out.bin", "0"}), d_success("8"), "", 0);
    EXPECT_EQ(dir.read("out.bin"), from_hex("41 42 43 00 00 00 00 00"));
}

// Only size + 1 stream bytes are read: here the token's length nibble (0e) lies beyond them and
// reads as 0, and the token, copied whole, carries the output past the size.
TEST_F(Cli, LastTokenPastSizeIsWrittenWhole) {
    dir.write("rom.gbc", from_hex("05 00 80 41 42 43 80 00 0e"));
    expect(run({"d", "rom.gbc", "out.bin", "0"}), d_success("5"), "", 0);
    EXPECT_EQ(to_hex(dir.read("out.bin")), "41 42 43 41 42 43 41");
}

TEST_F(Cli, DecompressionRefusals) {
    const bytes img = image_with(64, 0, from_hex("04 00 00 41 42 43 44"));
    dir.write("rom.gbc", img);
    dir.write("old.bin", from_text("keep me"));
    struct refusal {
        std::vector<std::string> args;
        const char* err;
    };
    const refusal cases[] = {
        {{"d", "missing.gbc", "out.bin", "0"}, "Input file error"},
        {{"d", "rom.gbc", "out.bin", "64"}, "Offset error"},  // at the end of the file
        {{"d", "rom.gbc", "out.bin", "63"}, "Offset error"},  // only one size byte left
        {{"d", "rom.gbc", "out.bin", "1000000"}, "Offset error"},
        {{"d", "rom.gbc", "out.bin", "-1"}, "Offset error"},
        {{"d", "rom.gbc", "out.bin", " -0"}, "Offset error"},
        {{"d", "rom.gbc", "out.bin", "4294967296"}, "Offset error"},
        {{"d", "rom.gbc", "out.bin", "0x100000000"}, "Offset error"},
        {{"d", "rom.gbc", "old.bin", "-5"}, "Offset error"},
        {{"d", "rom.gbc", "rom.gbc", "0"}, "Output file error"},
        {{"d", "rom.gbc", "./rom.gbc", "0"}, "Output file error"},
        {{"d", "rom.gbc", "no/such/dir/out.bin", "0"}, "Output file error"},
        {{"d", ".", "out.bin", "0"}, "Input file error"},
        {{"d", "rom.gbc", ".", "0"}, "Output file error"},
    };
    for (const auto& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.out, D_MODE) << c.args[1] << " " << c.args[3];
        EXPECT_EQ(r.err, c.err) << c.args[1] << " " << c.args[2] << " " << c.args[3];
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(dir.exists("out.bin"));
        EXPECT_EQ(dir.read("rom.gbc"), img);
        EXPECT_EQ(dir.read("old.bin"), from_text("keep me"));
    }
}

// ---- compression mode ----

TEST_F(Cli, CompressesEmptyInputToHeaderOnly) {
    dir.write("in.bin", {});
    expect(run({"c", "in.bin", "out.bin"}), c_success("0", "3"), "", 0);
    EXPECT_EQ(dir.read("out.bin"), from_hex("00 00 00"));
}

TEST_F(Cli, NewFileFormReplacesExistingOutput) {
    const bytes input = tile_graphics(4096, 2);
    const bytes block = make_block(input);
    dir.write("in.bin", input);
    dir.write("out.bin", bytes(100000, 0xEE));
    const run_result r = run({"C", "in.bin", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out.bin"), block);
    EXPECT_EQ(to_hex(expand_block(dir.read("out.bin"))), to_hex(input));
}

TEST_F(Cli, InsertFormChangesExactlyTheBlockBytes) {
    const bytes input = from_text("abcdabcdXY");  // a 12-byte block
    const bytes block = make_block(input);
    ASSERT_EQ(block.size(), 12u);
    const bytes img = random_bytes(1048576, 9);
    dir.write("in.bin", input);
    for (const char* offset : {"0x100", "256", "0400"}) {
        dir.write("rom.gbc", img);
        expect(run({"c", "in.bin", "rom.gbc", offset}), c_success("a", "c"), "", 0);
        bytes want = img;
        std::copy(block.begin(), block.end(), want.begin() + 0x100);
        EXPECT_EQ(dir.read("rom.gbc"), want) << offset;
    }
    dir.write("rom.gbc", img);
    EXPECT_EQ(run({"c", "in.bin", "rom.gbc", "abc"}).status, 0);
    bytes want = img;
    std::copy(block.begin(), block.end(), want.begin());
    EXPECT_EQ(dir.read("rom.gbc"), want);
}

TEST_F(Cli, InsertFormGrowsImageOnlyAsFarAsTheBlock) {
    const bytes input = english_text(500, 4);
    const bytes block = make_block(input);
    dir.write("in.bin", input);
    const bytes img = random_bytes(300, 3);

    dir.write("rom.gbc", img);  // the block starts inside and runs past the end
    EXPECT_EQ(run({"c", "in.bin", "rom.gbc", "290"}).status, 0);
    bytes want(img.begin(), img.begin() + 290);
    want.insert(want.end(), block.begin(), block.end());
    EXPECT_EQ(dir.read("rom.gbc"), want);

    dir.write("rom.gbc", img);  // the block starts past the end: zeros in between
    EXPECT_EQ(run({"c", "in.bin", "rom.gbc", "400"}).status, 0);
    want = img;
    want.resize(400, 0);
    want.insert(want.end(), block.begin(), block.end());
    EXPECT_EQ(dir.read("rom.gbc"), want);
}

TEST_F(Cli, CompressThenDecompressFromImage) {
    const bytes input = tile_map(30000, 8);
    dir.write("in.bin", input);
    dir.write("rom.gbc", random_bytes(65536, 1));
    ASSERT_EQ(run({"c", "in.bin", "rom.gbc", "0x4000"}).status, 0);
    expect(run({"d", "rom.gbc", "out.bin", "0x4000"}), d_success("7530"), "", 0);
    EXPECT_EQ(dir.read("out.bin"), input);
}

TEST_F(Cli, CompressionRefusals) {
    const bytes every_value = every_byte_value();
    const bytes img = random_bytes(4096, 2);
    dir.write("rom.gbc", img);
    dir.write("in.bin", from_text("some text to pack"));
    dir.write("all.bin", every_value);
    dir.write("big.bin", bytes(MAX_INPUT_SIZE + 1, 0));
    dir.write("max.bin", bytes(MAX_INPUT_SIZE, 0));
    dir.write("old.bin", from_text("keep me"));
    struct refusal {
        std::vector<std::string> args;
        const char* err;
        int status;
    };
    const refusal cases[] = {
        {{"c", "in.bin", "rom.gbc", "0", "x"}, "Parameters error", 255},
        {{"c", "in.bin", "new.bin", "0", "x", "y"}, "Parameters error", 255},
        {{"c", "missing.bin", "new.bin"}, "Input file error", 1},
        {{"c", "missing.bin", "rom.gbc", "0"}, "Input file error", 1},
        {{"c", ".", "new.bin"}, "Input file error", 1},
        {{"c", "all.bin", "old.bin"}, "Control code error", 1},
        {{"c", "all.bin", "rom.gbc", "0"}, "Control code error", 1},
        {{"c", "big.bin", "old.bin"}, "Input size error", 1},
        {{"c", "big.bin", "rom.gbc", "0"}, "Input size error", 1},
        {{"c", "in.bin", "new.bin", "0"}, "Output file error", 1},  // image must exist
        {{"c", "in.bin", ".", "0"}, "Output file error", 1},
        {{"c", "in.bin", "no/dir/new.bin"}, "Output file error", 1},
        {{"c", "in.bin", "in.bin"}, "Output file error", 1},
        {{"c", "in.bin", "rom.gbc", "-16"}, "Offset error", 1},
        {{"c", "in.bin", "rom.gbc", "0x1ffffffff"}, "Offset error", 1},
    };
    for (const auto& c : cases) {
        const run_result r = run(c.args);
        EXPECT_EQ(r.out, C_MODE) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(r.err, c.err) << c.args[1] << " " << c.args[2];
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2];
        EXPECT_FALSE(dir.exists("new.bin"));
        EXPECT_EQ(dir.read("rom.gbc"), img);
        EXPECT_EQ(dir.read("old.bin"), from_text("keep me"));
        EXPECT_EQ(dir.read("in.bin"), from_text("some text to pack"));
    }
    // The largest input that fits is accepted.
    expect(run({"c", "max.bin", "new.bin"}), c_success("f000", "a03"), "", 0);
}

// ---- faults of the files themselves ----

bool under_launcher() {
    const char* launcher = std::getenv("VORLANE_GBC_LAUNCHER");
    return launcher && *launcher;
}

// Byte mode: line-feed, carriage-return and end-of-file (1a) bytes pass through untouched.
TEST_F(Cli, ControlCharactersPassThroughByteForByte) {
    const bytes input = random_alphabet(5000, 4, 3);  // values 0..3, mapped below
    bytes data(input.size());
    const uint8_t map[4] = {0x0a, 0x1a, 0x0d, 0x00};
    for (size_t i = 0; i < input.size(); ++i) {
        data[i] = map[input[i]];
    }
    dir.write("in.bin", data);
    ASSERT_EQ(run({"c", "in.bin", "block.bin"}).status, 0);
    EXPECT_EQ(dir.read("block.bin"), make_block(data));
    const bytes img = bytes(3000, 0x1a);
    dir.write("rom.gbc", img);
    ASSERT_EQ(run({"c", "in.bin", "rom.gbc", "0x10"}).status, 0);
    bytes want = img;
    const bytes block = make_block(data);
    want.resize(std::max(want.size(), 0x10 + block.size()), 0);
    std::copy(block.begin(), block.end(), want.begin() + 0x10);
    EXPECT_EQ(dir.read("rom.gbc"), want);
    ASSERT_EQ(run({"d", "rom.gbc", "out.bin", "0x10"}).status, 0);
    EXPECT_EQ(dir.read("out.bin"), data);
}

// A full device accepts the open and fails the write or the close: never a success.
TEST_F(Cli, WriteToFullDeviceFails) {
    if (under_launcher() || !std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "needs /dev/full";
    }
    dir.write("rom.gbc", image_with(64, 0, from_hex("04 00 00 41 42 43 44")));
    dir.write("in.bin", english_text(3000, 1));
    const run_result d = run({"d", "rom.gbc", "/dev/full", "0"});
    EXPECT_EQ(d.out, d_success("4"));
    EXPECT_EQ(d.err, "Output file error");
    EXPECT_EQ(d.status, 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"c", "in.bin", "/dev/full"},
          {"c", "in.bin", "/dev/full", "0"}}) {
        const run_result c = run(args);
        EXPECT_EQ(c.err, "Output file error") << args.size();
        EXPECT_EQ(c.status, 1);
    }
}

// An input that cannot be measured (a pipe) is refused, and nothing is created.
TEST_F(Cli, InputThatCannotBeMeasuredOrPositioned) {
    if (under_launcher()) {
        GTEST_SKIP() << "needs a POSIX pipe";
    }
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing so that the tool's open does not wait for a writer.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd,
                    "\x04\x00\x00"
                    "ABCD",
                    7),
              7);
    const run_result c = run({"c", "pipe", "out.bin"});
    EXPECT_EQ(c.err, "Input file error");
    EXPECT_EQ(c.status, 1);
    // Not a regular file: refused before it is read, as every input is.
    const run_result d = run({"d", "pipe", "out.bin", "0"});
    EXPECT_EQ(d.err, "Input file error");
    EXPECT_EQ(d.status, 1);
    EXPECT_FALSE(dir.exists("out.bin"));
    close(fd);
}

// The input shrinks after it has been measured: the short read is refused, and no output is
// created or changed. (The input is larger than the C library's buffer, which may already hold a
// small file whole by the time it has been measured.)
TEST_F(Cli, InputThatShrinksBeforeItIsRead) {
    if (under_launcher()) {
        GTEST_SKIP() << "preloads a POSIX library";
    }
    const std::vector<std::string> fault = {std::string("LD_PRELOAD=") + VORLANE_FAULT_INJECT_PATH,
                                            "VORLANE_FAULT_SHRINK=1",
                                            "ASAN_OPTIONS=verify_asan_link_order=0"};
    const bytes img = random_bytes(2000, 4);
    dir.write("rom.gbc", img);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"c", "in.bin", "out.bin"}, {"c", "in.bin", "rom.gbc", "16"}}) {
        dir.write("in.bin", english_text(40000, 2));
        const run_result r = run_tool(args, dir.path(), fault);
        EXPECT_EQ(r.out, C_MODE);
        EXPECT_EQ(r.err, "Input file error");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(dir.exists("out.bin"));
        EXPECT_EQ(dir.read("rom.gbc"), img);
        EXPECT_EQ(dir.read("in.bin").size(), 20000u);  // the fault did happen
    }
}

// The read-back check before every write: a test build of the tool corrupts every block between
// compression and the check, which refuses it. Nothing is created or changed, in any form.
TEST_F(Cli, BlockThatDoesNotReadBackIsNeverWritten) {
    const bytes input = english_text(500, 4);
    const bytes old_output = from_text("an older output");
    const bytes img = image_with(2000, 0x100, make_block(input));
    dir.write("in.bin", input);
    dir.write("empty.bin", {});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"c", "in.bin", "out.bin"},
          {"c", "empty.bin", "out.bin"},
          {"--smallest", "c", "in.bin", "out.bin"},
          {"c", "in.bin", "old.bin"},
          {"c", "in.bin", "rom.gbc", "0x100"},
          {"--smallest", "--fit", "c", "in.bin", "rom.gbc", "0x100"},
          {"-q", "c", "in.bin", "rom.gbc", "0x100"}}) {
        dir.write("rom.gbc", img);
        dir.write("old.bin", old_output);
        const run_result r = run_program(VORLANE_GBC_CORRUPTING_PATH, args, dir.path());
        EXPECT_EQ(r.out, args[0] == "-q" ? "" : C_MODE) << args[1];
        EXPECT_EQ(r.err, "Verify error") << args[1];
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_FALSE(dir.exists("out.bin")) << args[1];
        EXPECT_EQ(dir.read("old.bin"), old_output) << args[1];
        EXPECT_EQ(dir.read("rom.gbc"), img) << args[1];
    }
    // The same build decodes as the tool does: only making a block is corrupted.
    EXPECT_EQ(run_program(VORLANE_GBC_CORRUPTING_PATH, {"-q", "d", "rom.gbc", "out.bin", "0x100"},
                          dir.path())
                  .status,
              0);
    EXPECT_EQ(dir.read("out.bin"), input);
}

// ---- options ----

const std::string HELP_TAIL = "Options:\n";

TEST_F(Cli, HelpAndVersion) {
    for (const char* help : {"-h", "--help"}) {
        const run_result r = run({help});
        EXPECT_EQ(r.out.substr(0, BANNER.size()), BANNER) << help;
        EXPECT_EQ(r.out.substr(BANNER.size(), HELP_TAIL.size()), HELP_TAIL) << help;
        for (const char* option : {"--quiet", "--verbose", "--fit", "--smallest", "--scan"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    expect(run({"--version"}), std::string("vorlane_gbc ") + VORLANE_GBC_VERSION + "\n", "", 0);
    // Help wins over the rest of the command line, which is not run.
    EXPECT_EQ(run({"c", "in.bin", "out.bin", "--help"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Options that are unknown, malformed or do not apply to the form: the usage and
// "Parameters error", status -1, and no file touched.
TEST_F(Cli, OptionsThatDoNotApplyAreRefused) {
    dir.write("in.bin", from_text("some text to pack"));
    const bytes img = image_with(256, 0x10, make_block(from_text("some other text")));
    dir.write("rom.gbc", img);
    const std::vector<std::string> cases[] = {
        {"-x", "c", "in.bin", "out.bin"},
        {"c", "in.bin", "out.bin", "--bogus"},
        {"-x"},
        {"-"},
        {"--fit", "c", "in.bin", "out.bin"},
        {"--fit", "d", "rom.gbc", "out.bin", "0x10"},
        {"--smallest", "d", "rom.gbc", "out.bin", "0x10"},
        {"--smallest", "x", "in.bin", "out.bin"},
        {"-v", "x", "in.bin", "out.bin"},
        {"--all", "c", "in.bin", "out.bin"},
        {"--min-size", "5", "c", "in.bin", "out.bin"},
        {"--max-ratio=0.5", "d", "rom.gbc", "out.bin", "0x10"},
        {"-v", "-q", "d", "rom.gbc", "out.bin", "0x10"},
        {"--fit=1", "c", "in.bin", "rom.gbc", "0x10"},
        {"--quiet=yes", "c", "in.bin", "out.bin"},
        {"--help=1"},
        {"-qv", "c", "in.bin", "out.bin"},
        {"--scan", "--min-size", "x", "rom.gbc"},
        {"--scan", "--min-size=0x1q", "rom.gbc"},
        {"--scan", "--min-size", "0x", "rom.gbc"},
        {"--scan", "--min-size=0x100000000", "rom.gbc"},
        {"--scan", "--min-size", "4294967296", "rom.gbc"},
        {"--scan", "--max-ratio", "-1", "rom.gbc"},
        {"rom.gbc", "--min-size"},
    };
    for (const auto& args : cases) {
        // A value that cannot be read on a run of --scan: --scan's usage.
        const bool quiet = std::find(args.begin(), args.end(), "-q") != args.end();
        expect(run(args),
               quiet                 ? ""
               : args[0] == "--scan" ? usage_of("--scan")
                                     : BANNER,
               "Parameters error", 255);
        EXPECT_FALSE(dir.exists("out.bin")) << args[0];
        EXPECT_EQ(dir.read("rom.gbc"), img) << args[0];
    }
}

// A command whose arguments or options do not fit it: its own usage instead of the banner (none
// with -q), also where an option cannot be read, the option that does not apply to it named on
// the line before "Parameters error", status -1, and no file touched.
TEST_F(Cli, CommandsRefusedWithTheirUsage) {
    const bytes img = image_with(256, 0x10, make_block(from_text("some other text")));
    dir.write("rom.gbc", img);
    struct row {
        std::vector<std::string> args;
        std::string command;  // whose usage is printed; none with -q
        std::string err;
    };
    const row rows[] = {
        {{"--scan"}, "--scan", "Parameters error"},
        {{"--scan", "rom.gbc", "in.bin"}, "--scan", "Parameters error"},
        {{"--scan", "d", "rom.gbc", "out.bin", "0x10"}, "--scan", "Parameters error"},
        {{"--scan", "--smallest", "rom.gbc"},
         "--scan",
         "--smallest does not apply to --scan\nParameters error"},
        {{"--scan", "-v", "rom.gbc"}, "--scan", "-v does not apply to --scan\nParameters error"},
        {{"--scan", "-q", "--fit", "rom.gbc"},
         "",
         "--fit does not apply to --scan\nParameters error"},
        {{"--unpack", "rom.gbc"}, "--unpack", "Parameters error"},
        {{"--unpack", "-q", "-v", "rom.gbc", "new"},
         "",
         "-q and -v cannot be given together\nParameters error"},
        {{"--unpack", "--verbose", "--quiet", "rom.gbc", "new"},
         "",
         "--quiet and --verbose cannot be given together\nParameters error"},
        {{"--unpack", "--width=8", "rom.gbc", "new"},
         "--unpack",
         "--width does not apply to --unpack without --png\nParameters error"},
        {{"--pack", "proj", "rom.gbc"}, "--pack", "Parameters error"},
        {{"--pack", "--patch=", "proj", "rom.gbc", "out.gbc"}, "--pack", "Parameters error"},
        {{"-x", "--pack", "proj", "rom.gbc", "out.gbc"}, "--pack", "Parameters error"},
        {{"--pack", "--checksum", "proj", "rom.gbc", "out.gbc"},
         "--pack",
         "--checksum does not apply to --pack\nParameters error"},
        {{"--pointers", "-v", "rom.gbc", "0x10"},
         "--pointers",
         "-v does not apply to --pointers\nParameters error"},
        {{"--to-png", "-v", "a.bin", "b.png"},
         "--to-png",
         "-v does not apply to --to-png\nParameters error"},
        {{"--from-png", "a.png"}, "--from-png", "Parameters error"},
        {{"--find-tables", "--max-ratio=0.5", "rom.gbc"},
         "--find-tables",
         "--max-ratio does not apply to --find-tables\nParameters error"},
        {{"--to-text", "a.bin", "b.txt"},
         "--to-text",
         "--to-text needs --tbl FILE\nParameters error"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.back());
        expect(run(r.args), r.command.empty() ? "" : usage_of(r.command), r.err, 255);
        EXPECT_FALSE(dir.exists("new"));
        EXPECT_EQ(dir.read("rom.gbc"), img);
    }
}

TEST_F(Cli, OptionsStandAnywhereAndDoubleDashEndsThem) {
    const bytes input = english_text(700, 5);
    dir.write("-in.bin", input);
    dir.write("in.bin", input);
    const bytes block = make_block(input);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "c", "in.bin", "out.bin"},
          {"c", "in.bin", "out.bin", "--quiet"},
          {"c", "-q", "--", "-in.bin", "out.bin"},
          {"c", "--", "-in.bin", "out.bin", "-q"}}) {
        const run_result r = run(args);
        if (args.back() == "-q") {
            // After "--", "-q" is a name: three names make the insert form, whose image is missing.
            EXPECT_EQ(r.err, "Output file error");
            EXPECT_EQ(r.status, 1);
            continue;
        }
        expect(r, "", "", 0);
        EXPECT_EQ(dir.read("out.bin"), block) << args[1];
        std::filesystem::remove(dir.file("out.bin"));
    }
    // An offset with a minus sign is no option: it keeps its own refusal.
    dir.write("rom.gbc", bytes(64, 0));
    EXPECT_EQ(run({"c", "in.bin", "rom.gbc", "-16"}).err, "Offset error");
}

TEST_F(Cli, QuietPrintsNothingButErrors) {
    const bytes input = tile_graphics(3000, 1);
    dir.write("in.bin", input);
    dir.write("rom.gbc", image_with(8000, 0x100, make_block(input)));
    expect(run({"-q", "c", "in.bin", "out.bin"}), "", "", 0);
    expect(run({"-q", "c", "in.bin", "rom.gbc", "0x100"}), "", "", 0);
    expect(run({"-q", "d", "rom.gbc", "back.bin", "0x100"}), "", "", 0);
    EXPECT_EQ(dir.read("back.bin"), input);
    expect(run({"-q", "d", "missing.gbc", "x.bin", "0"}), "", "Input file error", 1);
    expect(run({"-q", "d", "rom.gbc"}), "", "Parameters error", 255);
    expect(run({"-q", "x", "rom.gbc", "out.bin"}), "", "", 0);
}

TEST_F(Cli, VerboseTellsWhereTheBlockLies) {
    const bytes input = english_text(1000, 6);
    const bytes block = make_block(input);
    char ends[32], block_hex[16];
    std::snprintf(block_hex, sizeof block_hex, "%zx", block.size());
    std::snprintf(ends, sizeof ends, "%zx", 0x200 + block.size());
    dir.write("in.bin", input);
    dir.write("rom.gbc", image_with(4000, 0x200, block));
    expect(run({"d", "rom.gbc", "out.bin", "0x200", "-v"}),
           d_success("3e8") + "\nBlock ends at: " + ends, "", 0);
    expect(run({"--verbose", "c", "in.bin", "rom.gbc", "512"}),
           c_success("3e8", block_hex) + "\nWritten from: 200 to: " + ends, "", 0);
    expect(run({"-v", "c", "in.bin", "new.bin"}), c_success("3e8", block_hex), "", 0);
}

// --fit: a block is written in place only where it is no longer than the block it replaces.
TEST_F(Cli, FitWritesOnlyWhatFits) {
    const bytes old_data = english_text(2000, 7);
    const bytes old_block = make_block(old_data);
    const size_t at = 0x300;
    const bytes img = image_with(6000, at, old_block);
    char old_hex[16];
    std::snprintf(old_hex, sizeof old_hex, "%zx", old_block.size());

    struct fit_case {
        const char* name;
        bytes input;
        bool fits;
    };
    bytes edited = old_data;
    edited[100] = 'X';
    const fit_case cases[] = {
        {"shorter", english_text(1000, 7), true},
        {"the same data", old_data, true},
        {"longer", random_alphabet(2500, 255, 8), false},
        {"one byte edited", edited, make_block(edited).size() <= old_block.size()},
    };
    for (const auto& c : cases) {
        dir.write("rom.gbc", img);
        dir.write("in.bin", c.input);
        const bytes block = make_block(c.input);
        char in_hex[16], out_hex[16];
        std::snprintf(in_hex, sizeof in_hex, "%zx", c.input.size());
        std::snprintf(out_hex, sizeof out_hex, "%zx", block.size());
        const run_result r = run({"c", "--fit", "in.bin", "rom.gbc", "0x300"});
        EXPECT_EQ(r.out, c_success(in_hex, out_hex) + "\nSize of the block replaced: " + old_hex)
            << c.name;
        bytes want = img;
        if (c.fits) {
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_EQ(r.status, 0) << c.name;
            // The old block's bytes past the new one's end stay as they were.
            std::copy(block.begin(), block.end(), want.begin() + at);
        } else {
            EXPECT_EQ(r.err, "Fit error") << c.name;
            EXPECT_EQ(r.status, 1) << c.name;
        }
        EXPECT_EQ(dir.read("rom.gbc"), want) << c.name;
    }
}

TEST_F(Cli, FitRefusesWhereNoWholeBlockLies) {
    const bytes input = from_text("abcdabcdXY");
    dir.write("in.bin", input);
    // A literal block of 0x40 bytes that the image's end cuts short, and a header alone.
    const bytes img = concat({random_bytes(32, 1), from_hex("40 00 ff 41 42 43")});
    for (const char* offset : {"32", "36", "37", "1000"}) {
        dir.write("rom.gbc", img);
        const run_result r = run({"c", "in.bin", "rom.gbc", offset, "--fit"});
        EXPECT_EQ(r.out, c_success("a", "c")) << offset;
        EXPECT_EQ(r.err, "Fit error") << offset;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(dir.read("rom.gbc"), img) << offset;
    }
    // Refusals that come before the fit check keep their own messages.
    expect(run({"--fit", "c", "in.bin", "missing.gbc", "0"}), C_MODE, "Output file error", 1);
    expect(run({"--fit", "c", "in.bin", "rom.gbc", "-1"}), C_MODE, "Offset error", 1);
    EXPECT_EQ(dir.read("rom.gbc"), img);
}

// --checksum: c into an image sets the global checksum where the cartridge header is valid; -v
// says when a write left it wrong. Nothing is written where it cannot be set.
TEST_F(Cli, ChecksumOfTheImageWrittenInto) {
    const bytes input = english_text(700, 12);
    const bytes block = make_block(input);
    dir.write("in.bin", input);
    bytes cartridge = image_with(0x1000, 0x400, make_block(english_text(900, 13)));
    uint8_t x = 0;
    for (size_t i = 0x134; i < 0x14d; ++i) {
        x = static_cast<uint8_t>(x - cartridge[i] - 1);
    }
    cartridge[0x14d] = x;
    set_global_checksum(cartridge.data(), cartridge.size());
    char in_hex[16], out_hex[16], ends[32];
    std::snprintf(in_hex, sizeof in_hex, "%zx", input.size());
    std::snprintf(out_hex, sizeof out_hex, "%zx", block.size());
    std::snprintf(ends, sizeof ends, "%zx", 0x400 + block.size());
    const std::string written = c_success(in_hex, out_hex) + "\nWritten from: 400 to: " + ends;
    bytes plain = cartridge;
    std::copy(block.begin(), block.end(), plain.begin() + 0x400);
    bytes right = plain;
    set_global_checksum(right.data(), right.size());
    ASSERT_FALSE(global_checksum_valid(plain.data(), plain.size()));
    char sum[16];
    std::snprintf(sum, sizeof sum, "%x", global_checksum(right.data(), right.size()));

    struct row {
        std::vector<std::string> options;
        std::string out;
        bytes image;
    };
    const row rows[] = {
        {{}, c_success(in_hex, out_hex), plain},
        {{"-v"}, written + "\nThe global checksum is now wrong (--checksum sets it)", plain},
        {{"--checksum"}, c_success(in_hex, out_hex), right},
        {{"--checksum", "-v"}, written + "\nGlobal checksum set: " + sum, right},
        {{"--checksum", "--fit", "-q"}, "", right},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.options.empty() ? "plain" : r.options[0] + " " + r.options.back());
        dir.write("rom.gbc", cartridge);
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"c", "in.bin", "rom.gbc", "0x400"});
        expect(run(args), r.out, "", 0);
        EXPECT_EQ(dir.read("rom.gbc"), r.image);
    }

    // -v says nothing of a checksum that is still right: the same block again.
    dir.write("rom.gbc", right);
    expect(run({"-v", "c", "in.bin", "rom.gbc", "0x400"}), written, "", 0);
    EXPECT_EQ(dir.read("rom.gbc"), right);

    // Refused before anything is written: no valid header, a block over the checksum's bytes,
    // and --checksum anywhere but c into an image.
    bytes no_header = cartridge;
    no_header[0x14d] ^= 1;
    const std::string over = "--checksum: the block (0x14f..0x" + [&] {
        char end[16];
        std::snprintf(end, sizeof end, "%zx", 0x14f + block.size() - 1);
        return std::string(end);
    }() + ") covers the global checksum (0x14e..0x14f)\nHeader error";
    for (const auto& [image, offset, err] :
         std::vector<std::tuple<bytes, std::string, std::string>>{
             {no_header, "0x400",
              "--checksum: the image has no valid cartridge header\nHeader error"},
             {cartridge, "0x14f", over}}) {
        dir.write("rom.gbc", image);
        expect(run({"--checksum", "c", "in.bin", "rom.gbc", offset}), c_success(in_hex, out_hex),
               err, 1);
        EXPECT_EQ(dir.read("rom.gbc"), image);
    }
    expect(run({"--checksum", "c", "in.bin", "new.bin"}), BANNER, "Parameters error", 255);
    expect(run({"--checksum", "d", "rom.gbc", "new.bin", "0x400"}), BANNER, "Parameters error",
           255);
    EXPECT_FALSE(dir.exists("new.bin"));
}

// --smallest: a block no longer than the exact one that reads back as the input, in both forms
// and with --fit, which then measures the smallest block.
TEST_F(Cli, SmallestBlocks) {
    const bytes input = tile_map(20000, 3);
    const bytes exact = make_block(input);
    dir.write("in.bin", input);
    ASSERT_EQ(run({"--smallest", "c", "in.bin", "small.bin"}).status, 0);
    const bytes small = dir.read("small.bin");
    EXPECT_LE(small.size(), exact.size());
    EXPECT_EQ(bytes(small.begin(), small.begin() + 3), bytes(exact.begin(), exact.begin() + 3));
    EXPECT_EQ(expand_block(small), input);
    char in_hex[16], small_hex[16];
    std::snprintf(in_hex, sizeof in_hex, "%zx", input.size());
    std::snprintf(small_hex, sizeof small_hex, "%zx", small.size());

    // In place, where only the smallest block fits: the old block is exactly as long.
    bytes img = image_with(40000, 0x800, small);
    dir.write("rom.gbc", img);
    const run_result exact_run = run({"--fit", "c", "in.bin", "rom.gbc", "0x800"});
    if (exact.size() > small.size()) {
        EXPECT_EQ(exact_run.err, "Fit error");
        EXPECT_EQ(dir.read("rom.gbc"), img);
    }
    expect(run({"c", "--fit", "--smallest", "in.bin", "rom.gbc", "0x800"}),
           c_success(in_hex, small_hex) + "\nSize of the block replaced: " + small_hex, "", 0);
    EXPECT_EQ(dir.read("rom.gbc"), img);  // the same block, written over itself
    ASSERT_EQ(run({"-q", "d", "rom.gbc", "back.bin", "0x800"}).status, 0);
    EXPECT_EQ(dir.read("back.bin"), input);

    // Refusals stay those of c mode.
    dir.write("all.bin", every_byte_value());
    expect(run({"--smallest", "c", "all.bin", "x.bin"}), C_MODE, "Control code error", 1);
    EXPECT_FALSE(dir.exists("x.bin"));
}

// The safe edit: take a block out, change it, put it back only if it fits.
TEST_F(Cli, SafeEditRoundTrip) {
    const bytes text = english_text(3000, 9);
    const bytes img = image_with(20000, 0x1000, make_block(text));
    dir.write("rom.gbc", img);
    ASSERT_EQ(run({"-q", "d", "rom.gbc", "text.bin", "0x1000"}).status, 0);
    bytes edited = dir.read("text.bin");
    ASSERT_EQ(edited, text);
    edited.resize(2900);
    dir.write("text.bin", edited);
    ASSERT_EQ(run({"-q", "--fit", "c", "text.bin", "rom.gbc", "0x1000"}).status, 0);
    ASSERT_EQ(run({"-q", "d", "rom.gbc", "back.bin", "0x1000"}).status, 0);
    EXPECT_EQ(dir.read("back.bin"), edited);
}

}  // namespace

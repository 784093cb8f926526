// End to end against the real executable: what --pack and --unpack write, and what every command
// reads, where names are odd, files are not what they seem, and writes fail. Outputs are compared
// as files, targets checked before the first rename, a run removes only what it made, and every
// input file is refused before it is read when it is not regular or too large for its kind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cartridge.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

using namespace vorlane;
namespace fs = std::filesystem;

namespace {

bool under_launcher() {
    const char* launcher = std::getenv("VORLANE_GBC_LAUNCHER");
    return launcher && *launcher;
}

std::string tool_path() {
    const char* program = std::getenv("VORLANE_GBC");
    return program && *program ? program : VORLANE_GBC_PATH;
}

// Every name under `root` with its contents (a large sparse file: its size), a link's target or
// the kind of the file, to show that a run wrote, renamed, removed or left behind nothing.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).generic_string();
        const fs::file_status status = e.symlink_status();
        if (fs::is_symlink(status)) {
            files[name] = "-> " + fs::read_symlink(e.path()).generic_string();
        } else if (fs::is_regular_file(status) && fs::file_size(e.path()) > (1u << 20)) {
            files[name] = std::to_string(fs::file_size(e.path())) + " bytes";
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(e.path(), std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            files[name] = "(kind " + std::to_string(static_cast<int>(status.type())) + ")";
        }
    }
    return files;
}

// An image of 0x3000 bytes with two blocks (zeros at 0x40, text at 0x200) and no valid cartridge
// header, unpacked into "proj"; out.gbc holds other bytes.
class CliWrites : public tool_test {
  protected:
    void SetUp() override {
        image = random_bytes(0x3000, 94);
        const bytes zeros = make_block(bytes(100, 0));
        const bytes text = make_block(english_text(3000, 92));
        std::copy(zeros.begin(), zeros.end(), image.begin() + 0x40);
        std::copy(text.begin(), text.end(), image.begin() + 0x200);
        dir.write("rom.gbc", image);
        dir.write("out.gbc", from_text("earlier output"));
        ASSERT_EQ(run({"--unpack", "rom.gbc", "proj"}).status, 0);
        dir.write("proj/blocks/0200.bin", english_text(2000, 92));  // an edit that fits
    }
    // A run refused with `err` and its status, every file as it was (a refused command line prints
    // the command's usage).
    void expect_refused(const std::vector<std::string>& args, const std::string& err) {
        const auto before = snapshot(dir.path());
        const run_result r = run(args);
        const bool usage = err == "Parameters error";
        EXPECT_EQ(r.err, err) << args[args.size() - 1];
        EXPECT_EQ(r.status, usage ? 255 : 1);
        EXPECT_EQ(r.out, usage ? usage_of(args[0]) : "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    // The image that the edit gives.
    bytes edited() {
        EXPECT_EQ(run({"--pack", "proj", "rom.gbc", "expected.gbc"}).status, 0);
        const bytes b = dir.read("expected.gbc");
        fs::remove(dir.file("expected.gbc"));
        return b;
    }
    bytes image;
};

TEST_F(CliWrites, OutAndPatchThatAreOneFileByAnyNameAreRefused) {
    if (under_launcher()) {
        GTEST_SKIP() << "makes POSIX links";
    }
    fs::create_directory(dir.file("sub"));
    fs::create_directory_symlink("sub", dir.file("via"));
    fs::create_hard_link(dir.file("rom.gbc"), dir.file("hard.gbc"));
    const std::vector<std::vector<std::string>> cases = {
        {"--pack", "--patch", "./new.gbc", "proj", "rom.gbc", "new.gbc"},
        {"--pack", "--patch", "sub/../new.gbc", "proj", "rom.gbc", "new.gbc"},
        {"--pack", "--patch", "missing/../new.gbc", "proj", "rom.gbc", "new.gbc"},
        {"--pack", "--patch", "via/new.gbc", "proj", "rom.gbc", "sub/new.gbc"},
        {"--pack", "--patch", dir.file("new.gbc"), "proj", "rom.gbc", "new.gbc"},
        {"--pack", "--patch", "./rom.gbc", "proj", "rom.gbc"},
        {"--pack", "--patch", "hard.gbc", "proj", "rom.gbc", "out.gbc"},
    };
    for (const auto& args : cases) {
        expect_refused(args, "Parameters error");
    }
}

TEST_F(CliWrites, ATargetThatIsNoRegularFileIsRefusedBeforeAnythingIsReplaced) {
    if (under_launcher()) {
        GTEST_SKIP() << "makes a POSIX FIFO";
    }
    fs::create_directory(dir.file("pdir"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir.file("to_fifo"));
    const std::vector<std::vector<std::string>> cases = {
        // OUT is the image: the patch, a folder, is checked before the image is replaced.
        {"--pack", "--patch", "pdir", "proj", "rom.gbc", "rom.gbc"},
        {"--pack", "--patch", "out.bps", "proj", "rom.gbc", "pdir"},
        {"--pack", "--patch", "fifo", "proj", "rom.gbc", "rom.gbc"},
        {"--pack", "proj", "rom.gbc", "fifo"},
        {"--pack", "proj", "rom.gbc", "to_fifo"},
        {"--pack", "--patch", "out.bps", "proj", "rom.gbc", "/dev/null"},
        {"--pack", "--patch", "no/such/folder.bps", "proj", "rom.gbc", "rom.gbc"},
    };
    for (const auto& args : cases) {
        expect_refused(args, "Output file error");
    }
    EXPECT_TRUE(fs::is_fifo(dir.file("fifo")));
}

TEST_F(CliWrites, TemporaryFilesAreShortAndGoneAndPermissionsAreKept) {
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX permissions";
    }
    const bytes expected = edited();
    // A name near the 255-byte limit: the temporary file's name does not grow with it.
    const std::string long_name = std::string(246, 'n') + ".gbc";
    ASSERT_EQ(run({"--pack", "proj", "rom.gbc", long_name}).status, 0);
    EXPECT_EQ(dir.read(long_name), expected);

    ASSERT_EQ(chmod(dir.file("out.gbc").c_str(), 0600), 0);
    dir.write("out.bps", from_text("old patch"));
    ASSERT_EQ(chmod(dir.file("out.bps").c_str(), 0640), 0);
    const run_result r = run({"--pack", "--patch", "out.bps", "proj", "rom.gbc", "out.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("out.gbc"), expected);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("out.gbc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(dir.file("out.bps").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const auto& f : snapshot(dir.path())) {
        EXPECT_EQ(f.first.find(".tmp"), std::string::npos) << f.first;
    }
}

// A file made read-only to keep it safe is not replaced, as opening it for writing would fail;
// nor is the patch renamed beside it. Root may write any file: it runs the tool as nobody.
TEST_F(CliWrites, AReadOnlyTargetIsRefusedBeforeAnythingIsReplaced) {
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX permissions";
    }
    std::vector<std::string> front;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "root, and no setpriv to run the tool as another user";
        }
        front = {"--reuid=65534", "--regid=65534", "--clear-groups", tool_path()};
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the user's folder to write in
    }
    const auto run_as_user = [&](std::vector<std::string> args) {
        if (front.empty()) {
            return run(args);
        }
        args.insert(args.begin(), front.begin(), front.end());
        return run_program("/usr/bin/setpriv", args, dir.path());
    };
    dir.write("out.bps", from_text("old patch"));
    ASSERT_EQ(chmod(dir.file("rom.gbc").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.file("out.gbc").c_str(), 0444), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--pack", "proj", "rom.gbc", "rom.gbc"},
        {"--pack", "--patch", "out.bps", "proj", "rom.gbc", "out.gbc"},
        {"--pack", "--patch", "out.gbc", "proj", "rom.gbc"},
    };
    for (const auto& args : cases) {
        const auto before = snapshot(dir.path());
        const run_result r = run_as_user(args);
        EXPECT_EQ(r.err, "Output file error") << args[args.size() - 1];
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST_F(CliWrites, ALinkAsOutIsFollowedAndKept) {
    if (under_launcher()) {
        GTEST_SKIP() << "makes POSIX links";
    }
    const bytes expected = edited();
    fs::create_symlink("out.gbc", dir.file("link.gbc"));
    fs::create_symlink("later.gbc", dir.file("dangling.gbc"));
    ASSERT_EQ(run({"--pack", "proj", "rom.gbc", "link.gbc"}).status, 0);
    ASSERT_EQ(run({"--pack", "proj", "rom.gbc", "dangling.gbc"}).status, 0);
    EXPECT_EQ(fs::read_symlink(dir.file("link.gbc")), "out.gbc");
    EXPECT_EQ(fs::read_symlink(dir.file("dangling.gbc")), "later.gbc");
    EXPECT_EQ(dir.read("out.gbc"), expected);
    EXPECT_EQ(dir.read("later.gbc"), expected);
}

TEST_F(CliWrites, UnpackRemovesOnlyWhatItMade) {
    // A folder of no name would be the current one, which holds files.
    expect_refused({"--unpack", "rom.gbc", ""},
                   "the folder's name is empty: --unpack makes a new folder or fills an empty "
                   "one\nOutput file error");
    if (under_launcher()) {
        GTEST_SKIP() << "makes POSIX links";
    }
    fs::create_symlink("nowhere", dir.file("dangling"));
    fs::create_directory(dir.file("empty"));
    fs::create_directory_symlink("empty", dir.file("to_empty"));
    expect_refused(
        {"--unpack", "rom.gbc", "dangling"},
        "\"dangling\" is a link that leads nowhere: --unpack makes a new folder or fills "
        "an empty one\nOutput file error");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.file("dangling"))));
    // A link to an empty folder is a folder to fill; the link stays.
    ASSERT_EQ(run({"--unpack", "rom.gbc", "to_empty"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.file("to_empty"))));
    EXPECT_TRUE(dir.exists("empty/manifest.json"));
    // Missing folders above the folder are made.
    ASSERT_EQ(run({"--unpack", "rom.gbc", "a/b/c"}).status, 0);
    EXPECT_TRUE(dir.exists("a/b/c/blocks/0040.bin"));
}

// A child under `ulimit -f`: a write past the limit fails (SIGXFSZ is ignored) and is reported,
// with every temporary and partial file removed.
TEST_F(CliWrites, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
    if (under_launcher()) {
        GTEST_SKIP() << "a POSIX shell's ulimit";
    }
    // 8 blocks of 512 bytes: the patch fits, the 12 KiB image does not.
    const auto limited = [&](std::vector<std::string> args) {
        std::vector<std::string> command = {"-c", "ulimit -f 8 && exec \"$0\" \"$@\"", tool_path()};
        command.insert(command.end(), args.begin(), args.end());
        return run_program("/bin/sh", command, dir.path());
    };
    auto before = snapshot(dir.path());
    run_result r = limited({"--pack", "--patch", "out.bps", "proj", "rom.gbc", "out.gbc"});
    EXPECT_EQ(r.err, "Output file error");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before);
    r = limited({"--pack", "proj", "rom.gbc", "rom.gbc"});
    EXPECT_EQ(r.err, "Output file error");
    EXPECT_EQ(snapshot(dir.path()), before);

    // A block of 30,000 bytes: its file passes the limit.
    bytes big = random_bytes(0x10000, 5);
    const bytes block = make_block(english_text(30000, 3));
    std::copy(block.begin(), block.end(), big.begin() + 0x400);
    dir.write("big.gbc", big);
    fs::create_directory(dir.file("empty"));
    before = snapshot(dir.path());
    for (const char* folder : {"new", "empty", "deep/er"}) {
        r = limited({"--unpack", "big.gbc", folder});
        EXPECT_EQ(r.err, "Output file error") << folder;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before) << folder;
    }
}

// Every file that a command reads: one that is not regular, or larger than its kind can be, is
// refused before a byte of it is read (a sparse file costs nothing to make).
TEST_F(CliWrites, InputFilesAreCheckedBeforeTheyAreRead) {
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX devices and sparse files";
    }
    const auto sparse = [&](const std::string& name, off_t size) {
        dir.write(name, {});
        ASSERT_EQ(truncate(dir.file(name).c_str(), size), 0);
    };
    sparse("huge.png", off_t{1} << 30);
    sparse("nine.pal", 9);
    sparse("big.pal", off_t{1} << 30);
    sparse("block.bin", 61441);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--from-png", "huge.png", "t.bin"}, "Input size error"},
        {{"--from-png", "/dev/zero", "t.bin"}, "Input file error"},
        {{"--from-png", "proj", "t.bin"}, "Input file error"},
        {{"--to-png", "/dev/zero", "t.png"}, "Input file error"},
        {{"--to-png", "huge.png", "t.png"}, "Input size error"},
        {{"--to-png", "--palette", "/dev/zero", "proj/blocks/0040.bin", "t.png"},
         "the palette file /dev/zero cannot be read\nPalette error"},
        {{"--to-png", "--palette", "big.pal", "proj/blocks/0040.bin", "t.png"},
         "a palette file holds 8 bytes (four colours of two bytes); this one holds 1073741824\n"
         "Palette error"},
        {{"--to-png", "--palette", "nine.pal", "proj/blocks/0040.bin", "t.png"},
         "a palette file holds 8 bytes (four colours of two bytes); this one holds 9\n"
         "Palette error"},
        {{"--scan", "/dev/zero"}, "Input file error"},
    };
    for (const auto& c : cases) {
        const auto before = snapshot(dir.path());
        const run_result r = run(c.first);
        EXPECT_EQ(r.err, c.second) << c.first[1];
        EXPECT_EQ(r.status, 1) << c.first[1];
        EXPECT_EQ(snapshot(dir.path()), before) << c.first[1];
    }
    // d and c mode print their banner first.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"d", "/dev/zero", "t.bin", "0"}, {"c", "/dev/zero", "t.bin"}}) {
        const run_result r = run(args);
        EXPECT_EQ(r.err, "Input file error") << args[0];
        EXPECT_FALSE(dir.exists("t.bin"));
    }
    EXPECT_EQ(run({"c", "block.bin", "t.bin"}).err, "Input size error");

    // In a folder: the manifest and the entries' files.
    sparse("proj/big.json", off_t{1} << 30);
    fs::rename(dir.file("proj/manifest.json"), dir.file("proj/real.json"));
    fs::create_symlink("big.json", dir.file("proj/manifest.json"));
    expect_refused({"--pack", "proj", "rom.gbc", "new.gbc"},
                   "manifest.json: holds more than 67108864 bytes\nManifest error");
    fs::remove(dir.file("proj/manifest.json"));
    fs::rename(dir.file("proj/real.json"), dir.file("proj/manifest.json"));
    fs::remove(dir.file("proj/blocks/0040.bin"));
    ASSERT_EQ(mkfifo(dir.file("proj/blocks/0040.bin").c_str(), 0600), 0);
    expect_refused({"--pack", "proj", "rom.gbc", "new.gbc"},
                   "0x40: \"blocks/0040.bin\" is missing or not a file\nManifest error");
}

}  // namespace

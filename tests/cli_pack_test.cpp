// End to end against the real executable: --unpack and --pack. The round trip on made images, the
// manifest's text, edited blocks and the patches, and every refusal with every file left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cartridge.h"
#include "compress.h"
#include "patch_apply.h"
#include "test_data.h"
#include "tool_runner.h"
#include "tool_test.h"

using namespace vorlane;
namespace fs = std::filesystem;

namespace {

const std::string BLOCK_HEADER = "    offset      old      new     size block\n";

bool under_launcher() {
    const char* launcher = std::getenv("VORLANE_GBC_LAUNCHER");
    return launcher && *launcher;
}

std::string block_line(size_t offset, size_t old_length, size_t new_length, size_t size,
                       const char* block) {
    char line[128];
    std::snprintf(line, sizeof line, "%10s %8s %8s %8s %s\n", hex(offset).c_str(),
                  hex(old_length).c_str(), hex(new_length).c_str(), hex(size).c_str(), block);
    return line;
}

void put(bytes& image, size_t at, const bytes& block) {
    ASSERT_LE(at + block.size(), image.size());
    std::copy(block.begin(), block.end(), image.begin() + static_cast<long>(at));
}

// A cartridge header whose header checksum is right; the global checksum right too unless
// `global_right` is false. Without `valid`, the header checksum is wrong.
void set_header(bytes& image, bool valid, bool global_right = true) {
    for (size_t i = 0x134; i < 0x144; ++i) {
        image[i] = static_cast<uint8_t>("VORLANE TEST ROM"[i - 0x134]);
    }
    uint8_t x = 0;
    for (size_t i = 0x134; i < 0x14d; ++i) {
        x = static_cast<uint8_t>(x - image[i] - 1);
    }
    image[0x14d] = valid ? x : static_cast<uint8_t>(x + 1);
    set_global_checksum(image.data(), image.size());
    if (!global_right) {
        image[0x14f] ^= 1;
    }
}

// Random filler with blocks of every kind planted from 0x200 on, a third of them touching the one
// before.
struct planted_image {
    bytes image;
    std::vector<size_t> offsets;
};

planted_image plant_blocks(size_t size, size_t count, uint32_t seed) {
    planted_image p{random_bytes(size, seed), {}};
    uint32_t x = seed;
    const auto next = [&x](uint32_t bound) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % bound;
    };
    size_t at = 0x200;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = 40 + next(1500);
        const uint32_t s = seed + static_cast<uint32_t>(i);
        bytes data;
        switch (i % 7) {
            case 0:
                data = english_text(length, s);
                break;
            case 1:
                data = tile_graphics(length, s);
                break;
            case 2:
                data = tile_map(length, s);
                break;
            case 3:
                data = zero_runs(length, s);
                break;
            case 4:
                data = periodic(length, 3 + next(40), s);
                break;
            case 5:
                data = random_alphabet(length, 4, s);
                break;
            default:
                data = bytes(length, static_cast<uint8_t>(next(256)));
                break;
        }
        const bytes block = make_block(data);
        if (at + block.size() + 64 > size) {
            break;
        }
        put(p.image, at, block);
        p.offsets.push_back(at);
        at += block.size() + (next(3) == 0 ? 0 : 1 + next(64));
    }
    return p;
}

// Every file under `root` with its contents (a symbolic link: where it leads), to show that a run
// wrote, renamed or left behind nothing.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).generic_string();
        if (e.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(e.path()).generic_string();
        } else if (e.is_regular_file()) {
            files[name] = read_text(e.path().string());
        } else {
            files[name] = "(folder)";
        }
    }
    return files;
}

// The image that most tests use: 100 zero bytes at 0x40 and text at 0x200, in random filler of
// 0x3000 bytes, without a valid cartridge header.
struct small_project {
    bytes zeros = bytes(100, 0);
    bytes text = english_text(3000, 92);
    bytes zeros_block = make_block(zeros);
    bytes text_block = make_block(text);
    bytes image;
    small_project() {
        image = random_bytes(0x3000, 94);
        put(image, 0x40, zeros_block);
        put(image, 0x200, text_block);
        set_header(image, false);
    }
    // The manifest's text with these entry lines.
    std::string manifest(const std::vector<std::string>& entries) const {
        std::string text = "{\n  \"image\": {\"size\": 12288, \"crc32\": \"" + crc_text() +
                           "\"},\n  \"blocks\": [";
        for (size_t i = 0; i < entries.size(); ++i) {
            text += (i ? ",\n    " : "\n    ") + entries[i];
        }
        return text + (entries.empty() ? "]\n}\n" : "\n  ]\n}\n");
    }
    std::string crc_text() const {
        char crc[16];
        std::snprintf(crc, sizeof crc, "0x%08x", crc_of(image, image.size()));
        return crc;
    }
    std::string zeros_entry() const {
        return "{\"offset\": \"0x40\", \"file\": \"blocks/0040.bin\", \"size\": \"0x64\", "
               "\"stored_length\": \"0xa\", \"code\": \"0x01\"}";
    }
    std::string text_entry() const {
        return "{\"offset\": \"0x200\", \"file\": \"blocks/0200.bin\", \"size\": \"0xbb8\", "
               "\"stored_length\": \"" +
               hex(text_block.size()) + "\", \"code\": \"0x00\"}";
    }
};

class CliPack : public tool_test {
  protected:
    // rom.gbc unpacked into proj, and out.gbc holding other bytes.
    void unpack_small() {
        dir.write("rom.gbc", project.image);
        dir.write("out.gbc", from_text("earlier output"));
        const run_result r = run({"--unpack", "rom.gbc", "proj"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    small_project project;
};

TEST_F(CliPack, UnpackWritesTheManifestAndOneFilePerBlock) {
    unpack_small();
    EXPECT_EQ(read_text(dir.file("proj/manifest.json")),
              project.manifest({project.zeros_entry(), project.text_entry()}));
    EXPECT_EQ(dir.read("proj/blocks/0040.bin"), project.zeros);
    EXPECT_EQ(dir.read("proj/blocks/0200.bin"), project.text);
    EXPECT_EQ(snapshot(dir.file("proj")).size(), 4u);  // the manifest, blocks/ and two files
    const run_result r = run({"--unpack", "rom.gbc", "second"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "# scanned 12288 offsets, 3 exact blocks, 2 unpacked\n");
}

// Every name has as many digits as the image's last offset: 0xffff has four, 0x10000 five.
TEST_F(CliPack, UnpackNamesHaveTheDigitsOfTheLastOffset) {
    for (const auto& [size, name] : std::vector<std::pair<size_t, std::string>>{
             {0x10000, "proj/blocks/0040.bin"}, {0x10001, "proj/blocks/00040.bin"}}) {
        SCOPED_TRACE(size);
        scratch_dir d;
        bytes image = random_bytes(size, 95);
        put(image, 0x40, project.zeros_block);
        d.write("rom.gbc", image);
        ASSERT_EQ(run_tool({"--unpack", "rom.gbc", "proj"}, d.path()).status, 0);
        EXPECT_EQ(d.read(name), project.zeros);
    }
}

// -q: nothing printed; -v: each block and its file on standard output, then the summary as
// without it. The folder is the same.
TEST_F(CliPack, UnpackQuietAndVerbose) {
    dir.write("rom.gbc", project.image);
    const run_result plain = run({"--unpack", "rom.gbc", "plain"});
    ASSERT_EQ(plain.status, 0);
    expect(run({"--unpack", "-q", "rom.gbc", "quiet"}), "", "", 0);
    expect(run({"--unpack", "-v", "rom.gbc", "verbose"}),
           "    offset   stored     size file\n"
           "      0x40      0xa     0x64 blocks/0040.bin\n"
           "     0x200 " +
               std::string(8 - hex(project.text_block.size()).size(), ' ') +
               hex(project.text_block.size()) + "    0xbb8 blocks/0200.bin\n",
           plain.err, 0);
    for (const char* folder : {"quiet", "verbose"}) {
        EXPECT_EQ(snapshot(dir.file(folder)), snapshot(dir.file("plain"))) << folder;
    }
}

TEST_F(CliPack, UnpackTakesTheScanSettings) {
    dir.write("rom.gbc", project.image);
    EXPECT_EQ(run({"--unpack", "--min-size", "101", "rom.gbc", "proj"}).status, 0);
    EXPECT_EQ(read_text(dir.file("proj/manifest.json")), project.manifest({project.text_entry()}));
    EXPECT_EQ(run({"--unpack", "--max-ratio=0.1", "rom.gbc", "proj2"}).status, 0);
    EXPECT_EQ(read_text(dir.file("proj2/manifest.json")),
              project.manifest({project.zeros_entry()}));
}

TEST_F(CliPack, UnpackRefusesAFolderThatHoldsAnything) {
    dir.write("rom.gbc", project.image);
    fs::create_directories(dir.file("full/sub"));
    dir.write("file", from_text("not a folder"));
    fs::create_directory(dir.file("empty"));
    const auto before = snapshot(dir.path());
    const std::string not_empty =
        " is not empty: --unpack makes a new folder or fills an empty one, and never writes over "
        "earlier work\nOutput file error";
    const std::string a_file =
        " is a file, not a folder: --unpack makes a new folder or fills an empty one\n"
        "Output file error";
    for (const auto& [folder, err] : std::vector<std::pair<std::string, std::string>>{
             {"full", "\"full\"" + not_empty},
             {"full/sub/..", "\"full/sub/..\"" + not_empty},
             {"file", "\"file\"" + a_file},
             {"rom.gbc", "\"rom.gbc\"" + a_file},
             {"file/sub",
              "\"file\" is a file, not a folder: \"file/sub\" cannot be made\nOutput file "
              "error"}}) {
        const run_result r = run({"--unpack", "rom.gbc", folder});
        EXPECT_EQ(r.status, 1) << folder;
        EXPECT_EQ(r.err, err) << folder;
        EXPECT_EQ(snapshot(dir.path()), before) << folder;
    }
    EXPECT_EQ(run({"--unpack", "rom.gbc", "empty"}).status, 0);
    EXPECT_TRUE(dir.exists("empty/manifest.json"));
    EXPECT_EQ(run({"--unpack", "missing.gbc", "new"}).err, "Input file error");
    EXPECT_FALSE(dir.exists("new"));
}

// The promise of the folder: built again without edits, it is the image byte for byte, and the
// patch of no change applies to the image and gives it back.
TEST_F(CliPack, RoundTripGivesTheImageByteForByte) {
    struct header_case {
        bool valid, global_right;
        const char* checksum;
    };
    const header_case cases[] = {
        {true, true, "updated"}, {true, false, "left wrong"}, {false, true, "no header"}};
    uint32_t seed = 7;
    for (const header_case& c : cases) {
        scratch_dir d;
        planted_image p = plant_blocks(0x50000, 400, seed++);
        ASSERT_GE(p.offsets.size(), 300u);
        set_header(p.image, c.valid, c.global_right);
        d.write("rom.gbc", p.image);
        run_result r = run_tool({"--unpack", "rom.gbc", "proj"}, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string scanned = "# scanned 327680 offsets, ";
        EXPECT_EQ(r.err.compare(0, scanned.size(), scanned), 0) << r.err;
        EXPECT_NE(r.err.find(" exact blocks, "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 10), " unpacked\n") << r.err;
        const std::string manifest = read_text(d.file("proj/manifest.json"));
        size_t entries = 0;
        for (size_t at = manifest.find("\"offset\""); at != std::string::npos;
             at = manifest.find("\"offset\"", at + 1)) {
            ++entries;
        }
        // The scan's rule may prefer a chance block inside a short planted block that saves more.
        size_t found = 0;
        for (const size_t offset : p.offsets) {
            char name[40];
            std::snprintf(name, sizeof name, "\"file\": \"blocks/%05zx.bin\"", offset);
            found += manifest.find(name) != std::string::npos;
        }
        EXPECT_GE(found * 100, p.offsets.size() * 95) << found << " of " << p.offsets.size();

        r = run_tool({"--pack", "--patch", "rom.bps", "proj", "rom.gbc", "out.gbc"}, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, BLOCK_HEADER);
        EXPECT_EQ(r.err, "# " + std::to_string(entries) +
                             " entries, 0 changed, 0 bytes to spare in the changed slots, "
                             "checksum: " +
                             c.checksum + "\n");
        EXPECT_EQ(d.read("out.gbc"), p.image) << c.checksum;
        EXPECT_EQ(d.read("rom.gbc"), p.image);
        EXPECT_EQ(apply_bps(p.image, d.read("rom.bps")), p.image);

        r = run_tool({"--pack", "--patch=rom.ips", "proj", "rom.gbc"}, d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(apply_ips(p.image, d.read("rom.ips")), p.image);
    }
}

// One block edited so that its exact block fits, one so that only the smallest block fits; the
// new image, the list, the summary, both patches, and --exact refusing the second.
TEST_F(CliPack, EditedBlocksGetTheExactOrTheSmallestBlock) {
    const bytes shorter(project.text.begin(), project.text.end() - 100);
    const bytes shorter_block = make_block(shorter);
    ASSERT_LE(shorter_block.size(), project.text_block.size());
    // Text, then zeros: the exact block stops its matches at 96 bytes, the smallest reaches 274.
    const bytes old_data = english_text(4000, 5);
    const bytes old_block = make_block(old_data);
    const bytes grown = concat({old_data, bytes(1200, 0)});
    const bytes grown_exact = make_block(grown);
    bytes grown_smallest(DATA_SIZE);
    grown_smallest.resize(compress_smallest(grown.data(), grown_smallest.data(), grown.size()));
    ASSERT_GT(grown_exact.size(), old_block.size());
    ASSERT_LE(grown_smallest.size(), old_block.size());

    bytes image = project.image;
    put(image, 0x1000, old_block);
    set_header(image, true);
    dir.write("rom.gbc", image);
    ASSERT_EQ(run({"--unpack", "rom.gbc", "proj"}).status, 0);
    dir.write("proj/blocks/0200.bin", shorter);
    dir.write("proj/blocks/1000.bin", grown);

    bytes expected = image;
    put(expected, 0x200, shorter_block);
    put(expected, 0x1000, grown_smallest);
    set_global_checksum(expected.data(), expected.size());

    run_result r = run({"--pack", "--patch", "new.bps", "proj", "rom.gbc", "new.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BLOCK_HEADER +
                         block_line(0x200, project.text_block.size(), shorter_block.size(),
                                    shorter.size(), "exact") +
                         block_line(0x1000, old_block.size(), grown_smallest.size(), grown.size(),
                                    "smallest"));
    const size_t spare =
        project.text_block.size() - shorter_block.size() + old_block.size() - grown_smallest.size();
    EXPECT_EQ(r.err, "# 3 entries, 2 changed, " + std::to_string(spare) +
                         " bytes to spare in the changed slots, checksum: updated\n");
    EXPECT_EQ(dir.read("new.gbc"), expected);
    EXPECT_TRUE(global_checksum_valid(expected.data(), expected.size()));
    EXPECT_EQ(apply_bps(image, dir.read("new.bps")), expected);
    EXPECT_EQ(dir.read("rom.gbc"), image);

    r = run({"--pack", "--patch", "new.IPS", "proj", "rom.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(apply_ips(image, dir.read("new.IPS")), expected);

    // -q: the same files, nothing printed.
    expect(run({"--pack", "-q", "--patch", "quiet.bps", "proj", "rom.gbc", "quiet.gbc"}), "", "",
           0);
    EXPECT_EQ(dir.read("quiet.gbc"), expected);
    EXPECT_EQ(dir.read("quiet.bps"), dir.read("new.bps"));

    const auto before = snapshot(dir.path());
    r = run({"--pack", "--exact", "--patch", "new.bps", "proj", "rom.gbc", "new.gbc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "0x1000: does not fit: the old block has " + hex(old_block.size()) +
                         " bytes, the exact block " + hex(grown_exact.size()) + ", the smallest " +
                         hex(grown_smallest.size()) +
                         "; declaring its \"pointers\" and \"free\" space in the manifest would "
                         "let it move\nFit error");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The read-back check of the build: a test build of the tool corrupts every block it makes, and
// the build refuses each changed block and writes nothing. An unedited folder makes no block.
TEST_F(CliPack, ABlockThatDoesNotReadBackIsNeverWritten) {
    unpack_small();
    ASSERT_EQ(run_program(VORLANE_GBC_CORRUPTING_PATH, {"--pack", "proj", "rom.gbc", "same.gbc"},
                          dir.path())
                  .status,
              0);
    EXPECT_EQ(dir.read("same.gbc"), project.image);
    dir.write("proj/blocks/0040.bin", bytes(90, 0));
    dir.write("proj/blocks/0200.bin", bytes(project.text.begin(), project.text.end() - 100));
    const auto before = snapshot(dir.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--pack", "proj", "rom.gbc", "out.gbc"},
          {"--pack", "--exact", "--patch", "new.bps", "proj", "rom.gbc", "out.gbc"}}) {
        const run_result r = run_program(VORLANE_GBC_CORRUPTING_PATH, args, dir.path());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "0x40: the new block does not read back as its data\n"
                  "0x200: the new block does not read back as its data\n"
                  "Verify error");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST_F(CliPack, OutMayBeTheImageItself) {
    unpack_small();
    const bytes shorter(project.text.begin(), project.text.begin() + 2000);
    dir.write("proj/blocks/0200.bin", shorter);
    const run_result r = run({"--pack", "proj", "rom.gbc", "rom.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes expected = project.image;
    put(expected, 0x200, make_block(shorter));
    EXPECT_EQ(dir.read("rom.gbc"), expected);
    // Nothing else appeared: the temporary file was renamed over the image.
    auto files = snapshot(dir.path());
    EXPECT_EQ(files.count("rom.gbc"), 1u);
    files.erase("rom.gbc");
    files.erase("out.gbc");
    for (const auto& f : files) {
        EXPECT_EQ(f.first.compare(0, 4, "proj"), 0) << f.first;
    }
}

TEST_F(CliPack, EntriesMayBeDeletedAndAddedByHandWithPlainNumbers) {
    unpack_small();
    // One entry left, without size, stored length and code, its numbers plain JSON numbers.
    write_text(dir.file("proj/manifest.json"),
               "{\"image\": {\"size\": 12288, \"crc32\": " +
                   std::to_string(crc_of(project.image, project.image.size())) +
                   "}, \"blocks\": [{\"offset\": 512, \"file\": \"blocks/0200.bin\"}]}");
    run_result r = run({"--pack", "proj", "rom.gbc", "same.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("same.gbc"), project.image);
    EXPECT_EQ(r.err,
              "# 1 entries, 0 changed, 0 bytes to spare in the changed slots, "
              "checksum: no header\n");
    // An edit of the 0x40 block is not seen: its entry is gone, its bytes stay.
    dir.write("proj/blocks/0040.bin", bytes(90, 0));
    dir.write("proj/blocks/0200.bin", bytes(3000, 'a'));
    r = run({"--pack", "proj", "rom.gbc", "edited.gbc"});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes expected = project.image;
    put(expected, 0x200, make_block(bytes(3000, 'a')));
    EXPECT_EQ(dir.read("edited.gbc"), expected);
}

// A refusal: the status, the failure lines and the message, and not one file changed, made or
// left behind.
struct refusal {
    const char* name;
    std::function<void(const scratch_dir&, const small_project&)> change;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error, or its start when it ends in "..."
    int status;
};

void expect_refusal(const refusal& c) {
    scratch_dir d;
    small_project project;
    d.write("rom.gbc", project.image);
    d.write("out.gbc", from_text("earlier output"));
    ASSERT_EQ(run_tool({"--unpack", "rom.gbc", "proj"}, d.path()).status, 0);
    if (c.change) {
        c.change(d, project);
    }
    const auto before = snapshot(d.path());
    const run_result r = run_tool(c.args, d.path());
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.err.size() > 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(r.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << c.name;
    } else {
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    EXPECT_EQ(snapshot(d.path()), before) << c.name;
}

const std::vector<std::string> PACK = {"--pack", "--patch", "out.bps",
                                       "proj",   "rom.gbc", "out.gbc"};

// Replaces the manifest with the small project's image and these entries.
std::function<void(const scratch_dir&, const small_project&)> entries(
    std::vector<std::string> lines) {
    return [lines](const scratch_dir& d, const small_project& p) {
        write_text(d.file("proj/manifest.json"), p.manifest(lines));
    };
}

std::function<void(const scratch_dir&, const small_project&)> manifest_text(std::string text) {
    return [text](const scratch_dir& d, const small_project&) {
        write_text(d.file("proj/manifest.json"), text);
    };
}

std::string entry(const std::string& offset, const std::string& file) {
    return "{\"offset\": " + offset + ", \"file\": " + file + "}";
}

TEST(CliPackRefusals, EntriesThatCannotBeBuilt) {
    const refusal cases[] = {
        {"another image",
         [](const scratch_dir& d, const small_project& p) {
             bytes other = p.image;
             other[0x2fff] ^= 1;
             d.write("rom.gbc", other);
         },
         PACK, "image: 12288 bytes, CRC-32 ...", 1},
        {"the file missing",
         [](const scratch_dir& d, const small_project&) {
             fs::remove(d.file("proj/blocks/0200.bin"));
         },
         PACK, "0x200: \"blocks/0200.bin\" is missing or not a file\nManifest error", 1},
        {"the file a folder",
         [](const scratch_dir& d, const small_project&) {
             fs::remove(d.file("proj/blocks/0200.bin"));
             fs::create_directory(d.file("proj/blocks/0200.bin"));
         },
         PACK, "0x200: \"blocks/0200.bin\" is missing or not a file\nManifest error", 1},
        {"the file too long",
         [](const scratch_dir& d, const small_project&) {
             d.write("proj/blocks/0040.bin", bytes(61441, 0));
         },
         PACK, "0x40: \"blocks/0040.bin\" holds more than 61440 bytes\nManifest error", 1},
        {"no control code free",
         [](const scratch_dir& d, const small_project&) {
             d.write("proj/blocks/0040.bin", every_byte_value());
         },
         PACK, "0x40: the data holds all 256 byte values: no control code is free\nManifest error",
         1},
        {"does not fit",
         [](const scratch_dir& d, const small_project&) {
             d.write("proj/blocks/0200.bin", random_alphabet(3000, 200, 1));
         },
         PACK, "0x200: does not fit: the old block has ...", 1},
        {"no whole block at the offset", entries({entry("\"0x2ffe\"", "\"blocks/0040.bin\"")}),
         PACK, "0x2ffe: no whole block at the offset\nManifest error", 1},
        {"two entries' blocks overlap",
         [](const scratch_dir& d, const small_project& p) {
             write_text(d.file("proj/manifest.json"),
                        p.manifest({p.zeros_entry(), entry("\"0x40\"", "\"blocks/0040.bin\"")}));
         },
         PACK,
         "0x40: the block (0x40..0x49) overlaps the block at 0x40\n"
         "0x40: the block (0x40..0x49) overlaps the block at 0x40\nManifest error",
         1},
        {"the size not the block's",
         entries({"{\"offset\": \"0x40\", \"file\": \"blocks/0040.bin\", \"size\": \"0x65\"}"}),
         PACK, "0x40: size 0x65 given, the block at the offset has 0x64\nManifest error", 1},
    };
    for (const refusal& c : cases) {
        expect_refusal(c);
    }
}

TEST(CliPackRefusals, HostileManifests) {
    const std::string zeros_file = "\"blocks/0040.bin\"";
    const std::string image_line =
        "\"image\": {\"size\": 12288, \"crc32\": \"" + small_project().crc_text() + "\"}";
    const std::string whole = small_project().manifest({small_project().zeros_entry()});
    std::string long_path = "blocks";
    while (long_path.size() < 400) {
        long_path += "/deeper";
    }
    const refusal cases[] = {
        {"not JSON", manifest_text("{\"image\": "), PACK,
         "manifest.json: parse error at line 1, column 11: ...", 1},
        {"a list", manifest_text("[]"), PACK,
         "manifest.json: the manifest is not a JSON object\nManifest error", 1},
        {"no manifest",
         [](const scratch_dir& d, const small_project&) {
             fs::remove(d.file("proj/manifest.json"));
         },
         PACK, "manifest.json: cannot be read\nManifest error", 1},
        {"no image", manifest_text("{\"blocks\": []}"), PACK,
         "manifest.json: no \"image\"\nManifest error", 1},
        {"blocks an object", manifest_text("{" + image_line + ", \"blocks\": {}}"), PACK,
         "manifest.json: \"blocks\" is not a list\nManifest error", 1},
        {"a key unknown at the top",
         manifest_text("{" + image_line + ", \"blocks\": [], \"block\": []}"), PACK,
         "manifest.json: unknown key \"block\"\nManifest error", 1},
        {"image size a word",
         manifest_text("{\"image\": {\"size\": \"big\", \"crc32\": 0}, \"blocks\": []}"), PACK,
         "manifest.json: \"size\" is not a hexadecimal number with 0x\nManifest error", 1},
        {"an entry a number", entries({"5"}), PACK,
         "blocks[0]: the entry is not an object\nManifest error", 1},
        {"offset true", entries({entry("true", zeros_file)}), PACK,
         "blocks[0]: \"offset\" is not a number or a hexadecimal string\nManifest error", 1},
        {"offset negative", entries({entry("-64", zeros_file)}), PACK,
         "blocks[0]: \"offset\" is not a number or a hexadecimal string\nManifest error", 1},
        {"offset a fraction", entries({entry("64.5", zeros_file)}), PACK,
         "blocks[0]: \"offset\" is not a number or a hexadecimal string\nManifest error", 1},
        {"offset decimal text", entries({entry("\"64\"", zeros_file)}), PACK,
         "blocks[0]: \"offset\" is not a hexadecimal number with 0x\nManifest error", 1},
        {"offset past 64 bits", entries({entry("\"0x10000000000000000\"", zeros_file)}), PACK,
         "blocks[0]: \"offset\" is too large: above 0xffffffffffffffff\nManifest error", 1},
        {"no file", entries({"{\"offset\": \"0x40\"}"}), PACK, "0x40: no \"file\"\nManifest error",
         1},
        {"file a number", entries({entry("\"0x40\"", "5")}), PACK,
         "0x40: \"file\" is not a string\nManifest error", 1},
        {"code too big",
         entries({"{\"offset\": \"0x40\", \"file\": \"blocks/0040.bin\", \"code\": \"0x100\"}"}),
         PACK, "0x40: \"code\" is above 0xff\nManifest error", 1},
        {"size not hexadecimal",
         entries({"{\"offset\": \"0x40\", \"file\": \"blocks/0040.bin\", \"size\": \"0xzz\"}"}),
         PACK, "0x40: \"size\" is not a hexadecimal number with 0x\nManifest error", 1},
        {"a key misspelt",
         entries({"{\"offset\": \"0x40\", \"file\": \"blocks/0040.bin\", \"sise\": \"0x64\"}"}),
         PACK, "0x40: unknown key \"sise\"\nManifest error", 1},
        {"offset past the image", entries({entry("\"0x3000\"", zeros_file)}), PACK,
         "0x3000: the offset is past the image's end (0x3000 bytes)\nManifest error", 1},
        {"absolute path", entries({entry("\"0x40\"", "\"/etc/passwd\"")}), PACK,
         "0x40: \"file\" is an absolute path\nManifest error", 1},
        {"a drive", entries({entry("\"0x40\"", "\"C:/Windows/win.ini\"")}), PACK,
         "0x40: \"file\" has a ':'\nManifest error", 1},
        {"backslash", entries({entry("\"0x40\"", "\"blocks\\\\0040.bin\"")}), PACK,
         "0x40: \"file\" has a '\\' (paths in the manifest use '/')\nManifest error", 1},
        {"dot dot", entries({entry("\"0x40\"", "\"../rom.gbc\"")}), PACK,
         "0x40: \"file\" has a \"..\" component\nManifest error", 1},
        {"a device of Windows", entries({entry("\"0x40\"", "\"blocks/nul.bin\"")}), PACK,
         "0x40: \"file\" has a name that Windows reads as a device or changes (\"nul.bin\")\n"
         "Manifest error",
         1},
        {"a name ending in a dot", entries({entry("\"0x40\"", "\"blocks/0040.bin.\"")}), PACK,
         "0x40: \"file\" has a name that Windows reads as a device or changes (\"0040.bin.\")\n"
         "Manifest error",
         1},
        {"a name ending in a space", entries({entry("\"0x40\"", "\"blocks/0040.bin \"")}), PACK,
         "0x40: \"file\" has a name that Windows reads as a device or changes (\"0040.bin \")\n"
         "Manifest error",
         1},
        {"dot dot inside", entries({entry("\"0x40\"", "\"blocks/../../rom.gbc\"")}), PACK,
         "0x40: \"file\" has a \"..\" component\nManifest error", 1},
        {"an empty name", entries({entry("\"0x40\"", "\"blocks//0040.bin\"")}), PACK,
         "0x40: \"file\" has an empty or \".\" component\nManifest error", 1},
        {"a key twice",
         entries({"{\"offset\": \"0x40\", \"file\": \"blocks/0040.bin\", \"offset\": \"0x200\"}"}),
         PACK, "manifest.json: the key \"offset\" is given twice in one object\nManifest error", 1},
        {"nested a million deep", entries({std::string(1000000, '[') + std::string(1000000, ']')}),
         PACK, "blocks[0]: the entry is not an object\nManifest error", 1},
        // The manifest is the whole file: the parser would stop at a NUL byte or after the value.
        {"a NUL byte after the value", manifest_text(whole + std::string("\0{\"blocks\": []}", 15)),
         PACK,
         "manifest.json: a NUL byte at offset " + std::to_string(whole.size()) +
             ": the manifest is text\nManifest error",
         1},
        {"text after the value", manifest_text(whole + "\n{\"blocks\": []}\n"), PACK,
         "manifest.json: text after the JSON value, at offset " + std::to_string(whole.size() + 1) +
             "\nManifest error",
         1},
        {"offset a JSON number past 64 bits", entries({entry("18446744073709551616", zeros_file)}),
         PACK, "blocks[0]: \"offset\" is too large: above 0xffffffffffffffff\nManifest error", 1},
        {"a long unknown key",
         entries({"{\"offset\": \"0x40\", \"file\": \"blocks/0040.bin\", \"" +
                  std::string(300, 'k') + "\": 1}"}),
         PACK, "0x40: unknown key \"" + std::string(80, 'k') + "...\" (300 bytes)\nManifest error",
         1},
        {"a long file name", entries({entry("\"0x40\"", "\"" + long_path + "\"")}), PACK,
         "0x40: \"" + long_path.substr(0, 80) + "...\" (" + std::to_string(long_path.size()) +
             " bytes) is missing or not a file\nManifest error",
         1},
        {"a device of Windows with a superscript digit",
         entries({entry("\"0x40\"", "\"blocks/com\xc2\xb9.bin\"")}), PACK,
         "0x40: \"file\" has a name that Windows reads as a device or changes "
         "(\"com\xc2\xb9.bin\")\n"
         "Manifest error",
         1},
        {"LPT with a superscript three", entries({entry("\"0x40\"", "\"LPT\xc2\xb3\"")}), PACK,
         "0x40: \"file\" has a name that Windows reads as a device or changes (\"LPT\xc2\xb3\")\n"
         "Manifest error",
         1},
        {"COM0", entries({entry("\"0x40\"", "\"blocks/Com0.txt\"")}), PACK,
         "0x40: \"file\" has a name that Windows reads as a device or changes (\"Com0.txt\")\n"
         "Manifest error",
         1},
    };
    for (const refusal& c : cases) {
        expect_refusal(c);
    }
}

TEST(CliPackRefusals, SymbolicLinkOutOfTheFolder) {
    if (under_launcher()) {
        GTEST_SKIP() << "makes POSIX symbolic links";
    }
    const refusal cases[] = {
        {"a file's link",
         [](const scratch_dir& d, const small_project& p) {
             d.write("outside.bin", p.zeros);
             fs::remove(d.file("proj/blocks/0040.bin"));
             fs::create_symlink("../../outside.bin", d.file("proj/blocks/0040.bin"));
         },
         PACK, "0x40: \"blocks/0040.bin\" leads out of the folder\nManifest error", 1},
        {"the manifest's link",
         [](const scratch_dir& d, const small_project&) {
             fs::rename(d.file("proj/manifest.json"), d.file("manifest.json"));
             fs::create_symlink("../manifest.json", d.file("proj/manifest.json"));
         },
         PACK, "manifest.json: \"manifest.json\" leads out of the folder\nManifest error", 1},
        {"a folder's link",
         [](const scratch_dir& d, const small_project&) {
             fs::rename(d.file("proj/blocks"), d.file("elsewhere"));
             fs::create_directory_symlink(d.file("elsewhere"), d.file("proj/blocks"));
         },
         PACK,
         "0x40: \"blocks/0040.bin\" leads out of the folder\n"
         "0x200: \"blocks/0200.bin\" leads out of the folder\n"
         "Manifest error",
         1},
    };
    for (const refusal& c : cases) {
        expect_refusal(c);
    }
    // A link that stays inside the folder is followed.
    scratch_dir d;
    small_project p;
    d.write("rom.gbc", p.image);
    ASSERT_EQ(run_tool({"--unpack", "rom.gbc", "proj"}, d.path()).status, 0);
    fs::rename(d.file("proj/blocks/0040.bin"), d.file("proj/zeros.bin"));
    fs::create_symlink("../zeros.bin", d.file("proj/blocks/0040.bin"));
    EXPECT_EQ(run_tool({"--pack", "proj", "rom.gbc", "out.gbc"}, d.path()).status, 0);
    EXPECT_EQ(d.read("out.gbc"), p.image);
}

TEST(CliPackRefusals, EveryFailureIsListedInOffsetOrderUnderOneMessage) {
    expect_refusal(
        {"three failures",
         [](const scratch_dir& d, const small_project& p) {
             d.write("proj/blocks/0200.bin", random_alphabet(3000, 200, 1));
             fs::remove(d.file("proj/blocks/0040.bin"));
             write_text(d.file("proj/manifest.json"),
                        p.manifest({p.text_entry(), p.zeros_entry(), entry("null", "\"x.bin\"")}));
         },
         PACK,
         "blocks[2]: \"offset\" is not a number or a hexadecimal string\n"
         "0x40: \"blocks/0040.bin\" is missing or not a file\n"
         "0x200: does not fit: ...",
         1});
    // Of a fit and a manifest failure, the message names the manifest's.
    scratch_dir d;
    small_project p;
    d.write("rom.gbc", p.image);
    ASSERT_EQ(run_tool({"--unpack", "rom.gbc", "proj"}, d.path()).status, 0);
    d.write("proj/blocks/0200.bin", random_alphabet(3000, 200, 1));
    fs::remove(d.file("proj/blocks/0040.bin"));
    const std::string err = run_tool(PACK, d.path()).err;
    EXPECT_EQ(err.substr(err.rfind('\n') + 1), "Manifest error");
}

TEST(CliPackRefusals, ABlockOverTheCartridgeHeader) {
    // A block at 0x120 of an image with a valid header: the scan lists it, --unpack leaves it out
    // (the folder builds unedited), and an entry for it added by hand is refused. The blocks that
    // end at 0xff and start at 0x150, just outside the header, are unpacked and built.
    scratch_dir d;
    bytes image = random_bytes(0x3000, 3);
    const bytes before_header = make_block(bytes(150, 0));
    put(image, 0x100 - before_header.size(), before_header);
    put(image, 0x120, make_block(bytes(100, 0)));
    put(image, 0x150, make_block(bytes(120, 0)));
    put(image, 0x400, make_block(bytes(200, 0)));
    set_header(image, true);
    d.write("rom.gbc", image);
    EXPECT_NE(run_tool({"--scan", "rom.gbc"}, d.path()).out.find(" 0x120 "), std::string::npos);
    run_result r = run_tool({"--unpack", "rom.gbc", "proj"}, d.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err.substr(r.err.find(" unpacked")),
              " unpacked, 1 over the cartridge header left out\n");
    EXPECT_FALSE(d.exists("proj/blocks/0120.bin"));
    char name[32];
    std::snprintf(name, sizeof name, "proj/blocks/%04zx.bin", 0x100 - before_header.size());
    EXPECT_EQ(d.read(name), bytes(150, 0));
    EXPECT_EQ(d.read("proj/blocks/0150.bin"), bytes(120, 0));
    ASSERT_EQ(run_tool({"--pack", "proj", "rom.gbc", "same.gbc"}, d.path()).status, 0);
    EXPECT_EQ(d.read("same.gbc"), image);

    d.write("proj/zeros.bin", bytes(100, 0));
    std::string manifest = read_text(d.file("proj/manifest.json"));
    manifest.replace(manifest.find("{\"offset\": \"0x400\""), 0,
                     "{\"offset\": \"0x120\", \"file\": \"zeros.bin\"},\n    ");
    write_text(d.file("proj/manifest.json"), manifest);
    r = run_tool({"--pack", "proj", "rom.gbc", "out.gbc"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "0x120: the block (0x120..0x129) overlaps the cartridge header (0x100..0x14f)\n"
              "Header error");
    EXPECT_FALSE(d.exists("out.gbc"));
}

TEST(CliPackRefusals, CommandLines) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string refused = "Parameters error";
    const std::vector<row> cases = {
        {"neither OUT nor a patch", {"--pack", "proj", "rom.gbc"}, refused},
        {"the patch is the image", {"--pack", "--patch", "rom.gbc", "proj", "rom.gbc"}, refused},
        {"the patch is OUT",
         {"--pack", "--patch", "out.gbc", "proj", "rom.gbc", "out.gbc"},
         refused},
        {"an empty patch name", {"--pack", "--patch=", "proj", "rom.gbc", "out.gbc"}, refused},
        {"too many names", {"--pack", "proj", "rom.gbc", "out.gbc", "more.gbc"}, refused},
        {"a scan setting",
         {"--pack", "--all", "proj", "rom.gbc", "out.gbc"},
         "--all does not apply to --pack\n" + refused},
        {"quiet and verbose",
         {"--pack", "-q", "-v", "proj", "rom.gbc", "out.gbc"},
         "-q and -v cannot be given together\n" + refused},
        {"unpack with --exact",
         {"--unpack", "--exact", "rom.gbc", "new"},
         "--exact does not apply to --unpack\n" + refused},
        {"unpack with one name", {"--unpack", "rom.gbc"}, refused},
        {"both commands", {"--unpack", "--pack", "rom.gbc", "new"}, refused},
        {"--exact in c mode", {"--exact", "c", "proj/blocks/0040.bin", "new.bin"}, refused},
        {"--patch with the scan",
         {"--scan", "--patch", "p.bps", "rom.gbc"},
         "--patch does not apply to --scan\n" + refused},
    };
    for (const auto& c : cases) {
        scratch_dir d;
        small_project p;
        d.write("rom.gbc", p.image);
        d.write("out.gbc", from_text("earlier output"));
        ASSERT_EQ(run_tool({"--unpack", "rom.gbc", "proj"}, d.path()).status, 0);
        const auto before = snapshot(d.path());
        const run_result r = run_tool(c.args, d.path());
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(snapshot(d.path()), before) << c.name;
    }
    // A folder or an image that cannot be read.
    scratch_dir d;
    small_project p;
    d.write("rom.gbc", p.image);
    ASSERT_EQ(run_tool({"--unpack", "rom.gbc", "proj"}, d.path()).status, 0);
    const auto before = snapshot(d.path());
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--pack", "missing", "rom.gbc", "out.gbc"},
                                               {"--pack", "proj", "missing.gbc", "out.gbc"},
                                               {"--pack", "proj", "proj", "out.gbc"},
                                               {"--unpack", "proj", "new"}}) {
        const run_result r = run_tool(args, d.path());
        EXPECT_EQ(r.err, "Input file error") << args[1] << " " << args[2];
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(d.path()), before);
    }
}

}  // namespace

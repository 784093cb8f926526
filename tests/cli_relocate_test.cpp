// End to end against the real executable: --pointers' list, summary and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relocate.h"
#include "test_data.h"
#include "tool_runner.h"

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

class CliPointers : public ::testing::Test {
  protected:
    void SetUp() override { dir.write("rom.gbc", pointer_image()); }
    run_result run(const std::vector<std::string>& args) { return run_tool(args, dir.path()); }
    scratch_dir dir;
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
        {{"--pointers", "-q", "rom.gbc", "0x100"}, 255, "Parameters error"},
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

}  // namespace

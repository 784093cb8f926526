// A test of the real executable, run in a scratch folder of its own.
#ifndef VORLANE_TOOL_TEST_H
#define VORLANE_TOOL_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

class tool_test : public ::testing::Test {
  protected:
    scratch_dir dir;
    run_result run(const std::vector<std::string>& args) { return run_tool(args, dir.path()); }
    void expect(const run_result& r, const std::string& out, const std::string& err, int status) {
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, status);
    }
};

#endif

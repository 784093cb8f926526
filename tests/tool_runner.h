// Runs the real vorlane_gbc executable for end-to-end tests (POSIX only; tests only).
#ifndef VORLANE_TOOL_RUNNER_H
#define VORLANE_TOOL_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_data.h"

// Files as text, byte for byte.
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

// Numbers as the tool prints them: "0x1f" for offsets, hex_digits "1f" for d's and c's sizes.
std::string hex(uint64_t value);
std::string hex_digits(uint64_t value);

// What every run of the tool prints first, and the first lines of d and c mode after it.
extern const std::string BANNER;
extern const std::string D_MODE;
extern const std::string C_MODE;

// The usage that a refused run of a command ("--scan", "--pack", ...) prints instead of the banner.
std::string usage_of(const std::string& command);

// Standard output of a d run of a block of SIZE bytes, and of a c run of IN_SIZE bytes into a block
// of OUT_SIZE, from the banner on.
std::string d_success(uint64_t size);
std::string c_success(uint64_t in_size, uint64_t out_size);

struct run_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status;       // exit status as the shell sees it (-1 is 255)
};

// Runs the tool with `args` in directory `cwd`. The program is VORLANE_GBC from the environment
// or the one this build made; VORLANE_GBC_LAUNCHER (say, "wine") is put in front of it. Under a
// launcher, a Windows console's CR LF line breaks are read as LF.
// `env` holds extra NAME=VALUE settings for the tool's environment.
run_result run_tool(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env = {});

// Runs another program of this build (such as a test build of the tool) as it is: no launcher.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env = {});

// A fresh directory for one test, removed with everything in it afterwards.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const bytes& data) const;
    bytes read(const std::string& name) const;
    bool exists(const std::string& name) const;

  private:
    std::string path_;
};

#endif

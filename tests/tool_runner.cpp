#include "tool_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string without_cr_before_lf(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            continue;
        }
        out += s[i];
    }
    return out;
}

std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    std::istringstream in(text ? text : "");
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Runs `command` (a program and its arguments) in `cwd`, with its output captured. `launched`:
// the program ran under a launcher, whose console may end lines with CR LF.
run_result run_command(std::vector<std::string> command, bool launched, const std::string& cwd,
                       const std::vector<std::string>& env) {
    char out_name[] = "/tmp/vorlane_out_XXXXXX";
    char err_name[] = "/tmp/vorlane_err_XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) {
        throw std::runtime_error("cannot make capture files");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        for (const auto& setting : env) {
            putenv(const_cast<char*>(setting.c_str()));
        }
        std::vector<char*> argv;
        for (auto& word : command) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(out_fd);
    close(err_fd);
    run_result r{slurp(out_name), slurp(err_name), WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1};
    unlink(out_name);
    unlink(err_name);
    if (launched) {
        r.out = without_cr_before_lf(r.out);
        r.err = without_cr_before_lf(r.err);
    }
    return r;
}

}  // namespace

run_result run_tool(const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env) {
    std::vector<std::string> command = split_words(std::getenv("VORLANE_GBC_LAUNCHER"));
    const bool launched = !command.empty();
    const char* program = std::getenv("VORLANE_GBC");
    command.push_back(program && *program ? program : VORLANE_GBC_PATH);
    command.insert(command.end(), args.begin(), args.end());
    return run_command(command, launched, cwd, env);
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env) {
    std::vector<std::string> command{program};
    command.insert(command.end(), args.begin(), args.end());
    return run_command(command, false, cwd, env);
}

scratch_dir::scratch_dir() {
    char name[] = "/tmp/vorlane_test_XXXXXX";
    if (!mkdtemp(name)) {
        throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = name;
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void scratch_dir::write(const std::string& name, const bytes& data) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

bytes scratch_dir::read(const std::string& name) const {
    const std::string s = slurp(file(name));
    return bytes(s.begin(), s.end());
}

bool scratch_dir::exists(const std::string& name) const {
    struct stat st;
    return lstat(file(name).c_str(), &st) == 0;
}

const std::string BANNER =
    "VORLANE (GAME BOY COLOR) COMPRESSOR/DECOMPRESSOR\n"
    "Version: 1.00\n"
    "Date: 2015.01.15\n"
    "----------------------------------------\n"
    "Usage to decompress from input file from offset to output file:\n"
    "vorlane_gbc.exe d [input_file] [output_file] [offset]\n"
    "Example of usage:\n"
    "vorlane_gbc.exe d \"Vorlane (U) [C][!].gbc\" \"output.bin\" 0x178cf4\n"
    "----------------------------------------\n"
    "Usage to compress:\n"
    "1) input file to output\n"
    "vorlane_gbc.exe c [input_file] [output_file]\n"
    "Example of usage:\n"
    "vorlane_gbc.exe c \"uncompressed.bin\" \"compressed.bin\"\n"
    "2) input file and insert it in romfile to offset\n"
    "vorlane_gbc.exe c [input_filename] [rom_filename] [offset]\n"
    "Example of usage:\n"
    "vorlane_gbc.exe c \"uncompressed.bin\" \"Vorlane (U) [C][!].gbc\" 0x178cf4\n"
    "----------------------------------------\n";
const std::string D_MODE = BANNER + "Decompression mode.\n";
const std::string C_MODE = BANNER + "Compression mode.";

std::string usage_of(const std::string& command) {
    const std::string tiles = "[--bpp B] [--width W] [--tall] [--palette FILE]";
    std::string text = "Usage: vorlane_gbc " + command;
    if (command == "--scan") {
        return text + " [-q] [--min-size N] [--max-ratio R] [--all] [--tbl FILE] IMAGE\n";
    }
    if (command == "--unpack") {
        return text + " [-q | -v] [--min-size N] [--max-ratio R] [--all]\n       [--png " + tiles +
               "] [--tbl FILE]\n       [--pointer-table AT:COUNT:FORM[:STRIDE][:BANK]]... IMAGE "
               "DIR\n";
    }
    if (command == "--pack") {
        return text +
               " [-q | -v] [--exact] [--patch PATCH] DIR IMAGE [OUT]\n(OUT, PATCH or both; PATCH "
               "is neither IMAGE nor OUT)\n";
    }
    if (command == "--find-tables") {
        return text + " [--min-count N] [--min-size N] IMAGE\n";
    }
    if (command == "--pointers") {
        return text + " [-q] IMAGE OFFSET\n";
    }
    if (command == "--to-png") {
        return text + " [-q] " + tiles + " IN OUT.png\n";
    }
    if (command == "--to-text") {
        return text + " [-q] --tbl FILE IN OUT.txt\n";
    }
    if (command == "--from-text") {
        return text + " [-q] --tbl FILE IN.txt OUT\n";
    }
    return text + " [-q] " + tiles + " IN.png OUT\n";  // --from-png
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string hex_digits(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string d_success(uint64_t size) {
    return D_MODE + "Size of data to be decompressed: " + hex_digits(size) +
           "\nStarting decompression...\nEnd of decompression.";
}

std::string c_success(uint64_t in_size, uint64_t out_size) {
    return C_MODE + "\nInput filesize: " + hex_digits(in_size) +
           "\nStarting compression...\nEnd of compression.\nSize of compressed data: " +
           hex_digits(out_size);
}

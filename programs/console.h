// What every run of the command line shares on the console: the banner, the refusal messages and
// the exit statuses.
#ifndef VORLANE_PROGRAMS_CONSOLE_H
#define VORLANE_PROGRAMS_CONSOLE_H

#include <iosfwd>
#include <string>

namespace vorlane::cli {

constexpr int EXIT_PARAMETERS = -1;
constexpr int EXIT_FAILED = 1;

// The banner and usage lines, each followed by a line break and a flush.
void print_banner(std::ostream& out);

// Prints a refusal (the message alone, no line break) on standard error; returns the status.
int fail(const char* message, int status);

// A refusal with what was found and where: the detail on a line of its own, then the message
// (no line break after it), on standard error; returns the status.
int fail(const std::string& detail, const char* message, int status);

}  // namespace vorlane::cli

#endif

// Numbers on the command line: offsets and the values of number options.
#ifndef VORLANE_PROGRAMS_NUMBER_H
#define VORLANE_PROGRAMS_NUMBER_H

#include <cstdint>

namespace vorlane::cli {

// A number as strtol reads it with base 0 (leading white space, an optional plus sign, 0x/0X
// hexadecimal, a leading 0 octal, decimal otherwise; reading stops at the first character that
// does not belong to the number, and no number at all gives 0). Returns where reading stopped, or
// null for a minus sign or a value that does not fit in 32 bits: as an offset it would otherwise
// name some other position in the file (32 bits reach every byte of the largest image the tool
// takes, MAX_IMAGE_SIZE).
const char* read_number(const char* text, uint32_t& number);

// An offset argument: read_number's rules; false where it refuses.
bool parse_offset(const char* text, uint32_t& offset);

// A number option's value: written as an offset is, but it starts with a digit and the whole text
// is the number.
bool parse_count(const char* text, uint32_t& value);

// A ratio option's value below 1e9, written in decimal: digits with at most one point ("0.9",
// "1", ".5"); no sign, exponent, hexadecimal or white space.
bool parse_ratio(const char* text, double& value);

}  // namespace vorlane::cli

#endif

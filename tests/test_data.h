// Helpers shared by the tests, the benchmark and the fuzz seeds: byte strings written as hex,
// whole-block decoding, and deterministic generators for inputs of the kinds the tool sees.
#ifndef VORLANE_TEST_DATA_H
#define VORLANE_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// "0a 00 ff" -> {0x0a, 0x00, 0xff}; white space between bytes is ignored.
bytes from_hex(const std::string& hex);
std::string to_hex(const bytes& data);
bytes from_text(const std::string& text);

// Decodes a whole block (size header first) the way decompression mode does: the stream goes into
// a zero-filled DATA_SIZE buffer. Returns the bytes decompress produced.
bytes expand_block(const bytes& block);

// Compresses into a DATA_SIZE buffer with the fast or the reference compressor; empty if refused.
bytes make_block(const bytes& input);
bytes make_block_reference(const bytes& input);

// Small building blocks of test inputs.
bytes concat(std::initializer_list<bytes> parts);
bytes repeat(const bytes& unit, size_t times);
bytes every_byte_value();  // 0..255 once each: no control code is free

// Deterministic inputs (same seed, same bytes on every platform).
bytes random_bytes(size_t size, uint32_t seed);
bytes random_alphabet(size_t size, uint32_t alphabet, uint32_t seed);  // values 0..alphabet-1
bytes periodic(size_t size, size_t period, uint32_t seed);
bytes zero_runs(size_t size, uint32_t seed);      // zero runs between noise; 255 never occurs
bytes english_text(size_t size, uint32_t seed);   // words drawn from a small vocabulary
bytes tile_graphics(size_t size, uint32_t seed);  // 2bpp 8x8 tiles with repeats; no 255
bytes tile_map(size_t size, uint32_t seed);       // tile indices in rows with repeated runs

// Inputs built against match finders (no seed: each is one fixed worst case).
// A 3-letter de Bruijn sequence of order 8, repeated: every 8-byte string occurs once in 6561
// bytes, so no match reaches 8 bytes while every 4-byte string recurs some 50 times in a window.
// A de Bruijn sequence of order n over the letters 0..k-1: every string of n letters occurs once
// in its k^n letters (read cyclically).
std::vector<int> de_bruijn(int k, int n);

// Data of one of the kinds a cartridge's blocks hold, by `kind` % 4: text, tiles, a tile map, zero
// runs. For images with many blocks of mixed kinds.
bytes cartridge_data(unsigned kind, size_t size, uint32_t seed);
bytes de_bruijn_3_8(size_t size);
// Zero runs of every length from 1 to 120, each ended by a 1.
bytes growing_zero_runs(size_t size);
// Distinct 4-byte strings, laid end to end, that the fast finder's hash of the 4-byte string sends
// to one probe cluster of its table of strings, with the zero string. 255 never occurs.
bytes hash_flood(size_t size);
// The worst kind of input for the fast finder that a search over instruction counts found (see
// bench/worst_case_search.cpp): random runs of 1 to 8 bytes of two letters.
bytes searched_worst(size_t size);

// Images made against the scan, where exact blocks overlap by the thousand.
// Every 258 bytes the header of a block of 60,928 literals, control codes counting down, between
// filler of 17 letters, with no 4-byte string twice within 4,096 bytes: every header whose stream
// fits starts an exact block, and each overlaps the 472 around it. Headers stop after `count` of
// them (filler to the end).
bytes staggered_literal_blocks(size_t size, size_t count = SIZE_MAX);
// Three-byte headers back to back, size bytes 238 2 (750 bytes), control codes counting down:
// an exact block of literals every 3 bytes (but where the code is 253 to 255, whose data lacks 0).
bytes back_to_back_headers(size_t size);

// The inputs of the benchmark and of the memory checks in CI, all of MAX_INPUT_SIZE bytes.
struct named_input {
    std::string name;
    bytes data;
};
std::vector<named_input> benchmark_corpus();

#endif

// Helpers shared by the tests, the benchmark and the fuzz seeds: byte strings written as hex,
// whole-block decoding, and deterministic generators for inputs of the kinds the tool sees.
#ifndef VORLANE_TEST_DATA_H
#define VORLANE_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "rebuild.h"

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
// Many chain entries that pass the finder's cheap checks and are compared in full.
bytes full_comparisons(size_t size);
// Words of `length` bytes drawn from 128 of them: nearly every match is a word long, its range in
// the order of suffixes holds some hundred places. Words of 4 bytes are a zero and another byte
// twice, so that every other byte is where the suffix sort's first level starts a substring: the
// second finder's costliest mix of offsets and sorting that we know; longer ones take it the
// longest to find their ranges. 255 never occurs.
bytes short_words(size_t size, size_t length);

// Images made against the scan, where exact blocks overlap by the thousand.
// Every 258 bytes the header of a block of 60,928 literals, control codes counting down, between
// filler of 17 letters, with no 4-byte string twice within 4,096 bytes: every header whose stream
// fits starts an exact block, and each overlaps the 472 around it. Headers stop after `count` of
// them (filler to the end).
bytes staggered_literal_blocks(size_t size, size_t count = SIZE_MAX);
// Three-byte headers back to back, size bytes 238 2 (750 bytes), control codes counting down:
// an exact block of literals every 3 bytes (but where the code is 253 to 255, whose data lacks 0).
bytes back_to_back_headers(size_t size);

// A cartridge made like a game's, for pointer tables: random filler (code), a valid header, 0xff
// padding at the end of the banks that hold blocks and over the last 16 banks, and five tables:
//   le16_bank, stride 3, 12 slots at 0x4200 (bank 1): 10 short dialogue blocks (65 to 390 bytes of
//     text, ratios near 1) at 0x8000 on (bank 2); slot 4 null (ff ff ff), slots 7 and 8 lead to
//     one block;
//   le16, stride 2, 8 slots at 0xc000 (bank 3), its 8 blocks of prose right after it in bank 3;
//   bank_le16, stride 4 (a byte of the game's own after each slot), 6 slots at 0x10100 (bank 4):
//     3 blocks of tiles in bank 5, 3 tile maps in bank 6;
//   le16_bank, stride 5, 5 slots at 0x17f00 (bank 5's end, before its padding): 5 blocks of tiles
//     and text in bank 7;
//   le16, stride 2, 6 slots at 0x800 (bank 0) with bank 8, which code sets: 6 blocks of prose in
//     bank 8.
// `size` is at least 0x80000 (32 banks), a multiple of the bank size.
struct planted_table {
    vorlane::pointer_table table;
    std::vector<size_t> targets;  // per slot: its block's offset, or SIZE_MAX for a null slot
};
struct table_cartridge {
    bytes image;
    std::vector<planted_table> tables;
    std::vector<size_t> blocks;  // every planted block's offset, ascending
    std::vector<bytes> data;     // what each decodes to, in the same order
};
table_cartridge make_table_cartridge(size_t size, uint32_t seed);

// The inputs of the benchmark and of the memory checks in CI, all of MAX_INPUT_SIZE bytes.
struct named_input {
    std::string name;
    bytes data;
};
std::vector<named_input> benchmark_corpus();

#endif

// The project folder's manifest (manifest.json): which image the folder was unpacked from, and one
// entry per block with the file that holds its uncompressed bytes.
//
//   {
//     "image": {"size": 4194304, "crc32": "0x1a2b3c4d"},
//     "free": [{"start": "0x1fc000", "end": "0x1fffff"}],
//     "free_candidates": [
//       {"start": "0x3fc000", "end": "0x3fffff"}
//     ],
//     "pointer_tables": [
//       {"at": "0x4a20", "count": 40, "form": "le16_bank"},
//       {"at": "0x8100", "count": 12, "form": "le16", "stride": 4, "bank": "0x3"}
//     ],
//     "blocks": [
//       {"offset": "0x178cf4", "file": "blocks/178cf4.bin", "size": "0xe9", "stored_length":
//       "0xc1", "code": "0x00", "pointers": [{"at": "0x4a2c", "form": "le16"}]},
//       {"offset": "0x1a4000", "file": "blocks/1a4000.png", "bpp": 2, "tall": true, "tiles": 48,
//       "palette": ["#ffffff", "#ff0000", "#00ff00", "#a5a5a5"]}
//     ]
//   }
//
// "free" (where grown blocks may move) and an entry's "pointers" (the sites that lead to it) are
// the user's; "free_candidates" is what --unpack found that may be free, never used by a build.
// "pointer_tables" are runs of pointer slots ("stride" bytes apart, by default the form's 2 or 3;
// "bank" for le16 only): every slot that is not null is a pointer of the entry it leads to.
// A "file" that ends in .png is a picture of tiles, turned into tile bytes before its block is
// made; "bpp" (1 or 2, default 2), "tall" (true or false) and "width" (tiles to a row; a picture
// has its own, so it is only checked against its record) say how, "tiles" how many tiles it
// holds, and "palette" (2^bpp colours "#rrggbb") its colours when it records none. They belong to
// such entries, and to the entries of blocks of tiles that --unpack --png wrote a picture of,
// which carry "tiles": there, the file's length is checked against it. An entry with "tbl" (a
// table file in the folder, such as "tables/game.tbl") has a "file" of text, turned into bytes
// through that table before its block is made (docs/text.md).
//
// Numbers are written as hexadecimal strings with 0x and read as those or as plain JSON numbers.
// Every key is known: an unknown one (a typo, say) is refused rather than ignored. A key of its
// own is one row in a table of keys (manifest.cpp) and one field here.
#ifndef VORLANE_PROGRAMS_MANIFEST_H
#define VORLANE_PROGRAMS_MANIFEST_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hex_string.h"
#include "png.h"
#include "rebuild.h"

namespace vorlane::cli {

// The image that the folder was unpacked from.
struct manifest_image {
    uint64_t size = 0;
    uint32_t crc32 = 0;
};

// One block: its offset in the image and the file of its uncompressed bytes. Size, stored length
// and code are what the image holds there; each is checked against it when present.
struct manifest_entry {
    size_t index = 0;  // its place in "blocks", counted from 0
    size_t offset = 0;
    std::string file;  // relative to the folder, with '/'
    std::optional<uint32_t> size, stored_length;
    std::optional<uint8_t> code;
    std::vector<pointer_site> pointers;
    std::optional<unsigned> bpp;  // a picture's tile options
    std::optional<uint32_t> width;
    std::optional<bool> tall;
    std::optional<size_t> tiles;          // how many tiles the block holds
    std::optional<tile_palette> palette;  // the first 2^bpp colours are given
    std::optional<std::string> tbl;       // a table file: "file" is text, inserted through it
};

// Whether a manifest file names a picture of tiles: it ends in .png, in any case.
bool is_picture_file(const std::string& file);

struct manifest {
    manifest_image image;
    std::vector<free_range> free;             // "free"
    std::vector<free_range> free_candidates;  // "free_candidates": read, never used
    std::vector<pointer_table> tables;        // "pointer_tables"
    std::vector<manifest_entry> blocks;       // in the manifest's order
};

// One thing wrong with the manifest. `entry` is the entry's index, none when the manifest as a
// whole is wrong; `offset` the entry's offset where it could be read.
struct manifest_problem {
    std::optional<size_t> entry;
    std::optional<size_t> offset;
    std::string reason;
};

// Reads a manifest from its text. False when the manifest as a whole cannot be used (not JSON, no
// image, no list of blocks, an unknown key at the top); otherwise true, with the entries that
// were read whole in `m.blocks` and one problem for each entry left out (wrong types, a missing
// key, an unknown key, an unsafe path, an offset past the image's end).
bool read_manifest(const std::string& text, manifest& m, std::vector<manifest_problem>& problems);

// The manifest's text: two-space indent, one line per entry, keys in their fixed order, numbers as
// lower-case hexadecimal strings with 0x (the image's size a plain number, as file sizes are
// usually given), and a final line break. "free", "free_candidates", "pointer_tables" and an
// entry's "pointers" are written only when they hold something; a table's "count" and "stride" as
// plain numbers, its "stride" only when it is not the form's size.
std::string format_manifest(const manifest& m);

// Where a manifest path lies: under `folder` (canonical, as std::filesystem::canonical gives it),
// after every symbolic link is followed. False, with the reason, when the result leaves the
// folder. The path itself has passed the reader's checks (relative, '/', no "." or ".."). The
// manifest itself is found this way too.
bool resolve_in_folder(const std::filesystem::path& folder, const std::string& relative,
                       std::filesystem::path& resolved, std::string& reason);

// A value of the manifest as messages show it: in double quotes, and cut after its first
// MAX_SHOWN_LENGTH bytes (with its length said) when it is longer, so that a huge value is not
// printed whole.
constexpr size_t MAX_SHOWN_LENGTH = 80;
std::string quoted_value(const std::string& value);
// The same between other quotes (a parser's token in '...').
std::string cut_value(const std::string& value, const char* quote);

}  // namespace vorlane::cli

#endif

// d mode: takes the block at an offset of a file and writes its uncompressed bytes, or with --png
// a picture of the tiles they hold.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "commands.h"
#include "console.h"
#include "decompress.h"
#include "files.h"
#include "number.h"
#include "png.h"
#include "text_command.h"
#include "tiles_command.h"

namespace vorlane::cli {

namespace {

// The console lines of a d run, then the output: the same for bytes, a picture and text. A null
// file is an output that could not be created.
int write_decompressed(file_ptr out_file, const uint8_t* bytes, size_t size, uint32_t decomp_size,
                       uint32_t offset, uint32_t consumed, const run_options& opts,
                       std::ostream& out) {
    if (!out_file) {
        return fail("Output file error", EXIT_FAILED);
    }
    out << std::hex << "Size of data to be decompressed: " << decomp_size;
    out << std::hex << "\nStarting decompression...";
    out << std::hex << "\nEnd of decompression.";
    if (opts.verbose) {
        out << "\nBlock ends at: " << uint64_t{offset} + 2 + consumed;
    }
    if (!write_and_close(std::move(out_file), bytes, size)) {
        return fail("Output file error", EXIT_FAILED);
    }
    return 0;
}

// --png: the block is decoded and its picture made before the output is created, so that a block
// of part of a tile is refused with nothing written.
int decompress_to_picture(const std::vector<char*>& args, const run_options& opts,
                          const tile_palette& palette, uint32_t offset, uint32_t decomp_size,
                          const uint8_t* in_buf, uint8_t* out_buf, std::ostream& out) {
    uint32_t consumed = 0;
    const uint32_t out_size = decompress_counted(in_buf, out_buf, decomp_size, consumed);
    const tile_layout& layout = opts.tiles.layout;
    if (!whole_tiles("the block", out_size, layout.bpp)) {
        return EXIT_FAILED;
    }
    std::vector<uint8_t> png;
    std::string detail;
    const png_result made =
        write_tiles_png(out_buf, out_size / tile_bytes(layout.bpp), layout, palette, png, detail);
    if (made != png_result::ok) {
        return refuse(made, detail);
    }
    return write_decompressed(create_output(args[2], args[3]), png.data(), png.size(), decomp_size,
                              offset, consumed, opts, out);
}

// --tbl: the block is decoded and dumped as text before the output is created.
int decompress_to_text(const std::vector<char*>& args, const run_options& opts,
                       const text_table& table, uint32_t offset, uint32_t decomp_size,
                       const uint8_t* in_buf, uint8_t* out_buf, std::ostream& out) {
    uint32_t consumed = 0;
    const uint32_t out_size = decompress_counted(in_buf, out_buf, decomp_size, consumed);
    const dumped_text dumped = dump_text(table, out_buf, out_size);
    // The table is an input too: writing the text over it would lose it.
    return write_decompressed(
        same_file(opts.tbl, args[3]) ? nullptr : create_output(args[2], args[3]),
        reinterpret_cast<const uint8_t*>(dumped.text.data()), dumped.text.size(), decomp_size,
        offset, consumed, opts, out);
}

}  // namespace

int decompression_mode(const std::vector<char*>& args, const run_options& opts, std::ostream& out) {
    std::vector<uint8_t> in_buf(DATA_SIZE, 0);
    std::vector<uint8_t> out_buf(DATA_SIZE, 0);
    out << "Decompression mode." << std::endl;
    if (args.size() != 5) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    tile_palette palette{};
    if (opts.tiles.png && !png_support()) {
        return refuse(png_result::absent, "");
    }
    if (opts.tiles.png && !palette_of(opts.tiles, palette)) {
        return EXIT_FAILED;
    }
    text_table table;
    if (opts.tbl && !load_table(opts.tbl, table)) {
        return EXIT_FAILED;
    }
    input_read opened = input_read::file_error;
    file_ptr in_file = open_input(args[2], input_kind::image, opened);
    if (!in_file) {
        return fail(refusal_of(opened), EXIT_FAILED);
    }
    uint32_t offset = 0;
    if (!parse_offset(args[4], offset) || !seek_to(in_file.get(), offset)) {
        return fail("Offset error", EXIT_FAILED);
    }
    // The size header must lie inside the file: a missing size byte is not a size.
    const int h1 = std::fgetc(in_file.get());
    const int h2 = h1 == EOF ? EOF : std::fgetc(in_file.get());
    if (h2 == EOF) {
        return std::ferror(in_file.get()) ? fail("Input file error", EXIT_FAILED)
                                          : fail("Offset error", EXIT_FAILED);
    }
    const uint32_t decomp_size = static_cast<uint32_t>(h2) * 256u + static_cast<uint32_t>(h1);
    // The stream is the control code plus at most one byte per uncompressed byte; where the file
    // ends sooner the rest of in_buf stays zero.
    std::fread(in_buf.data(), 1, decomp_size + 1, in_file.get());
    if (std::ferror(in_file.get())) {
        return fail("Input file error", EXIT_FAILED);
    }
    in_file.reset();
    if (opts.tiles.png) {
        return decompress_to_picture(args, opts, palette, offset, decomp_size, in_buf.data(),
                                     out_buf.data(), out);
    }
    if (opts.tbl) {
        return decompress_to_text(args, opts, table, offset, decomp_size, in_buf.data(),
                                  out_buf.data(), out);
    }

    uint32_t consumed = 0;
    const uint32_t out_size =
        decompress_counted(in_buf.data(), out_buf.data(), decomp_size, consumed);
    return write_decompressed(create_output(args[2], args[3]), out_buf.data(), out_size,
                              decomp_size, offset, consumed, opts, out);
}

}  // namespace vorlane::cli

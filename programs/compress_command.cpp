// c mode: makes a block of a file's bytes and writes it as a file of its own or into an image;
// with --png the bytes are the tiles of a PNG picture.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#include "block_fault.h"
#include "cartridge.h"
#include "commands.h"
#include "compress.h"
#include "console.h"
#include "decompress.h"
#include "files.h"
#include "hex_string.h"
#include "number.h"
#include "png.h"
#include "text_command.h"
#include "tiles_command.h"

namespace vorlane::cli {

namespace {

// Reads the block now at `offset` of the open image, as decompression mode would, without
// moving anything in the file for good: the caller positions it again before writing.
block_extent old_block_at(std::FILE* image, uint32_t offset) {
    std::vector<uint8_t> bytes(2 + DATA_SIZE + 1);
    size_t got = 0;
    if (seek_to(image, offset)) {
        got = std::fread(bytes.data(), 1, bytes.size(), image);
    }
    if (std::ferror(image)) {
        return block_extent{0, 0, 0, 0, false};
    }
    return read_block_extent(bytes.data(), got, 0);
}

// The whole of an open file, from its start.
bool read_all(std::FILE* file, std::vector<uint8_t>& contents) {
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    constexpr size_t PIECE = 1 << 16;
    size_t used = 0;
    for (;;) {
        contents.resize(used + PIECE);
        const size_t got = std::fread(contents.data() + used, 1, PIECE, file);
        used += got;
        if (got < PIECE) {
            break;
        }
    }
    contents.resize(used);
    return !std::ferror(file);
}

// The input file's bytes into in_buf. False once the refusal is printed (status EXIT_FAILED).
bool read_block_file(const char* name, std::vector<uint8_t>& in_buf, uint32_t& in_size) {
    std::vector<uint8_t> bytes;
    // A file that changes while it is read is refused: compressing the zeros behind a short read
    // would put a wrong block into the image.
    if (const char* refusal = refusal_of(read_input(name, input_kind::block, bytes))) {
        fail(refusal, EXIT_FAILED);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), in_buf.begin());
    in_size = static_cast<uint32_t>(bytes.size());
    return true;
}

// --png: the picture's tiles into in_buf. False once the refusal is printed (status EXIT_FAILED).
// False once the refusal is printed, its status in `status`.
bool read_picture(const char* name, const tile_settings& settings, std::vector<uint8_t>& in_buf,
                  uint32_t& in_size, int& status) {
    status = EXIT_FAILED;
    if (!png_support()) {
        refuse(png_result::absent, "");
        return false;
    }
    picture_request request;
    if (!picture_request_of(settings, request)) {
        return false;
    }
    // More than a block holds is refused from the picture's header where it shows.
    request.max_tile_bytes = MAX_INPUT_SIZE;
    // Decoded from the file as it is read: the picture is never held whole.
    input_read opened = input_read::ok;
    const file_ptr png = open_input(name, input_kind::picture, opened);
    if (!png) {
        fail(refusal_of(opened), EXIT_FAILED);
        return false;
    }
    picture_tiles tiles;
    std::string detail;
    const png_result read =
        read_tiles_png(png_source{nullptr, 0, png.get()}, request, tiles, detail);
    if (read == png_result::size) {
        fail("Input size error", EXIT_FAILED);
        return false;
    }
    if (read != png_result::ok) {
        status = refuse(read, detail);
        return false;
    }
    std::copy(tiles.bytes.begin(), tiles.bytes.end(), in_buf.begin());
    in_size = static_cast<uint32_t>(tiles.bytes.size());
    return true;
}

// --tbl: the text file's bytes through the table into in_buf. False once the refusal is printed
// (status EXIT_FAILED).
bool read_text_input(const char* name, const char* tbl, std::vector<uint8_t>& in_buf,
                     uint32_t& in_size) {
    text_table table;
    std::vector<uint8_t> bytes;
    if (!load_table(tbl, table) || !load_text(name, table, bytes)) {
        return false;
    }
    if (bytes.size() > MAX_INPUT_SIZE) {
        fail("Input size error", EXIT_FAILED);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), in_buf.begin());
    in_size = static_cast<uint32_t>(bytes.size());
    return true;
}

}  // namespace

int compression_mode(const std::vector<char*>& args, const run_options& opts, std::ostream& out) {
    std::vector<uint8_t> in_buf(DATA_SIZE, 0);
    std::vector<uint8_t> out_buf(DATA_SIZE, 0);
    out << "Compression mode.";
    if (args.size() > 5) {
        return fail("Parameters error", EXIT_PARAMETERS);
    }
    const bool insert_form = args.size() == 5;
    uint32_t in_size = 0;
    int status = EXIT_FAILED;
    const bool read = opts.tiles.png ? read_picture(args[2], opts.tiles, in_buf, in_size, status)
                      : opts.tbl     ? read_text_input(args[2], opts.tbl, in_buf, in_size)
                                     : read_block_file(args[2], in_buf, in_size);
    if (!read) {
        return status;
    }

    // The block is made and read back before any output is opened; its progress messages are
    // shown afterwards, in their usual place.
    std::ostringstream progress;
    const uint32_t out_size =
        opts.smallest ? compress_smallest(in_buf.data(), out_buf.data(), in_size, &progress)
                      : compress(in_buf.data(), out_buf.data(), in_size, &progress);
    // The input fits, so nothing made means no byte value is free for the control code. The
    // compressor looks for one first, so a separate scan here would only read the data twice.
    if (out_size == 0) {
        return fail("Control code error", EXIT_FAILED);
    }
    corrupt_block_in_test_build(out_buf.data(), out_size);
    if (!block_reads_back(out_buf.data(), out_size, in_buf.data(), in_size)) {
        return fail("Verify error", EXIT_FAILED);
    }

    // The image of the insert form must exist and keeps its contents; a new file is created. The
    // table file is never written, in either form.
    file_ptr out_file = opts.tbl && same_file(opts.tbl, args[3]) ? nullptr
                        : insert_form ? file_ptr(std::fopen(args[3], "r+b"))
                                      : create_output(args[2], args[3]);
    if (!out_file) {
        return fail("Output file error", EXIT_FAILED);
    }
    uint32_t offset = 0;
    if (insert_form && !parse_offset(args[4], offset)) {
        return fail("Offset error", EXIT_FAILED);
    }
    block_extent old_block{};
    if (opts.fit) {
        old_block = old_block_at(out_file.get(), offset);
    }
    if (!seek_to(out_file.get(), offset)) {
        return fail("Offset error", EXIT_FAILED);
    }

    out << std::hex << "\nInput filesize: " << in_size << progress.str();
    if (opts.fit) {
        if (old_block.whole) {
            out << "\nSize of the block replaced: " << old_block.stored_length;
        }
        if (!old_block.whole || out_size > old_block.stored_length) {
            return fail("Fit error", EXIT_FAILED);
        }
    }
    // --checksum and -v: the image as it will be, whose global checksum is set or judged.
    std::vector<uint8_t> after;
    if (insert_form && (opts.checksum || opts.verbose)) {
        if (!read_all(out_file.get(), after) || !seek_to(out_file.get(), offset)) {
            return fail("Output file error", EXIT_FAILED);
        }
        after.resize(std::max<size_t>(after.size(), size_t{offset} + out_size), 0);
        std::copy(out_buf.begin(), out_buf.begin() + out_size, after.begin() + offset);
    }
    if (opts.checksum) {
        if (!header_valid(after.data(), after.size())) {
            return fail("--checksum: the image has no valid cartridge header", "Header error",
                        EXIT_FAILED);
        }
        if (offset < GLOBAL_CHECKSUM_AT + 2 && offset + out_size > GLOBAL_CHECKSUM_AT) {
            return fail("--checksum: the block (" + hex_string(offset) + ".." +
                            hex_string(uint64_t{offset} + out_size - 1) +
                            ") covers the global checksum (0x14e..0x14f)",
                        "Header error", EXIT_FAILED);
        }
        set_global_checksum(after.data(), after.size());
    }
    const bool written =
        opts.checksum
            ? std::fwrite(out_buf.data(), 1, out_size, out_file.get()) == out_size &&
                  seek_to(out_file.get(), GLOBAL_CHECKSUM_AT) &&
                  write_and_close(std::move(out_file), after.data() + GLOBAL_CHECKSUM_AT, 2)
            : write_and_close(std::move(out_file), out_buf.data(), out_size);
    if (!written) {
        return fail("Output file error", EXIT_FAILED);
    }
    if (opts.verbose && insert_form) {
        out << "\nWritten from: " << offset << " to: " << uint64_t{offset} + out_size;
        if (opts.checksum) {
            out << "\nGlobal checksum set: " << global_checksum(after.data(), after.size());
        } else if (header_valid(after.data(), after.size()) &&
                   !global_checksum_valid(after.data(), after.size())) {
            out << "\nThe global checksum is now wrong (--checksum sets it)";
        }
    }
    return 0;
}

}  // namespace vorlane::cli

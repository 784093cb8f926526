// The --scan run of the command line: reads an image file whole and lists its exact blocks.
#include "scan_command.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "console.h"
#include "files.h"
#include "text_command.h"
#include "text_scan.h"

namespace vorlane::cli {

namespace {

// The list's lines, formatted into one buffer and written in large pieces: a long --all list
// (an exact block every few bytes of an image made for it) costs its bytes, not a stream call or a
// string per field.
class list_printer {
  public:
    explicit list_printer(std::ostream& out) : out_(out) { buffer_.reserve(FLUSH_AT + 128); }

    // Right-aligned columns, as printf's "%10s %8s %10s %8s %4s %6s\n" sets them.
    void line(const char* offset, const char* stored, const char* end, const char* size,
              const char* code, const char* ratio) {
        column(offset, 10);
        column(stored, 8);
        column(end, 10);
        column(size, 8);
        column(code, 4);
        column(ratio, 6);
        buffer_.back() = '\n';
        if (buffer_.size() >= FLUSH_AT) {
            flush();
        }
    }

    // The same columns, written from the right end of each field backwards into the buffer; a
    // mark (--tbl) after them.
    void block(const found_block& b, const char* mark = "") {
        char line[128];
        char* p = line + sizeof line;
        *--p = '\n';
        const size_t mark_length = std::strlen(mark);
        p -= mark_length;
        std::memcpy(p, mark, mark_length);
        p = ratio_field(p, b.stored_length, b.size);
        p = hex_field(p, b.code, 4);
        p = hex_field(p, b.size, 8);
        p = hex_field(p, b.offset + b.stored_length, 10);
        p = hex_field(p, b.stored_length, 8);
        p = hex_field(p, b.offset, 10);
        buffer_.append(p + 1, line + sizeof line);  // without the leading separator
        if (buffer_.size() >= FLUSH_AT) {
            flush();
        }
    }

    void flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }

  private:
    static constexpr size_t FLUSH_AT = size_t{1} << 16;

    void column(const char* text, size_t width) {
        const size_t length = std::strlen(text);
        if (length < width) {
            buffer_.append(width - length, ' ');
        }
        buffer_.append(text, length);
        buffer_.push_back(' ');
    }

    // Writes `value` in hexadecimal with 0x, right-aligned in `width`, and one space before it,
    // backwards from `end`; returns where it begins.
    static char* hex_field(char* end, uint64_t value, int width) {
        static const char DIGITS[] = "0123456789abcdef";
        char* p = end;
        do {
            *--p = DIGITS[value & 15];
            value >>= 4;
        } while (value != 0);
        *--p = 'x';
        *--p = '0';
        return pad(p, end, width);
    }

    static char* pad(char* p, char* end, int width) {
        while (end - p < width) {
            *--p = ' ';
        }
        *--p = ' ';
        return p;
    }

    // stored / size as printf's "%.3f" writes the double quotient, right-aligned in 6: in
    // integers, which give the same digits wherever the quotient is not exactly halfway between
    // two thousandths (the double lies then far nearer to the quotient than to a halfway point);
    // there printf's rounding of the double decides. A block of size 0 (with --min-size 0) has no
    // ratio: "inf".
    static char* ratio_field(char* end, uint32_t stored, uint32_t size) {
        char* p = end;
        if (size == 0) {
            p -= 3;
            std::memcpy(p, "inf", 3);
            return pad(p, end, 6);
        }
        const uint64_t scaled = uint64_t{stored} * 1000;
        uint64_t thousandths = scaled / size;
        const uint64_t rest = scaled % size;
        if (2 * rest == size) {
            char text[32];
            const int n =
                std::snprintf(text, sizeof text, "%.3f", static_cast<double>(stored) / size);
            p -= n;
            std::memcpy(p, text, static_cast<size_t>(n));
            return pad(p, end, 6);
        }
        if (2 * rest > size) {
            ++thousandths;
        }
        for (int i = 0; i < 3; ++i, thousandths /= 10) {
            *--p = static_cast<char>('0' + thousandths % 10);
        }
        *--p = '.';
        do {
            *--p = static_cast<char>('0' + thousandths % 10);
            thousandths /= 10;
        } while (thousandths != 0);
        return pad(p, end, 6);
    }

    std::ostream& out_;
    std::string buffer_;
};

}  // namespace

int scan_command(const char* path, const scan_options& options, const char* tbl, bool quiet,
                 std::ostream& out, std::ostream& err) {
    text_table table;
    if (tbl && !load_table(tbl, table)) {
        return EXIT_FAILED;
    }
    std::vector<uint8_t> image;
    if (const char* refusal = refusal_of(read_image(path, image))) {
        err << refusal;
        return EXIT_FAILED;
    }
    list_printer printer(out);
    printer.line("offset", "stored", "end", "size", "code", "ratio");
    if (tbl) {
        // The whole list at once: the left-out blocks come from the same scan.
        const text_scan_result result = scan_for_text(image.data(), image.size(), options, table);
        size_t texts = 0;
        size_t extra = 0;
        for (const text_listed_block& b : result.blocks) {
            printer.block(b.block, b.extra ? " text, extra" : b.text ? " text" : "");
            texts += b.text ? 1 : 0;
            extra += b.extra ? 1 : 0;
        }
        printer.flush();
        out.flush();
        if (quiet) {
            return 0;
        }
        err << "# scanned " << std::dec << result.offsets_examined << " offsets, "
            << result.exact_blocks << " exact blocks, " << result.blocks.size() - extra
            << " listed, " << texts << " as text, " << extra << " of them extra\n";
        return 0;
    }
    uint64_t listed = 0;
    const scan_result result = scan_image(image.data(), image.size(), options,
                                          [&](const found_block* blocks, size_t count) {
                                              for (size_t i = 0; i < count; ++i) {
                                                  printer.block(blocks[i]);
                                              }
                                              listed += count;
                                          });
    printer.flush();
    out.flush();
    if (quiet) {
        return 0;
    }
    err << "# scanned " << std::dec << result.offsets_examined << " offsets, "
        << result.exact_blocks << " exact blocks, " << listed << " listed\n";
    return 0;
}

}  // namespace vorlane::cli

// The Python module vorlane_gbc: the C API of vorlane_gbc.h for scripts. Any contiguous
// bytes-like object goes in (bytes, bytearray, memoryview, mmap), bytes come out; a refusal raises
// vorlane_gbc.Error, a ValueError whose text is the tool's message ("Offset error", "Fit error").
// The codec runs without the interpreter lock, so threads of a script work in parallel.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex_string.h"
#include "vorlane_gbc.h"

namespace py = pybind11;
using vorlane::hex_string;

namespace {

// A refusal of the library; registered as vorlane_gbc.Error.
struct status_error : std::runtime_error {
    explicit status_error(vorlane_gbc_status s) : std::runtime_error(vorlane_gbc_status_name(s)) {}
};

void check(vorlane_gbc_status s) {
    if (s == VORLANE_GBC_OUT_OF_MEMORY) {
        throw std::bad_alloc();  // MemoryError
    }
    if (s != VORLANE_GBC_OK) {
        throw status_error(s);
    }
}

// The bytes of a buffer object, held for the call.
struct byte_view {
    py::buffer_info info;
    uint8_t* data() const { return static_cast<uint8_t*>(info.ptr); }
    size_t size() const { return static_cast<size_t>(info.size); }
};

byte_view view_of(const py::buffer& object, bool writable = false) {
    py::buffer_info info = object.request(writable);
    if (info.itemsize != 1 || info.ndim > 1 || (info.ndim == 1 && info.strides[0] != 1)) {
        throw py::type_error("a contiguous bytes-like object is needed");
    }
    return {std::move(info)};
}

unsigned flags_of(bool smallest) {
    return smallest ? VORLANE_GBC_SMALLEST : VORLANE_GBC_EXACT;
}

py::bytes compress(const py::buffer& data, bool smallest) {
    const byte_view in = view_of(data);
    // The bound, but no more than the largest block: a longer input is refused anyway.
    std::string block(std::min<size_t>(vorlane_gbc_compress_bound(in.size()),
                                       vorlane_gbc_compress_bound(VORLANE_GBC_MAX_INPUT_SIZE)),
                      '\0');
    size_t length = 0;
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = vorlane_gbc_compress(in.data(), in.size(), &block[0], block.size(), flags_of(smallest),
                                 &length);
    }
    check(s);
    return py::bytes(block.data(), length);
}

py::bytes decompress(const py::buffer& image, size_t offset) {
    const byte_view in = view_of(image);
    std::string out(VORLANE_GBC_MAX_DECOMPRESSED_SIZE, '\0');
    size_t produced = 0;
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = vorlane_gbc_decompress(in.data(), in.size(), offset, &out[0], out.size(), &produced);
    }
    check(s);
    return py::bytes(out.data(), produced);
}

vorlane_gbc_block_info block_info(const py::buffer& image, size_t offset) {
    const byte_view in = view_of(image);
    vorlane_gbc_block_info info{};
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = vorlane_gbc_block_info_at(in.data(), in.size(), offset, &info);
    }
    check(s);
    return info;
}

size_t replace(const py::buffer& image, size_t offset, const py::buffer& data, bool smallest) {
    const byte_view rom = view_of(image, true);
    const byte_view in = view_of(data);
    size_t length = 0;
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = vorlane_gbc_replace(rom.data(), rom.size(), offset, in.data(), in.size(),
                                flags_of(smallest), &length, nullptr);
    }
    check(s);
    return length;
}

std::vector<vorlane_gbc_found_block> scan(const py::buffer& image, uint32_t min_size,
                                          double max_ratio, bool all, unsigned threads) {
    const byte_view in = view_of(image);
    vorlane_gbc_scan_options options;
    vorlane_gbc_scan_options_init(&options);
    options.min_size = min_size;
    options.max_ratio = max_ratio;
    options.all = all ? 1 : 0;
    options.threads = threads;
    vorlane_gbc_scan_result result;
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = vorlane_gbc_scan(in.data(), in.size(), &options, &result);
    }
    check(s);
    std::vector<vorlane_gbc_found_block> blocks(result.blocks, result.blocks + result.count);
    vorlane_gbc_scan_result_free(&result);
    return blocks;
}

// A refusal of a whole-image build: the status's name, then one line per failed edit.
struct rebuild_error : status_error {
    rebuild_error(vorlane_gbc_status s, const std::string& lines) : status_error(s), text(lines) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

// A pointer's form by its manifest name.
unsigned pointer_form(const std::string& name) {
    if (name == "le16") {
        return VORLANE_GBC_POINTER_LE16;
    }
    if (name == "le16_bank") {
        return VORLANE_GBC_POINTER_LE16_BANK;
    }
    if (name == "bank_le16") {
        return VORLANE_GBC_POINTER_BANK_LE16;
    }
    throw py::value_error("pointer form \"" + name +
                          "\" is not \"le16\", \"le16_bank\" or \"bank_le16\"");
}

using pointer_list = std::vector<std::pair<size_t, std::string>>;

const char* fate_name(unsigned fate) {
    switch (fate) {
        case VORLANE_GBC_FATE_EXACT:
            return "exact";
        case VORLANE_GBC_FATE_SMALLEST:
            return "smallest";
        case VORLANE_GBC_FATE_MOVED:
            return "moved";
        default:
            return "unchanged";
    }
}

const char* checksum_name(unsigned checksum) {
    switch (checksum) {
        case VORLANE_GBC_CHECKSUM_UPDATED:
            return "updated";
        case VORLANE_GBC_CHECKSUM_KEPT_WRONG:
            return "kept_wrong";
        default:
            return "no_header";
    }
}

// The result types, defined in Python: plain data that pickles and compares. The result is a
// subclass of bytes, the image itself, so that callers that took the bytes keep working (==, len,
// slices, writing it to a file), with what became of each edit beside it.
const char* const RESULT_CLASSES = R"py(
import collections


class RebuiltBlock(collections.namedtuple("RebuiltBlock", [
        "offset", "fate", "new_offset", "old_stored_length", "stored_length", "size",
        "pointers_rewritten"])):
    """What rebuild() made of one edit, as --pack lists it.

    offset              the old block's (the edit's)
    fate                'unchanged' (the data is the old block's: its bytes are left), 'exact' or
                        'smallest' (that block written over the old one), or 'moved' (written into
                        free space at new_offset, its pointers rewritten)
    new_offset          where the block is now: the offset unless moved
    old_stored_length   the old block's stored length
    stored_length       the stored length of the block written (the old one's when unchanged)
    size                the new uncompressed size
    pointers_rewritten  how many pointers now lead to a moved block (0 unless moved)
    """
    __slots__ = ()

    def __repr__(self):
        return ("RebuiltBlock(offset=%#x, fate=%r, new_offset=%#x, old_stored_length=%#x, "
                "stored_length=%#x, size=%#x, pointers_rewritten=%d)" % self)


class RebuildResult(bytes):
    """The new image that rebuild() made: the object is its bytes, and also holds

    blocks    a list of RebuiltBlock, one per edit, in ascending offset order
    checksum  'updated' (the image's global checksum was right and is set right again),
              'kept_wrong' (it was wrong and is left as it was) or 'no_header' (no valid
              cartridge header: bytes 0x14e..0x14f are left)
    image     the new image as plain bytes, as bytes(result) gives it
    """

    @property
    def image(self):
        return bytes(self)

    def __repr__(self):
        return "RebuildResult(<%d bytes>, blocks=%r, checksum=%r)" % (
            len(self), self.blocks, self.checksum)
)py";

const char* form_text(unsigned form) {
    return form == VORLANE_GBC_POINTER_LE16_BANK   ? "le16_bank"
           : form == VORLANE_GBC_POINTER_BANK_LE16 ? "bank_le16"
                                                   : "le16";
}

// A table as Python gives it: (at, count, form[, stride[, bank]]), stride 0 or left out for the
// form's size, bank 0 or left out for none.
vorlane_gbc_pointer_table table_of(const py::tuple& t) {
    if (t.size() < 3 || t.size() > 5) {
        throw py::value_error("a table is (at, count, form[, stride[, bank]])");
    }
    vorlane_gbc_pointer_table table{t[0].cast<size_t>(), t[1].cast<size_t>(),
                                    pointer_form(t[2].cast<std::string>()), 0, 0};
    if (t.size() >= 4) {
        table.stride = t[3].cast<size_t>();
    }
    if (t.size() == 5) {
        table.bank = t[4].cast<size_t>();
    }
    return table;
}

std::vector<vorlane_gbc_found_table> find_tables(const py::buffer& image, size_t min_count,
                                                 uint32_t min_size, unsigned threads) {
    const byte_view in = view_of(image);
    vorlane_gbc_table_list list;
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = vorlane_gbc_find_tables(in.data(), in.size(), min_count, min_size, threads, &list);
    }
    check(s);
    std::vector<vorlane_gbc_found_table> tables(list.tables, list.tables + list.count);
    vorlane_gbc_table_list_free(&list);
    return tables;
}

py::object rebuild(const py::buffer& image, const std::map<size_t, py::buffer>& edits, bool exact,
                   unsigned threads, const std::vector<std::pair<size_t, size_t>>& free,
                   const std::map<size_t, pointer_list>& pointers,
                   const std::vector<py::tuple>& table_tuples) {
    const byte_view in = view_of(image);
    std::vector<byte_view> data;
    std::vector<vorlane_gbc_edit> list;
    std::vector<std::vector<vorlane_gbc_pointer>> sites(edits.size());
    std::vector<vorlane_gbc_edit_pointers> pointed(edits.size(), vorlane_gbc_edit_pointers{});
    data.reserve(edits.size());
    for (const auto& [offset, buffer] : edits) {
        data.push_back(view_of(buffer));
        list.push_back({offset, data.back().data(), data.back().size()});
    }
    for (const auto& [offset, entries] : pointers) {
        if (edits.count(offset) == 0) {
            throw py::value_error("pointers for " + hex_string(offset) + ", which has no edit");
        }
        const size_t i = static_cast<size_t>(std::distance(edits.begin(), edits.find(offset)));
        for (const auto& [at, form] : entries) {
            sites[i].push_back({at, pointer_form(form)});
        }
        pointed[i] = {sites[i].data(), sites[i].size()};
    }
    std::vector<vorlane_gbc_free_range> ranges;
    for (const auto& [start, end] : free) {
        ranges.push_back({start, end});
    }
    std::vector<vorlane_gbc_pointer_table> tables;
    for (const py::tuple& t : table_tuples) {
        tables.push_back(table_of(t));
    }
    std::string out(in.size(), '\0');
    std::vector<vorlane_gbc_edit_result> results(list.size());
    vorlane_gbc_rebuild_summary summary{};
    vorlane_gbc_table_summary table_summary{};
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = vorlane_gbc_rebuild_tables(in.data(), in.size(), list.data(), list.size(),
                                       pointed.data(), ranges.empty() ? nullptr : ranges.data(),
                                       ranges.size(), tables.empty() ? nullptr : tables.data(),
                                       tables.size(), exact ? VORLANE_GBC_EXACT_ONLY : 0u, threads,
                                       out.empty() ? nullptr : &out[0], out.size(), results.data(),
                                       &summary, &table_summary);
    }
    if (s != VORLANE_GBC_OK && s != VORLANE_GBC_OUT_OF_MEMORY) {
        std::string lines = vorlane_gbc_status_name(s);
        if (summary.failed_free_ranges > 0) {
            lines += "\n" + std::string(summary.free_reason);
            if (summary.failed_free_ranges > 1) {
                lines += " (and " + std::to_string(summary.failed_free_ranges - 1) + " more)";
            }
        }
        if (table_summary.failed > 0) {
            lines += "\n" + hex_string(table_summary.offset) + ": " + table_summary.reason;
            if (table_summary.failed > 1) {
                lines += " (and " + std::to_string(table_summary.failed - 1) + " more)";
            }
        }
        for (size_t i = 0; i < list.size(); ++i) {  // by offset, as the map gives them
            if (results[i].status != VORLANE_GBC_OK) {
                lines += "\n" + hex_string(list[i].offset) + ": " + results[i].reason;
            }
        }
        throw rebuild_error(s, lines);
    }
    check(s);
    const py::module_ module = py::module_::import("vorlane_gbc");
    const py::object block_type = module.attr("RebuiltBlock");
    py::list blocks;
    for (size_t i = 0; i < list.size(); ++i) {
        const vorlane_gbc_edit_result& r = results[i];
        blocks.append(block_type(list[i].offset, fate_name(r.fate), r.new_offset,
                                 r.old_stored_length, r.new_stored_length, list[i].size,
                                 r.pointers_rewritten));
    }
    py::object result = module.attr("RebuildResult")(py::bytes(out));
    result.attr("blocks") = blocks;
    result.attr("checksum") = checksum_name(summary.checksum);
    return result;
}

using patch_maker = vorlane_gbc_status (*)(const void*, size_t, const void*, size_t, void*, size_t,
                                           size_t*);

py::bytes make_patch(patch_maker make, const py::buffer& source, const py::buffer& target) {
    const byte_view src = view_of(source);
    const byte_view dst = view_of(target);
    std::string patch;
    size_t length = 0;
    vorlane_gbc_status s;
    {
        py::gil_scoped_release unlocked;
        s = make(src.data(), src.size(), dst.data(), dst.size(), nullptr, 0, &length);
        if (s == VORLANE_GBC_OUTPUT_CAPACITY_ERROR) {
            patch.resize(length);
            s = make(src.data(), src.size(), dst.data(), dst.size(), &patch[0], patch.size(),
                     &length);
        }
    }
    check(s);
    return py::bytes(patch.data(), length);
}

// A refusal of a table or a text, raised as vorlane_gbc.TableError or vorlane_gbc.TextError with
// its place as attributes.
struct text_refusal {
    vorlane_gbc_status status;
    vorlane_gbc_text_problem problem;
};

// A table file read once, for dumps and inserts (vorlane_gbc.TextTable).
class text_table {
  public:
    explicit text_table(const py::buffer& file) {
        const byte_view in = view_of(file);
        vorlane_gbc_text_problem problem{};
        const vorlane_gbc_status s =
            vorlane_gbc_text_table_parse(in.data(), in.size(), &table_, &problem);
        if (s == VORLANE_GBC_TABLE_ERROR) {
            throw text_refusal{s, problem};
        }
        check(s);
    }
    ~text_table() { vorlane_gbc_text_table_free(table_); }
    text_table(const text_table&) = delete;
    text_table& operator=(const text_table&) = delete;

    py::tuple dump(const py::buffer& data) const {
        const byte_view in = view_of(data);
        char* text = nullptr;
        size_t size = 0;
        size_t text_bytes = 0;
        vorlane_gbc_status s;
        {
            py::gil_scoped_release unlocked;
            s = vorlane_gbc_text_dump(table_, in.data(), in.size(), &text, &size, &text_bytes);
        }
        check(s);
        const py::str result(text, size);
        vorlane_gbc_text_free(text);
        return py::make_tuple(result, text_bytes);
    }

    // A str, or the bytes of a text file as saved (a BOM, CRLF).
    py::bytes insert(const py::object& text) const {
        std::string utf8;
        if (py::isinstance<py::str>(text)) {
            utf8 = text.cast<std::string>();
        } else {
            const byte_view in = view_of(text.cast<py::buffer>());
            utf8.assign(reinterpret_cast<const char*>(in.data()), in.size());
        }
        uint8_t* bytes = nullptr;
        size_t size = 0;
        vorlane_gbc_text_problem problem{};
        vorlane_gbc_status s;
        {
            py::gil_scoped_release unlocked;
            s = vorlane_gbc_text_insert(table_, utf8.data(), utf8.size(), &bytes, &size, &problem);
        }
        if (s == VORLANE_GBC_TEXT_ERROR) {
            throw text_refusal{s, problem};
        }
        check(s);
        const py::bytes result(reinterpret_cast<const char*>(bytes), size);
        vorlane_gbc_text_free(bytes);
        return result;
    }

  private:
    vorlane_gbc_text_table* table_ = nullptr;
};

}  // namespace

PYBIND11_MODULE(vorlane_gbc, m) {
    m.doc() =
        "Blocks of the vorlane_gbc LZ format: compress, decompress, inspect, replace, scan; "
        "whole images built from edits, and patches.\n\n"
        "The exact block of some data is the one block these rules give: the control code is the "
        "smallest byte value that does not occur in the data; at each position the block takes "
        "the longest match (at most 96 bytes, never past the end of the data) that starts at one "
        "of the 4096 positions before it, the earliest of equally long ones, counting the 4096 "
        "zero bytes in front of the data as positions; and it writes a literal instead where that "
        "match has fewer than 4 bytes or where the match one byte later is strictly longer. The "
        "game's own blocks are exact blocks.";
    m.attr("__version__") = vorlane_gbc_version_string();
    m.attr("MAX_INPUT_SIZE") = VORLANE_GBC_MAX_INPUT_SIZE;
    py::register_exception<status_error>(m, "Error", PyExc_ValueError);
    // A table's or a text's refusal: the tool's message, and the place as attributes (line,
    // column: 0 for a table; reason).
    static py::exception<text_refusal> table_error(m, "TableError", m.attr("Error").ptr());
    static py::exception<text_refusal> text_error(m, "TextError", m.attr("Error").ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const text_refusal& r) {
            const py::object type = r.status == VORLANE_GBC_TABLE_ERROR ? table_error : text_error;
            std::string where = std::to_string(r.problem.line);
            if (r.status == VORLANE_GBC_TEXT_ERROR) {
                where += ":" + std::to_string(r.problem.column);
            }
            py::object error = type(std::string(vorlane_gbc_status_name(r.status)) + ": " + where +
                                    ": " + r.problem.reason);
            error.attr("line") = r.problem.line;
            error.attr("column") = r.problem.column;
            error.attr("reason") = py::str(r.problem.reason);
            PyErr_SetObject(type.ptr(), error.ptr());
        }
    });
    py::class_<text_table>(m, "TextTable",
                           "A table file (HEX=text, *HEX line break, /HEX[=label] end token, # "
                           "comments), for text exact both ways: insert(dump(data)[0]) == data.")
        .def(py::init<const py::buffer&>(), py::arg("file"),
             "Reads the table file's bytes; TableError (line, reason) when a line is refused.")
        .def("dump", &text_table::dump, py::arg("data"),
             "The bytes as text: (text, text_bytes), text_bytes being how many bytes were "
             "written as entry text rather than raw escapes <$XX>.")
        .def("insert", &text_table::insert, py::arg("text"),
             "The text's bytes (text: str, or bytes as a file holds them); TextError (line, "
             "column, reason) for a character that no entry covers.");

    py::class_<vorlane_gbc_block_info>(m, "BlockInfo", "What lies at an offset of an image.")
        .def_readonly("size", &vorlane_gbc_block_info::size, "uncompressed size from the header")
        .def_readonly("stored_length", &vorlane_gbc_block_info::stored_length,
                      "size bytes + control code + the stream bytes the decoder consumes")
        .def_readonly("produced", &vorlane_gbc_block_info::produced,
                      "bytes that decompress gives: size, or more if the last token overshoots")
        .def_readonly("code", &vorlane_gbc_block_info::code, "control code")
        .def_property_readonly(
            "whole", [](const vorlane_gbc_block_info& i) { return i.whole != 0; },
            "the header and the whole stream lie inside the image")
        .def_property_readonly(
            "exact", [](const vorlane_gbc_block_info& i) { return i.exact != 0; },
            "the block is the exact block of the bytes it decodes to, as compress() writes it")
        .def("__repr__", [](const vorlane_gbc_block_info& i) {
            return "BlockInfo(size=" + hex_string(i.size) +
                   ", stored_length=" + hex_string(i.stored_length) +
                   ", produced=" + hex_string(i.produced) + ", code=" + hex_string(i.code) +
                   ", whole=" + (i.whole ? "True" : "False") +
                   ", exact=" + (i.exact ? "True" : "False") + ")";
        });

    py::class_<vorlane_gbc_found_block>(m, "FoundBlock", "A block that scan() found.")
        .def_readonly("offset", &vorlane_gbc_found_block::offset)
        .def_readonly("stored_length", &vorlane_gbc_found_block::stored_length)
        .def_readonly("size", &vorlane_gbc_found_block::size)
        .def_readonly("code", &vorlane_gbc_found_block::code)
        .def_property_readonly("end",
                               [](const vorlane_gbc_found_block& b) {
                                   return static_cast<uint64_t>(b.offset) + b.stored_length;
                               })
        .def_property_readonly(
            "ratio",
            [](const vorlane_gbc_found_block& b) {
                return b.size ? static_cast<double>(b.stored_length) / b.size
                              : std::numeric_limits<double>::infinity();
            },
            "stored_length / size; inf for a block of size 0, as the tool prints it")
        .def("__repr__", [](const vorlane_gbc_found_block& b) {
            return "FoundBlock(offset=" + hex_string(b.offset) +
                   ", stored_length=" + hex_string(b.stored_length) +
                   ", size=" + hex_string(b.size) + ", code=" + hex_string(b.code) + ")";
        });

    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = "vorlane_gbc";
    py::exec(RESULT_CLASSES, scope);
    m.attr("RebuiltBlock") = scope["RebuiltBlock"];
    m.attr("RebuildResult") = scope["RebuildResult"];
    py::class_<vorlane_gbc_found_table>(m, "FoundTable",
                                        "A pointer table that find_tables() found.")
        .def_property_readonly("at", [](const vorlane_gbc_found_table& t) { return t.table.at; })
        .def_property_readonly("count",
                               [](const vorlane_gbc_found_table& t) { return t.table.count; })
        .def_property_readonly(
            "form", [](const vorlane_gbc_found_table& t) { return form_text(t.table.form); })
        .def_property_readonly("stride",
                               [](const vorlane_gbc_found_table& t) { return t.table.stride; })
        .def_property_readonly(
            "bank", [](const vorlane_gbc_found_table& t) { return t.table.bank; },
            "le16: the bank its slots lead into where it is not the table's own, else 0")
        .def_readonly("blocks", &vorlane_gbc_found_table::blocks,
                      "slots that lead to exact blocks (the others are null)")
        .def_readonly("distinct", &vorlane_gbc_found_table::distinct,
                      "different blocks they lead to")
        .def_property_readonly(
            "table",
            [](const vorlane_gbc_found_table& t) {
                return py::make_tuple(t.table.at, t.table.count, form_text(t.table.form),
                                      t.table.stride, t.table.bank);
            },
            "(at, count, form, stride, bank), as rebuild() takes tables")
        .def("__repr__", [](const vorlane_gbc_found_table& t) {
            return "FoundTable(at=" + hex_string(t.table.at) +
                   ", count=" + std::to_string(t.table.count) + ", form='" +
                   form_text(t.table.form) + "', stride=" + std::to_string(t.table.stride) +
                   ", blocks=" + std::to_string(t.blocks) + ")";
        });

    m.def("compress", &compress, py::arg("data"), py::arg("smallest") = false,
          "The block (header included) for data: the exact block, or with smallest=True the "
          "smallest block the format can express.");
    m.def("decompress", &decompress, py::arg("image"), py::arg("offset"),
          "The bytes of the block at offset of image, as the tool's d mode writes them.");
    m.def("block_info", &block_info, py::arg("image"), py::arg("offset"),
          "Size, control code, stored length, whole and exact for the block at offset.");
    m.def("replace", &replace, py::arg("image"), py::arg("offset"), py::arg("data"),
          py::arg("smallest") = false,
          "Compresses data into the writable image at offset, in place, only if it fits the "
          "block there; returns the new block's length. Error('Fit error') otherwise, the "
          "image untouched.");
    m.def("rebuild", &rebuild, py::arg("image"), py::arg("edits"), py::arg("exact") = false,
          py::arg("threads") = 0, py::arg("free") = std::vector<std::pair<size_t, size_t>>(),
          py::arg("pointers") = std::map<size_t, pointer_list>(),
          py::arg("tables") = std::vector<py::tuple>(),
          "The new image from image and edits, a dict {offset: new data} of the blocks at those "
          "offsets: a changed block is compressed into the old block's place, as the exact "
          "block, or (unless exact=True) the smallest where the exact one does not fit. A block "
          "that fits neither way and has pointers ({offset: [(at, 'le16' | 'le16_bank' | "
          "'bank_le16'), ...]}) moves into free space (a list of (start, end), end the last free "
          "byte), inside one bank, and its pointers are rewritten. Returns a RebuildResult: the "
          "new image's bytes, with .blocks (what became of each edit) and .checksum. All or "
          "nothing: Error whose "
          "first line is the status of the failure at the lowest offset, then the first refused "
          "free range, then one line per failed edit ('0x1000: does not fit: ...'). Tables (a "
          "list of (at, count, form[, stride[, bank]])) are runs of pointer slots: every slot "
          "that is not null (0x0000 or 0xffff) is a pointer of the edit it leads to; a table or "
          "slot refused gives a line of its own after the free range's.");
    m.def("find_tables", &find_tables, py::arg("image"), py::arg("min_count") = 4,
          py::arg("min_size") = 32, py::arg("threads") = 0,
          "The pointer tables of image, as a list of FoundTable, largest first: runs of at least "
          "min_count slots of one form and stride, in one bank, that all lead to exact blocks of "
          "at least min_size bytes or are null.");
    m.def(
        "make_bps",
        [](const py::buffer& source, const py::buffer& target) {
            return make_patch(vorlane_gbc_make_bps, source, target);
        },
        py::arg("source"), py::arg("target"), "The BPS patch that makes target from source.");
    m.def(
        "make_ips",
        [](const py::buffer& source, const py::buffer& target) {
            return make_patch(vorlane_gbc_make_ips, source, target);
        },
        py::arg("source"), py::arg("target"),
        "The IPS patch that makes target from source (a shorter target: its size after EOF); "
        "Error('Input size error') for images over 16 MiB.");
    m.def("scan", &scan, py::arg("image"), py::arg("min_size") = 32, py::arg("max_ratio") = 0.9,
          py::arg("all") = false, py::arg("threads") = 0,
          "The exact blocks of image, as a list of FoundBlock in ascending offset order.");
}

#include "manifest.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "files.h"
#include "number.h"
#include "relocate.h"
#include "tiles.h"

namespace vorlane::cli {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

std::string quoted(const char* key) {
    return std::string("\"") + key + "\"";
}

// A number of the manifest: a string of hexadecimal digits after 0x, or a non-negative JSON
// integer; at most `limit`.
bool read_number(const json& value, const char* key, uint64_t limit, uint64_t& number,
                 std::string& reason) {
    // Past 64 bits a JSON integer is read as a float: too large, not something else.
    constexpr double TWO_TO_64 = 18446744073709551616.0;
    if (value.is_number_unsigned()) {
        number = value.get<uint64_t>();
    } else if (value.is_number_float() && value.get<double>() >= TWO_TO_64 &&
               std::floor(value.get<double>()) == value.get<double>()) {
        reason = quoted(key) + " is too large: above " + hex_string(limit);
        return false;
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        bool digits = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        bool too_large = false;
        number = 0;
        for (size_t i = 2; digits && i < text.size(); ++i) {
            const int d = digit_value(text[i]);
            if (d < 0) {
                digits = false;
            } else if (number > (std::numeric_limits<uint64_t>::max() >> 4)) {
                too_large = true;  // the digits are read on, for one that is not a digit
            } else {
                number = number << 4 | static_cast<uint64_t>(d);
            }
        }
        if (!digits) {
            reason = quoted(key) + " is not a hexadecimal number with 0x";
            return false;
        }
        if (too_large) {
            reason = quoted(key) + " is too large: above " + hex_string(limit);
            return false;
        }
    } else {
        reason = quoted(key) + " is not a number or a hexadecimal string";
        return false;
    }
    if (number > limit) {
        reason = quoted(key) + " is above " + hex_string(limit);
        return false;
    }
    return true;
}

// A name that Windows does not take as a plain file name: a device (CON, NUL, COM0 to COM9, COM¹
// to COM³, the same of LPT, ... also with an extension, in any case), which would be read or
// written instead of a file in the folder, or a name ending in a dot or a space, which Windows
// drops and so names another file.
bool windows_special(const std::string& name) {
    if (name.back() == '.' || name.back() == ' ') {
        return true;
    }
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char& ch : base) {
        ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0) {
        return false;
    }
    const std::string number = base.substr(3);
    // The superscript digits one, two and three in UTF-8.
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xc2\xb9" ||
           number == "\xc2\xb2" || number == "\xc2\xb3";
}

// A path inside the folder, as a person writes it on any system: relative, '/' between names,
// no name that climbs out or means something else on Windows (':' names a drive or a stream).
bool check_path(const std::string& path, std::string& reason) {
    if (path.empty()) {
        reason = "\"file\" is empty";
        return false;
    }
    if (path[0] == '/') {
        reason = "\"file\" is an absolute path";
        return false;
    }
    for (const char ch : path) {
        if (ch == '\\') {
            reason = "\"file\" has a '\\' (paths in the manifest use '/')";
            return false;
        }
        if (ch == ':') {
            reason = "\"file\" has a ':'";
            return false;
        }
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
            reason = "\"file\" has a control character";
            return false;
        }
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash - start);
        if (name == "..") {
            reason = "\"file\" has a \"..\" component";
            return false;
        }
        if (name.empty() || name == ".") {
            reason = "\"file\" has an empty or \".\" component";
            return false;
        }
        if (windows_special(name)) {
            reason = "\"file\" has a name that Windows reads as a device or changes (" +
                     quoted_value(name) + ")";
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

// ---- Entries ----

// An object whose keys are all among `names`; false, with the first other one, otherwise.
bool only_keys(const json& value, std::initializer_list<const char*> names, const char* list,
               std::string& reason) {
    for (const auto& item : value.items()) {
        bool known = false;
        for (const char* name : names) {
            known = known || item.key() == name;
        }
        if (!known) {
            reason = "unknown key " + quoted_value(item.key()) + " in " + quoted(list);
            return false;
        }
    }
    return true;
}

// "pointers": [{"at": number, "form": "le16" | "le16_bank" | "bank_le16"}, ...]
bool read_pointers(const json& v, manifest_entry& e, std::string& reason) {
    if (!v.is_array()) {
        reason = "\"pointers\" is not a list";
        return false;
    }
    for (const json& item : v) {
        if (!item.is_object() || !item.contains("at") || !item.contains("form")) {
            reason = "each of \"pointers\" needs \"at\" and \"form\"";
            return false;
        }
        if (!only_keys(item, {"at", "form"}, "pointers", reason)) {
            return false;
        }
        uint64_t at = 0;
        if (!read_number(item["at"], "at", std::numeric_limits<size_t>::max(), at, reason)) {
            return false;
        }
        pointer_site site{static_cast<size_t>(at), pointer_site::form::le16};
        if (!item["form"].is_string() ||
            !form_from_name(item["form"].get_ref<const std::string&>(), site.kind)) {
            reason = "\"form\" is not \"le16\", \"le16_bank\" or \"bank_le16\"";
            return false;
        }
        e.pointers.push_back(site);
    }
    return true;
}

// One key of a block entry: how its value is read into the entry. The table's order is the order
// in which keys are read, and the order in which format_manifest writes them.
struct entry_key {
    const char* name;
    bool required;
    bool (*read)(const json& value, manifest_entry& entry, std::string& reason);
};

// "palette": the 2^bpp colours of a picture ("#rrggbb"), read after "bpp".
bool read_palette(const json& v, manifest_entry& e, std::string& reason) {
    const size_t count = size_t{1} << e.bpp.value_or(2);
    reason = "\"palette\" is not a list of " + std::to_string(count) +
             " colours \"#rrggbb\" (one for each index of " + std::to_string(e.bpp.value_or(2)) +
             "bpp tiles)";
    if (!v.is_array() || v.size() != count) {
        return false;
    }
    tile_palette palette{};
    for (size_t i = 0; i < count; ++i) {
        if (!v[i].is_string()) {
            return false;
        }
        const std::string& text = v[i].get_ref<const std::string&>();
        if (text.size() != 7 || text[0] != '#') {
            return false;
        }
        uint8_t rgb[3];
        for (size_t k = 0; k < 3; ++k) {
            const int hi = digit_value(text[1 + 2 * k]);
            const int lo = digit_value(text[2 + 2 * k]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            rgb[k] = static_cast<uint8_t>(hi << 4 | lo);
        }
        palette[i] = colour{rgb[0], rgb[1], rgb[2]};
    }
    e.palette = palette;
    reason.clear();
    return true;
}

const entry_key ENTRY_KEYS[] = {
    {"offset", true,
     [](const json& v, manifest_entry& e, std::string& reason) {
         uint64_t n = 0;
         if (!read_number(v, "offset", std::numeric_limits<size_t>::max(), n, reason)) {
             return false;
         }
         e.offset = static_cast<size_t>(n);
         return true;
     }},
    {"file", true,
     [](const json& v, manifest_entry& e, std::string& reason) {
         if (!v.is_string()) {
             reason = "\"file\" is not a string";
             return false;
         }
         e.file = v.get<std::string>();
         return check_path(e.file, reason);
     }},
    {"tbl", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         if (!v.is_string()) {
             reason = "\"tbl\" is not a string";
             return false;
         }
         e.tbl = v.get<std::string>();
         if (!check_path(*e.tbl, reason)) {
             reason.replace(0, 6, "\"tbl\"");  // the path's checks name "file"
             return false;
         }
         return true;
     }},
    {"size", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         uint64_t n = 0;
         if (!read_number(v, "size", 0xffff, n, reason)) {
             return false;
         }
         e.size = static_cast<uint32_t>(n);
         return true;
     }},
    {"stored_length", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         uint64_t n = 0;
         if (!read_number(v, "stored_length", std::numeric_limits<uint32_t>::max(), n, reason)) {
             return false;
         }
         e.stored_length = static_cast<uint32_t>(n);
         return true;
     }},
    {"code", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         uint64_t n = 0;
         if (!read_number(v, "code", 0xff, n, reason)) {
             return false;
         }
         e.code = static_cast<uint8_t>(n);
         return true;
     }},
    {"pointers", false, read_pointers},
    {"bpp", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         uint64_t n = 0;
         if (!read_number(v, "bpp", 2, n, reason) || n == 0) {
             reason = "\"bpp\" is not 1 or 2";
             return false;
         }
         e.bpp = static_cast<unsigned>(n);
         return true;
     }},
    {"width", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         uint64_t n = 0;
         if (!read_number(v, "width", MAX_TILE_WIDTH, n, reason) || n == 0) {
             reason =
                 "\"width\" is not a number of tiles from 1 to " + std::to_string(MAX_TILE_WIDTH);
             return false;
         }
         e.width = static_cast<uint32_t>(n);
         return true;
     }},
    {"tall", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         if (!v.is_boolean()) {
             reason = "\"tall\" is not true or false";
             return false;
         }
         e.tall = v.get<bool>();
         return true;
     }},
    {"tiles", false,
     [](const json& v, manifest_entry& e, std::string& reason) {
         uint64_t n = 0;
         if (!read_number(v, "tiles", MAX_PNG_PIXELS / 64, n, reason)) {
             return false;
         }
         e.tiles = static_cast<size_t>(n);
         return true;
     }},
    {"palette", false, read_palette},
};

constexpr size_t ENTRY_KEY_COUNT = sizeof ENTRY_KEYS / sizeof ENTRY_KEYS[0];

// Reads one entry; false, with the first thing wrong with it, when it cannot be used.
bool read_entry(const json& value, manifest_entry& entry, manifest_problem& problem) {
    problem.entry = entry.index;
    if (!value.is_object()) {
        problem.reason = "the entry is not an object";
        return false;
    }
    // Each key of the entry found in the table once (a million entries are read in a blink).
    const json* values[ENTRY_KEY_COUNT] = {};
    const std::string* unknown = nullptr;
    for (const auto& item : value.get_ref<const json::object_t&>()) {
        size_t k = 0;
        while (k < ENTRY_KEY_COUNT && item.first != ENTRY_KEYS[k].name) {
            ++k;
        }
        if (k < ENTRY_KEY_COUNT) {
            values[k] = &item.second;
        } else if (!unknown) {
            unknown = &item.first;
        }
    }
    for (size_t k = 0; k < ENTRY_KEY_COUNT; ++k) {
        const entry_key& key = ENTRY_KEYS[k];
        if (!values[k]) {
            if (key.required) {
                problem.reason = "no " + quoted(key.name);
                return false;
            }
            continue;
        }
        if (!key.read(*values[k], entry, problem.reason)) {
            return false;
        }
        if (k == 0) {
            problem.offset = entry.offset;
        }
    }
    if (unknown) {
        problem.reason = "unknown key " + quoted_value(*unknown);
        return false;
    }
    // Tile options on a file of bytes would be silently without effect, unless the entry says
    // how many tiles it holds: then they say how to read its picture, once "file" names it.
    if ((entry.bpp || entry.width || entry.tall || entry.palette) && !entry.tiles &&
        !is_picture_file(entry.file)) {
        problem.reason = entry.bpp || entry.width || entry.tall
                             ? "\"bpp\", \"width\" and \"tall\" are for a \"file\" ending in .png"
                             : "\"palette\" is for a \"file\" ending in .png";
        return false;
    }
    if (entry.tbl && is_picture_file(entry.file)) {
        problem.reason = "\"tbl\" is for a \"file\" of text, not a picture";
        return false;
    }
    return true;
}

ordered_json entry_fields(const manifest_entry& e) {
    ordered_json fields = ordered_json::object();
    fields["offset"] = hex_string(e.offset);
    fields["file"] = e.file;
    if (e.tbl) {
        fields["tbl"] = *e.tbl;
    }
    if (e.size) {
        fields["size"] = hex_string(*e.size);
    }
    if (e.stored_length) {
        fields["stored_length"] = hex_string(*e.stored_length);
    }
    if (e.code) {
        fields["code"] = hex_string(*e.code, 2);
    }
    if (e.bpp) {
        fields["bpp"] = *e.bpp;
    }
    if (e.width) {
        fields["width"] = *e.width;
    }
    if (e.tall) {
        fields["tall"] = *e.tall;
    }
    if (e.tiles) {
        fields["tiles"] = *e.tiles;
    }
    if (e.palette) {
        ordered_json colours = ordered_json::array();
        for (size_t i = 0; i < (size_t{1} << e.bpp.value_or(2)); ++i) {
            const colour& c = (*e.palette)[i];
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
            colours.push_back(text);
        }
        fields["palette"] = colours;
    }
    return fields;
}

ordered_json pointer_fields(const pointer_site& site) {
    ordered_json fields = ordered_json::object();
    fields["at"] = hex_string(site.at);
    fields["form"] = form_name(site.kind);
    return fields;
}

ordered_json range_fields(const free_range& r) {
    ordered_json fields = ordered_json::object();
    fields["start"] = hex_string(r.start);
    fields["end"] = hex_string(r.end);
    return fields;
}

// An object on one line: {"key": value, "key": value}.
std::string one_line(const ordered_json& object) {
    std::string line = "{";
    for (const auto& item : object.items()) {
        if (line.size() > 1) {
            line += ", ";
        }
        line += ordered_json(item.key()).dump() + ": ";
        if (!item.value().is_array()) {
            line += item.value().dump();
            continue;
        }
        // A list (a palette's colours) spaced as the rest of the line.
        line += "[";
        for (size_t i = 0; i < item.value().size(); ++i) {
            line += (i == 0 ? "" : ", ") + item.value()[i].dump();
        }
        line += "]";
    }
    return line + "}";
}

// An entry on one line, its pointers as a list of one-line objects.
std::string entry_line(const manifest_entry& e) {
    std::string line = one_line(entry_fields(e));
    if (e.pointers.empty()) {
        return line;
    }
    line.pop_back();
    line += ", \"pointers\": [";
    for (size_t i = 0; i < e.pointers.size(); ++i) {
        line += (i == 0 ? "" : ", ") + one_line(pointer_fields(e.pointers[i]));
    }
    return line + "]}";
}

// A list of ranges under `key`, one a line; nothing when empty.
std::string ranges_text(const char* key, const std::vector<free_range>& ranges) {
    if (ranges.empty()) {
        return "";
    }
    std::string text = "  " + quoted(key) + ": [";
    for (size_t i = 0; i < ranges.size(); ++i) {
        text += (i == 0 ? "\n    " : ",\n    ") + one_line(range_fields(ranges[i]));
    }
    return text + "\n  ],\n";
}

ordered_json table_fields(const pointer_table& t) {
    ordered_json fields = ordered_json::object();
    fields["at"] = hex_string(t.at);
    fields["count"] = t.count;
    fields["form"] = form_name(t.kind);
    if (t.stride != site_length(t.kind)) {
        fields["stride"] = t.stride;
    }
    if (t.bank) {
        fields["bank"] = hex_string(*t.bank);
    }
    return fields;
}

std::string tables_text(const std::vector<pointer_table>& tables) {
    if (tables.empty()) {
        return "";
    }
    std::string text = "  \"pointer_tables\": [";
    for (size_t i = 0; i < tables.size(); ++i) {
        text += (i == 0 ? "\n    " : ",\n    ") + one_line(table_fields(tables[i]));
    }
    return text + "\n  ],\n";
}

// ---- The manifest as a whole ----

bool read_image_key(const json& v, manifest& m, std::vector<manifest_problem>&,
                    std::string& reason) {
    if (!v.is_object()) {
        reason = "\"image\" is not an object";
        return false;
    }
    for (const auto& item : v.items()) {
        if (item.key() != "size" && item.key() != "crc32") {
            reason = "unknown key " + quoted_value(item.key()) + " in \"image\"";
            return false;
        }
    }
    uint64_t crc = 0;
    if (!v.contains("size") || !v.contains("crc32")) {
        reason = "\"image\" needs \"size\" and \"crc32\"";
        return false;
    }
    if (!read_number(v["size"], "size", std::numeric_limits<size_t>::max(), m.image.size, reason) ||
        !read_number(v["crc32"], "crc32", std::numeric_limits<uint32_t>::max(), crc, reason)) {
        return false;
    }
    m.image.crc32 = static_cast<uint32_t>(crc);
    return true;
}

// "free" and "free_candidates": [{"start": number, "end": number}, ...]
bool read_ranges(const json& v, const char* key, std::vector<free_range>& ranges,
                 std::string& reason) {
    if (!v.is_array()) {
        reason = quoted(key) + " is not a list";
        return false;
    }
    for (const json& item : v) {
        if (!item.is_object() || !item.contains("start") || !item.contains("end")) {
            reason = "each of " + quoted(key) + " needs \"start\" and \"end\"";
            return false;
        }
        if (!only_keys(item, {"start", "end"}, key, reason)) {
            return false;
        }
        uint64_t start = 0, end = 0;
        if (!read_number(item["start"], "start", std::numeric_limits<size_t>::max(), start,
                         reason) ||
            !read_number(item["end"], "end", std::numeric_limits<size_t>::max(), end, reason)) {
            return false;
        }
        ranges.push_back({static_cast<size_t>(start), static_cast<size_t>(end)});
    }
    return true;
}

bool read_free_key(const json& v, manifest& m, std::vector<manifest_problem>&,
                   std::string& reason) {
    return read_ranges(v, "free", m.free, reason);
}

bool read_free_candidates_key(const json& v, manifest& m, std::vector<manifest_problem>&,
                              std::string& reason) {
    return read_ranges(v, "free_candidates", m.free_candidates, reason);
}

// "pointer_tables": [{"at": number, "count": number, "form": name, "stride": number,
// "bank": number}, ...], "stride" and "bank" optional.
bool read_tables_key(const json& v, manifest& m, std::vector<manifest_problem>&,
                     std::string& reason) {
    if (!v.is_array()) {
        reason = "\"pointer_tables\" is not a list";
        return false;
    }
    for (const json& item : v) {
        if (!item.is_object() || !item.contains("at") || !item.contains("count") ||
            !item.contains("form")) {
            reason = "each of \"pointer_tables\" needs \"at\", \"count\" and \"form\"";
            return false;
        }
        if (!only_keys(item, {"at", "count", "form", "stride", "bank"}, "pointer_tables", reason)) {
            return false;
        }
        const uint64_t most = std::numeric_limits<size_t>::max();
        uint64_t at = 0, count = 0;
        if (!read_number(item["at"], "at", most, at, reason) ||
            !read_number(item["count"], "count", most, count, reason)) {
            return false;
        }
        pointer_table table{static_cast<size_t>(at), static_cast<size_t>(count),
                            pointer_site::form::le16, 0, std::nullopt};
        if (!item["form"].is_string() ||
            !form_from_name(item["form"].get_ref<const std::string&>(), table.kind)) {
            reason = "\"form\" is not \"le16\", \"le16_bank\" or \"bank_le16\"";
            return false;
        }
        table.stride = site_length(table.kind);
        uint64_t number = 0;
        if (item.contains("stride")) {
            if (!read_number(item["stride"], "stride", most, number, reason)) {
                return false;
            }
            table.stride = static_cast<size_t>(number);
        }
        if (item.contains("bank")) {
            if (!read_number(item["bank"], "bank", most, number, reason)) {
                return false;
            }
            table.bank = static_cast<size_t>(number);
        }
        m.tables.push_back(table);
    }
    return true;
}

bool read_blocks_key(const json& v, manifest& m, std::vector<manifest_problem>& problems,
                     std::string& reason) {
    if (!v.is_array()) {
        reason = "\"blocks\" is not a list";
        return false;
    }
    for (size_t i = 0; i < v.size(); ++i) {
        manifest_entry entry;
        entry.index = i;
        manifest_problem problem;
        if (read_entry(v[i], entry, problem)) {
            m.blocks.push_back(std::move(entry));
        } else {
            problems.push_back(std::move(problem));
        }
    }
    return true;
}

// A key at the top of the manifest. Read in the table's order: "image" before the entries.
struct top_key {
    const char* name;
    bool required;
    bool (*read)(const json& value, manifest& m, std::vector<manifest_problem>& problems,
                 std::string& reason);
};

const top_key TOP_KEYS[] = {
    {"image", true, read_image_key},
    {"free", false, read_free_key},
    {"free_candidates", false, read_free_candidates_key},
    {"pointer_tables", false, read_tables_key},
    {"blocks", true, read_blocks_key},
};

// ---- The text as JSON ----

// Builds the document as nlohmann's own parser does, in one pass whose time follows the text's
// length, and notes what that parser would let pass: a key given twice in one object (the
// document would hold its last value), and text after the value (it would stop there).
class document_builder {
  public:
    explicit document_builder(json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(std::move(value)); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        auto& object = open_.back()->get_ref<json::object_t&>();
        const auto placed = object.emplace(std::move(name), nullptr);
        if (!placed.second && twice.empty()) {
            twice = placed.first->first;
        }
        slot_ = &placed.first->second;
        return true;
    }
    bool parse_error(std::size_t, const std::string& last_token,
                     const nlohmann::detail::exception& e) {
        after_value = complete_;
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without the tag,
        // and the token it quotes cut as any value is.
        std::string what = e.what();
        const size_t tag_end = what.find("] ");
        if (tag_end != std::string::npos) {
            what.erase(0, tag_end + 2);
        }
        const std::string quoted_token = "last read: '" + last_token + "'";
        const size_t at = what.find(quoted_token);
        if (last_token.size() > MAX_SHOWN_LENGTH && at != std::string::npos) {
            what.replace(at, quoted_token.size(), "last read: " + cut_value(last_token, "'"));
        }
        error = what;
        return false;
    }

    std::string twice;         // the first key given twice in one object
    std::string error;         // what the parser said, when it stopped
    bool after_value = false;  // it stopped at text after the value

  private:
    bool add(json value) {
        place(std::move(value));
        complete_ = open_.empty();
        return true;
    }
    json* place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool open(json value) {
        open_.push_back(place(std::move(value)));
        return true;
    }
    bool close() {
        open_.pop_back();
        complete_ = open_.empty();
        return true;
    }

    json& root_;
    std::vector<json*> open_;  // the objects and lists not yet closed, innermost last
    json* slot_ = nullptr;     // the value of the key just read
    bool complete_ = false;
};

// The offset just past the JSON value that `text` starts with, which the parser has read whole.
size_t value_end(const std::string& text) {
    size_t i = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;  // a byte order mark is skipped
    while (i < text.size() && std::strchr(" \t\n\r", text[i]) && text[i] != '\0') {
        ++i;
    }
    if (i < text.size() && text[i] != '{' && text[i] != '[' && text[i] != '"') {
        // A number, true, false or null.
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                   text[i] == '+' || text[i] == '-' || text[i] == '.')) {
            ++i;
        }
        return i;
    }
    size_t depth = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                i += text[i] == '\\';
            }
        } else if (text[i] == '{' || text[i] == '[') {
            ++depth;
        } else if (text[i] == '}' || text[i] == ']') {
            --depth;
        }
        if (depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// The manifest's text as a JSON document, the whole text: false, with the reason, when it is not
// JSON, holds a NUL byte (which the parser takes as the end of the text), goes on after the value,
// or gives a key twice in one object (read as its last value: refused, as typos are).
bool parse_document(const std::string& text, json& doc, std::string& reason) {
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        reason = "a NUL byte at offset " + std::to_string(nul) + ": the manifest is text";
        return false;
    }
    document_builder builder(doc);
    if (!json::sax_parse(text, &builder)) {
        if (builder.after_value) {
            size_t at = value_end(text);
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
                ++at;
            }
            reason = "text after the JSON value, at offset " + std::to_string(at);
        } else {
            reason = builder.error;
        }
        return false;
    }
    if (!builder.twice.empty()) {
        reason = "the key " + quoted_value(builder.twice) + " is given twice in one object";
        return false;
    }
    return true;
}

// An offset past the image's end names no block of it: such entries become problems.
void drop_entries_past_the_end(manifest& m, std::vector<manifest_problem>& problems) {
    std::vector<manifest_entry> inside;
    inside.reserve(m.blocks.size());
    for (manifest_entry& entry : m.blocks) {
        if (entry.offset >= m.image.size) {
            problems.push_back(manifest_problem{
                entry.index, entry.offset,
                "the offset is past the image's end (" + hex_string(m.image.size) + " bytes)"});
        } else {
            inside.push_back(std::move(entry));
        }
    }
    m.blocks = std::move(inside);
}

}  // namespace

bool is_picture_file(const std::string& file) {
    return has_suffix_ignoring_case(file, ".png");
}

std::string cut_value(const std::string& value, const char* quote) {
    if (value.size() <= MAX_SHOWN_LENGTH) {
        return quote + value + quote;
    }
    // Cut where a character of UTF-8 starts, not inside one.
    size_t cut = MAX_SHOWN_LENGTH;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80) {
        --cut;
    }
    return quote + value.substr(0, cut) + "..." + quote + " (" + std::to_string(value.size()) +
           " bytes)";
}

std::string quoted_value(const std::string& value) {
    return cut_value(value, "\"");
}

bool read_manifest(const std::string& text, manifest& m, std::vector<manifest_problem>& problems) {
    const auto whole = [&problems](std::string reason) {
        problems.push_back(manifest_problem{std::nullopt, std::nullopt, std::move(reason)});
        return false;
    };
    json doc;
    std::string reason;
    if (!parse_document(text, doc, reason)) {
        return whole(reason);
    }
    if (!doc.is_object()) {
        return whole("the manifest is not a JSON object");
    }
    for (const auto& item : doc.items()) {
        bool known = false;
        for (const top_key& key : TOP_KEYS) {
            known = known || item.key() == key.name;
        }
        if (!known) {
            return whole("unknown key " + quoted_value(item.key()));
        }
    }
    for (const top_key& key : TOP_KEYS) {
        const auto found = doc.find(key.name);
        if (found == doc.end()) {
            if (key.required) {
                return whole("no " + quoted(key.name));
            }
            continue;
        }
        if (!key.read(*found, m, problems, reason)) {
            return whole(reason);
        }
    }
    drop_entries_past_the_end(m, problems);
    return true;
}

std::string format_manifest(const manifest& m) {
    ordered_json image = ordered_json::object();
    image["size"] = m.image.size;
    image["crc32"] = hex_string(m.image.crc32, 8);
    std::string text = "{\n  \"image\": " + one_line(image) + ",\n" + ranges_text("free", m.free) +
                       ranges_text("free_candidates", m.free_candidates) + tables_text(m.tables) +
                       "  \"blocks\": [";
    for (size_t i = 0; i < m.blocks.size(); ++i) {
        text += (i == 0 ? "\n    " : ",\n    ") + entry_line(m.blocks[i]);
    }
    text += m.blocks.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return text;
}

bool resolve_in_folder(const std::filesystem::path& folder, const std::string& relative,
                       std::filesystem::path& resolved, std::string& reason) {
    std::error_code ec;
    resolved = std::filesystem::weakly_canonical(folder / std::filesystem::path(relative), ec);
    if (ec) {
        reason = quoted_value(relative) + " cannot be followed: " + ec.message();
        return false;
    }
    auto r = resolved.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++r) {
        if (r == resolved.end() || *f != *r) {
            reason = quoted_value(relative) + " leads out of the folder";
            return false;
        }
    }
    if (r == resolved.end()) {
        reason = quoted_value(relative) + " leads to the folder itself";
        return false;
    }
    return true;
}

}  // namespace vorlane::cli

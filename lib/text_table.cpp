// The table reader, bytes to text (dump) and text to bytes (insert). Both directions go through
// one reading step (read_step), which the dump also uses to check each piece it writes: the
// round trip holds because the dump asks the inserter itself.
#include "text_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>

namespace vorlane {

namespace {

constexpr char BOM[] = "\xEF\xBB\xBF";
constexpr size_t BOM_LENGTH = 3;
constexpr size_t RAW_ESCAPE_LENGTH = 5;  // <$XX>
constexpr const char* END_LABEL = "<end>";
const char HEX_DIGITS[] = "0123456789ABCDEF";
// A trie node with this many children or more looks them up in a full array of 256.
constexpr size_t DENSE_CHILDREN = 8;

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool starts_with_bom(std::string_view s) {
    return s.size() >= BOM_LENGTH && s.compare(0, BOM_LENGTH, BOM) == 0;
}

// The length of the UTF-8 sequence at s[pos] and its code point, or 0 where the bytes there are
// not UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8_at(const char* s, size_t n, size_t pos, uint32_t& code_point) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[pos + i]); };
    const uint8_t first = byte(0);
    if (first < 0x80) {
        code_point = first;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, value = first & 0x1Fu, least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, value = first & 0x0Fu, least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, value = first & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > n) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (byte(i) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    code_point = value;
    return length;
}

bool valid_utf8(std::string_view s) {
    uint32_t ignored = 0;
    for (size_t pos = 0; pos < s.size();) {
        const size_t length = utf8_at(s.data(), s.size(), pos, ignored);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

uint64_t code_key(uint8_t length, uint32_t code) {
    return uint64_t{length} << 32 | code;
}

uint8_t code_byte(const table_entry& e, unsigned i) {
    return static_cast<uint8_t>(e.code >> (8 * (e.length - 1 - i)));
}

std::string hex_text(uint32_t code, unsigned length) {
    std::string text;
    for (unsigned i = length; i-- > 0;) {
        text += HEX_DIGITS[(code >> (8 * i + 4)) & 15];
        text += HEX_DIGITS[(code >> (8 * i)) & 15];
    }
    return text;
}

// The length of a line break at s[pos] (LF or CRLF), or 0.
size_t line_break_at(const char* s, size_t n, size_t pos) {
    if (s[pos] == '\n') {
        return 1;
    }
    return s[pos] == '\r' && pos + 1 < n && s[pos + 1] == '\n' ? 2 : 0;
}

// What the inserter reads at one position: an entry, a raw byte, a layout line break (nothing),
// or nothing it can read.
struct step {
    enum kind_t { entry, raw, layout, unreadable } kind;
    int32_t entry_index;
    uint8_t raw_byte;
    size_t next;
};

}  // namespace

// The lookups of the table, for the functions of this file.
struct table_access {
    static step read_step(const text_table& t, const char* s, size_t n, size_t pos) {
        if (const size_t br = line_break_at(s, n, pos)) {
            if (pos + br == n) {
                return {step::layout, -1, 0, n};  // the final line break
            }
            if (t.line_break_ < 0) {
                return {step::unreadable, -1, 0, pos};
            }
            return {step::entry, t.line_break_, 0, pos + br};
        }
        if (s[pos] == '<' && pos + RAW_ESCAPE_LENGTH <= n && s[pos + 1] == '$' &&
            s[pos + 4] == '>') {
            const int high = hex_value(s[pos + 2]);
            const int low = hex_value(s[pos + 3]);
            if (high >= 0 && low >= 0) {
                return {step::raw, -1, static_cast<uint8_t>(high << 4 | low),
                        pos + RAW_ESCAPE_LENGTH};
            }
        }
        int32_t node = t.root_child_[static_cast<uint8_t>(s[pos])];
        int32_t best = -1;
        size_t best_length = 0;
        for (size_t length = 1; node >= 0; ++length) {
            if (t.node_entry_[node] >= 0) {
                best = t.node_entry_[node];
                best_length = length;
            }
            if (pos + length >= n) {
                break;
            }
            const uint8_t next = static_cast<uint8_t>(s[pos + length]);
            if (const int32_t dense = t.node_dense_[node]; dense >= 0) {
                node = t.dense_child_[static_cast<size_t>(dense) + next];
                continue;
            }
            const uint32_t first = t.node_first_edge_[node];
            const uint32_t last = first + t.node_edge_count_[node];
            node = -1;
            for (uint32_t e = first; e < last; ++e) {
                if (t.edge_byte_[e] == next) {
                    node = t.edge_child_[e];
                    break;
                }
            }
        }
        if (best < 0) {
            return {step::unreadable, -1, 0, pos};
        }
        size_t next = pos + best_length;
        if (t.entries_[static_cast<size_t>(best)].kind == table_entry_kind::end && next < n) {
            next += line_break_at(s, n, next);  // layout after an end token
        }
        return {step::entry, best, 0, next};
    }

    static bool reads_alone(const text_table& t, int32_t entry) {
        return t.reads_alone_[static_cast<size_t>(entry)] != 0;
    }

    // The entry whose code is the longest one at bytes[i], or -1.
    static int32_t longest_code(const text_table& t, const uint8_t* bytes, size_t size, size_t i) {
        const uint8_t first = bytes[i];
        const size_t longest = std::min<size_t>(t.longest_from_[first], size - i);
        for (size_t length = longest; length >= 2; --length) {
            if (length == 2) {
                const int32_t e = t.pair_[size_t{first} << 8 | bytes[i + 1]];
                if (e >= 0) {
                    return e;
                }
                continue;
            }
            uint32_t code = 0;
            for (size_t k = 0; k < length; ++k) {
                code = code << 8 | bytes[i + k];
            }
            const uint64_t key = code_key(static_cast<uint8_t>(length), code);
            const auto found = std::lower_bound(
                t.longer_.begin(), t.longer_.end(), key,
                [](const std::pair<uint64_t, int32_t>& a, uint64_t k) { return a.first < k; });
            if (found != t.longer_.end() && found->first == key) {
                return found->second;
            }
        }
        return t.single_[first];
    }

    static void build(text_table& t) {
        t.single_.assign(256, -1);
        t.pair_.clear();
        t.longer_.clear();
        t.longest_from_.assign(256, 0);
        t.line_break_ = -1;
        std::vector<std::map<uint8_t, int32_t>> children(1);
        std::vector<int32_t> node_entry(1, -1);
        for (size_t i = 0; i < t.entries_.size(); ++i) {
            const table_entry& e = t.entries_[i];
            const auto index = static_cast<int32_t>(i);
            const uint8_t first = code_byte(e, 0);
            t.longest_from_[first] = std::max(t.longest_from_[first], e.length);
            if (e.length == 1) {
                t.single_[first] = index;
            } else if (e.length == 2) {
                if (t.pair_.empty()) {
                    t.pair_.assign(65536, -1);
                }
                t.pair_[e.code] = index;
            } else {
                t.longer_.emplace_back(code_key(e.length, e.code), index);
            }
            if (e.kind == table_entry_kind::line_break) {
                if (t.line_break_ < 0) {
                    t.line_break_ = index;
                }
                continue;
            }
            int32_t node = 0;
            for (const char c : e.text) {
                const uint8_t b = static_cast<uint8_t>(c);
                const auto found = children[static_cast<size_t>(node)].find(b);
                if (found != children[static_cast<size_t>(node)].end()) {
                    node = found->second;
                    continue;
                }
                const auto child = static_cast<int32_t>(children.size());
                children[static_cast<size_t>(node)].emplace(b, child);
                children.emplace_back();
                node_entry.push_back(-1);
                node = child;
            }
            if (node_entry[static_cast<size_t>(node)] < 0) {
                node_entry[static_cast<size_t>(node)] = index;  // ties: the entry listed first
            }
        }
        if (t.pair_.empty()) {
            t.pair_.assign(65536, -1);
        }
        std::sort(t.longer_.begin(), t.longer_.end());
        t.root_child_.assign(256, -1);
        for (const auto& [b, child] : children[0]) {
            t.root_child_[b] = child;
        }
        t.node_entry_ = std::move(node_entry);
        t.node_first_edge_.assign(children.size(), 0);
        t.node_edge_count_.assign(children.size(), 0);
        t.edge_byte_.clear();
        t.edge_child_.clear();
        t.node_dense_.assign(children.size(), -1);
        t.dense_child_.clear();
        for (size_t node = 0; node < children.size(); ++node) {
            if (children[node].size() >= DENSE_CHILDREN) {
                t.node_dense_[node] = static_cast<int32_t>(t.dense_child_.size());
                t.dense_child_.resize(t.dense_child_.size() + 256, -1);
                for (const auto& [b, child] : children[node]) {
                    t.dense_child_[static_cast<size_t>(t.node_dense_[node]) + b] = child;
                }
            }
            t.node_first_edge_[node] = static_cast<uint32_t>(t.edge_byte_.size());
            t.node_edge_count_[node] = static_cast<uint16_t>(children[node].size());
            for (const auto& [b, child] : children[node]) {
                t.edge_byte_.push_back(b);
                t.edge_child_.push_back(child);
            }
        }
        t.reads_alone_.assign(t.entries_.size(), 0);
        for (size_t i = 0; i < t.entries_.size(); ++i) {
            const table_entry& e = t.entries_[i];
            if (e.kind == table_entry_kind::line_break) {
                t.reads_alone_[i] = t.line_break_ == static_cast<int32_t>(i);
                continue;
            }
            size_t node = 0;
            for (const char c : e.text) {
                node = static_cast<size_t>(children[node].at(static_cast<uint8_t>(c)));
            }
            t.reads_alone_[i] = children[node].empty() &&
                                t.node_entry_[node] == static_cast<int32_t>(i) && e.text[0] != '<';
        }
    }
};

std::optional<table_problem> parse_text_table(std::string_view file, text_table& table) {
    text_table read;
    std::unordered_map<uint64_t, size_t> first_line;  // of each code
    size_t pos = starts_with_bom(file) ? BOM_LENGTH : 0;
    for (size_t line = 1; pos <= file.size(); ++line) {
        size_t end = file.find('\n', pos);
        if (end == std::string_view::npos) {
            end = file.size();
        }
        std::string_view text = file.substr(pos, end - pos);
        pos = end + 1;
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (text.find_first_not_of(" \t") == std::string_view::npos || text[0] == '#') {
            continue;
        }
        const auto refuse = [line](std::string reason) {
            return table_problem{line, std::move(reason)};
        };
        table_entry entry{0, 0, table_entry_kind::normal, {}, line};
        if (text[0] == '*' || text[0] == '/') {
            entry.kind = text[0] == '*' ? table_entry_kind::line_break : table_entry_kind::end;
            text.remove_prefix(1);
        }
        const size_t eq = text.find('=');
        const std::string_view hex = text.substr(0, eq);
        if (hex.empty() ||
            !std::all_of(hex.begin(), hex.end(), [](char c) { return hex_value(c) >= 0; })) {
            return refuse("not a table line: HEX=text, *HEX, /HEX, /HEX=label, or # for a comment");
        }
        if (hex.size() % 2 != 0) {
            return refuse("an odd number of hex digits in \"" + std::string(hex) + "\"");
        }
        if (hex.size() > 2 * MAX_TABLE_CODE_BYTES) {
            return refuse("\"" + std::string(hex) + "\" is more than " +
                          std::to_string(MAX_TABLE_CODE_BYTES) + " bytes");
        }
        for (const char c : hex) {
            entry.code = entry.code << 4 | static_cast<uint32_t>(hex_value(c));
        }
        entry.length = static_cast<uint8_t>(hex.size() / 2);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1);
        switch (entry.kind) {
            case table_entry_kind::normal:
                if (eq == std::string_view::npos) {
                    return refuse(
                        "not a table line: HEX=text, *HEX, /HEX, /HEX=label, or # for "
                        "a comment");
                }
                if (value.empty()) {
                    return refuse("the entry " + hex_text(entry.code, entry.length) +
                                  " has an empty text");
                }
                entry.text = value;
                break;
            case table_entry_kind::line_break:
                if (eq != std::string_view::npos) {
                    return refuse("a line break (*HEX) takes no text");
                }
                entry.text = "\n";
                break;
            case table_entry_kind::end:
                entry.text = value.empty() ? std::string(END_LABEL) : std::string(value);
                break;
        }
        if (!valid_utf8(entry.text)) {
            return refuse("the text is not UTF-8");
        }
        if (entry.text.find('\r') != std::string::npos) {
            return refuse("a carriage return in the text");
        }
        const auto [at, added] = first_line.emplace(code_key(entry.length, entry.code), line);
        if (!added) {
            return refuse(hex_text(entry.code, entry.length) + " is listed twice (first on line " +
                          std::to_string(at->second) + ")");
        }
        read.entries_.push_back(std::move(entry));
    }
    table_access::build(read);
    table = std::move(read);
    return std::nullopt;
}

dumped_text dump_text(const text_table& table, const uint8_t* bytes, size_t size) {
    dumped_text result;
    if (size == 0) {
        return result;
    }
    const std::vector<table_entry>& entries = table.entries();
    // The pieces: at each position the longest code that has an entry, else one raw byte.
    struct piece {
        size_t start;
        int32_t entry;
        uint8_t length;
    };
    std::vector<piece> pieces;
    pieces.reserve(size);
    size_t bound = 1;  // the final line break
    for (size_t i = 0; i < size;) {
        const int32_t e = table_access::longest_code(table, bytes, size, i);
        const uint8_t length = e >= 0 ? entries[static_cast<size_t>(e)].length : 1;
        pieces.push_back({i, e, length});
        bound += std::max(e >= 0 ? entries[static_cast<size_t>(e)].text.size() + 1 : 0,
                          RAW_ESCAPE_LENGTH * length);
        i += length;
    }
    // Written from the last piece back, so that each piece is checked against the text that will
    // follow it: the inserter, started where the piece starts, must give the piece's bytes and
    // stop where a later piece starts. A piece that fails is written as raw escapes, which always
    // pass; what follows a piece never changes once it is written.
    // Uninitialised: every byte of the result is written before it is read.
    const std::unique_ptr<char[]> memory(new char[bound]);
    char* const buffer = memory.get();
    const char* s = buffer;
    size_t cur = bound - 1;
    buffer[cur] = '\n';
    const size_t n_pieces = pieces.size();
    std::vector<size_t> text_start(n_pieces + 1);
    text_start[n_pieces] = cur;
    // Whether the inserter, started at `start` where piece j's text now stands, gives the bytes of
    // that piece (or of it and the next ones together) and stops where a later piece's text
    // starts (or at the end, the final line break read or not).
    const auto reads_back = [&](size_t j, size_t start) {
        const step st = table_access::read_step(table, s, bound, start);
        if (st.kind != step::entry) {
            return false;
        }
        const table_entry& got = entries[static_cast<size_t>(st.entry_index)];
        const size_t got_end = pieces[j].start + got.length;
        if (got_end > size) {
            return false;
        }
        for (unsigned k = 0; k < got.length; ++k) {
            if (code_byte(got, k) != bytes[pieces[j].start + k]) {
                return false;
            }
        }
        size_t k = j + 1;
        while (k < n_pieces && pieces[k].start < got_end) {
            ++k;
        }
        const size_t boundary = k < n_pieces ? pieces[k].start : size;
        return boundary == got_end &&
               (st.next == text_start[k] || (k == n_pieces && st.next == bound));
    };
    for (size_t j = n_pieces; j-- > 0;) {
        const piece& p = pieces[j];
        bool written = false;
        const bool last = j + 1 == n_pieces;
        if (p.entry >= 0) {
            const table_entry& e = entries[static_cast<size_t>(p.entry)];
            // A last line-break byte stays visible: as text it would be the final line break that
            // editors add and drop.
            const bool usable = !(last && e.kind == table_entry_kind::line_break) &&
                                !(j == 0 && starts_with_bom(e.text));
            // An end token's layout line break; the last one's is the final line break.
            const size_t layout = e.kind == table_entry_kind::end && !last ? 1 : 0;
            const size_t start = cur - e.text.size() - layout;
            if (usable) {
                std::copy(e.text.begin(), e.text.end(), buffer + start);
                if (layout != 0) {
                    buffer[start + e.text.size()] = '\n';
                }
                written = table_access::reads_alone(table, p.entry) || reads_back(j, start);
            }
            if (written) {
                cur = start;
                result.text_bytes += p.length;
            }
        }
        if (!written) {
            for (size_t k = p.length; k-- > 0;) {
                const uint8_t b = bytes[p.start + k];
                cur -= RAW_ESCAPE_LENGTH;
                buffer[cur] = '<';
                buffer[cur + 1] = '$';
                buffer[cur + 2] = HEX_DIGITS[b >> 4];
                buffer[cur + 3] = HEX_DIGITS[b & 15];
                buffer[cur + 4] = '>';
            }
        }
        text_start[j] = cur;
    }
    result.text.assign(buffer + cur, bound - cur);
    return result;
}

bool reads_as_text(const dumped_text& dumped, size_t size) {
    return size > 0 && uint64_t{dumped.text_bytes} * TEXT_SHARE_DENOMINATOR >=
                           uint64_t{size} * TEXT_SHARE_NUMERATOR;
}

bool may_read_as_text(const text_table& table, const uint8_t* bytes, size_t size) {
    // Bytes with no code at all may be left out before the rule fails.
    const uint64_t most_left_out =
        uint64_t{size} * (TEXT_SHARE_DENOMINATOR - TEXT_SHARE_NUMERATOR) / TEXT_SHARE_DENOMINATOR;
    uint64_t left_out = 0;
    for (size_t i = 0; i < size;) {
        const int32_t e = table_access::longest_code(table, bytes, size, i);
        if (e < 0) {
            if (++left_out > most_left_out) {
                return false;
            }
            ++i;
        } else {
            i += table.entries()[static_cast<size_t>(e)].length;
        }
    }
    return size > 0;
}

std::optional<text_problem> insert_text(const text_table& table, std::string_view text,
                                        std::vector<uint8_t>& out) {
    const char* s = text.data();
    const size_t n = text.size();
    const size_t begin = starts_with_bom(text) ? BOM_LENGTH : 0;
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    for (size_t pos = begin; pos < n;) {
        const step st = table_access::read_step(table, s, n, pos);
        switch (st.kind) {
            case step::entry: {
                const table_entry& e = table.entries()[static_cast<size_t>(st.entry_index)];
                for (unsigned k = 0; k < e.length; ++k) {
                    bytes.push_back(code_byte(e, k));
                }
                break;
            }
            case step::raw:
                bytes.push_back(st.raw_byte);
                break;
            case step::layout:
                break;
            case step::unreadable: {
                text_problem problem;
                const size_t line_start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
                const size_t first = line_start == std::string_view::npos || line_start >= pos
                                         ? begin
                                         : line_start + 1;
                problem.line = 1 + static_cast<size_t>(std::count(s + begin, s + pos, '\n'));
                problem.column =
                    1 + static_cast<size_t>(std::count_if(s + first, s + pos, [](char c) {
                        return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
                    }));
                uint32_t cp = 0;
                const size_t length = line_break_at(s, n, pos) ? 0 : utf8_at(s, n, pos, cp);
                if (line_break_at(s, n, pos)) {
                    problem.reason = "a line break, and the table has no line break (*HEX)";
                } else if (length == 0) {
                    problem.reason =
                        "the byte 0x" + hex_text(static_cast<uint8_t>(s[pos]), 1) + " is not UTF-8";
                } else {
                    char code[16];
                    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
                    std::string name = code;
                    if (cp >= 0x20 && cp != 0x7F) {
                        name = "'" + std::string(text.substr(pos, length)) + "' (" + name + ")";
                    }
                    problem.reason = "the character " + name + " is in no entry of the table";
                    if (cp == '<') {
                        problem.reason += " (a raw byte is written <$XX>)";
                    }
                }
                return problem;
            }
        }
        pos = st.next;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return std::nullopt;
}

}  // namespace vorlane

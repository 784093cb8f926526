// Moving blocks: pointer sites, free space and placement (see relocate.h).
#include "relocate.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "cartridge.h"
#include "hex_string.h"

namespace vorlane {

namespace {

// Both ranges are [start, end] with end the last byte.
bool overlaps(size_t a_start, size_t a_end, size_t b_start, size_t b_end) {
    return a_start <= b_end && b_start <= a_end;
}

std::string range_text(size_t start, size_t end) {
    return hex_string(start) + ".." + hex_string(end);
}

// Where a site's address bytes and bank byte lie.
size_t address_at(const pointer_site& site) {
    return site.kind == pointer_site::form::bank_le16 ? site.at + 1 : site.at;
}

size_t bank_byte_at(const pointer_site& site) {
    return site.kind == pointer_site::form::bank_le16 ? site.at : site.at + 2;
}

// Closed ranges [start, end], sorted by start, with the running maximum of their ends: which one
// overlaps a range, in logarithmic time, also where they overlap each other (a manifest may list
// overlapping blocks, and gets refused for it elsewhere).
class range_index {
  public:
    void add(size_t start, size_t end) { ranges_.push_back({start, end}); }
    void build() {
        std::stable_sort(ranges_.begin(), ranges_.end(),
                         [](const span& a, const span& b) { return a.start < b.start; });
        reach_.resize(ranges_.size());
        for (size_t i = 0; i < ranges_.size(); ++i) {
            reach_[i] = i == 0 ? ranges_[i].end : std::max(reach_[i - 1], ranges_[i].end);
        }
    }
    // A range that overlaps [start, end] (the last such to begin), or none.
    std::optional<std::pair<size_t, size_t>> overlapping(size_t start, size_t end) const {
        size_t i = static_cast<size_t>(
            std::upper_bound(ranges_.begin(), ranges_.end(), end,
                             [](size_t v, const span& r) { return v < r.start; }) -
            ranges_.begin());
        if (i == 0 || reach_[i - 1] < start) {
            return std::nullopt;
        }
        while (ranges_[i - 1].end < start) {
            --i;  // one of those before reaches `start`: reach_ says so
        }
        return std::make_pair(ranges_[i - 1].start, ranges_[i - 1].end);
    }

  private:
    struct span {
        size_t start, end;
    };
    std::vector<span> ranges_;
    std::vector<size_t> reach_;
};

range_index index_of(const std::vector<listed_block>& blocks) {
    range_index index;
    for (const listed_block& b : blocks) {
        if (b.length > 0) {
            index.add(b.offset, b.offset + b.length - 1);
        }
    }
    index.build();
    return index;
}

std::string site_text(const pointer_site& site) {
    return "pointer at " + hex_string(site.at) + " (" + form_name(site.kind) + ")";
}

}  // namespace

uint16_t banked_address(size_t offset) {
    const size_t bank = bank_of(offset);
    if (bank == 0) {
        return static_cast<uint16_t>(offset);
    }
    return static_cast<uint16_t>(SWITCHED_BANK_ADDRESS + offset - bank * BANK_SIZE);
}

const char* form_name(pointer_site::form kind) {
    switch (kind) {
        case pointer_site::form::le16:
            return "le16";
        case pointer_site::form::le16_bank:
            return "le16_bank";
        case pointer_site::form::bank_le16:
            return "bank_le16";
    }
    return "?";
}

bool form_from_name(const std::string& name, pointer_site::form& kind) {
    for (pointer_site::form k :
         {pointer_site::form::le16, pointer_site::form::le16_bank, pointer_site::form::bank_le16}) {
        if (name == form_name(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

bool has_bank_byte(pointer_site::form kind) {
    return kind != pointer_site::form::le16;
}

size_t site_length(pointer_site::form kind) {
    return has_bank_byte(kind) ? 3 : 2;
}

uint32_t pointer_value(pointer_site::form kind, size_t offset) {
    uint32_t value = banked_address(offset);
    if (has_bank_byte(kind)) {
        value |= static_cast<uint32_t>(bank_of(offset)) << 16;
    }
    return value;
}

bool site_inside(size_t image_size, const pointer_site& site) {
    return site.at < image_size && image_size - site.at >= site_length(site.kind);
}

uint32_t read_pointer(const uint8_t* image, size_t, const pointer_site& site) {
    const size_t a = address_at(site);
    uint32_t value = image[a] | static_cast<uint32_t>(image[a + 1]) << 8;
    if (has_bank_byte(site.kind)) {
        value |= static_cast<uint32_t>(image[bank_byte_at(site)]) << 16;
    }
    return value;
}

void write_pointer(uint8_t* image, size_t, const pointer_site& site, size_t offset) {
    const uint16_t address = banked_address(offset);
    const size_t a = address_at(site);
    image[a] = static_cast<uint8_t>(address & 0xff);
    image[a + 1] = static_cast<uint8_t>(address >> 8);
    if (has_bank_byte(site.kind)) {
        image[bank_byte_at(site)] = static_cast<uint8_t>(bank_of(offset));
    }
}

bool site_points_at(const uint8_t* image, size_t image_size, const pointer_site& site,
                    size_t offset) {
    if (!site_inside(image_size, site)) {
        return false;
    }
    if (has_bank_byte(site.kind) && bank_of(offset) > LAST_BYTE_BANK) {
        return false;
    }
    return read_pointer(image, image_size, site) == pointer_value(site.kind, offset);
}

std::string pointer_text(pointer_site::form kind, uint32_t value) {
    std::string text = hex_string(value & 0xffff);
    if (has_bank_byte(kind)) {
        text += " bank " + hex_string(value >> 16);
    }
    return text;
}

std::vector<pointer_candidate> find_pointer_candidates(const uint8_t* image, size_t image_size,
                                                       size_t offset) {
    std::vector<pointer_candidate> found;
    const uint16_t address = banked_address(offset);
    const uint8_t low = static_cast<uint8_t>(address & 0xff);
    const uint8_t high = static_cast<uint8_t>(address >> 8);
    const size_t bank = bank_of(offset);
    const bool bank_fits = bank <= LAST_BYTE_BANK;
    for (size_t i = 0; i + 1 < image_size; ++i) {
        if (image[i] != low || image[i + 1] != high) {
            continue;
        }
        pointer_candidate c{i, false, false};
        c.bank_after = bank_fits && i + 2 < image_size && image[i + 2] == bank;
        c.bank_before = bank_fits && i > 0 && image[i - 1] == bank;
        found.push_back(c);
    }
    return found;
}

std::vector<rebuild_failure> check_free_ranges(size_t image_size, bool cartridge,
                                               const std::vector<free_range>& free,
                                               const std::vector<listed_block>& blocks) {
    std::vector<rebuild_failure> failures;
    auto refuse = [&](const free_range& range, const std::string& why) {
        failures.push_back({range.start, failure_kind::free_space,
                            "free range " + range_text(range.start, range.end) + " " + why,
                            NO_EDIT});
    };
    // Ranges in ascending start (ties: the order given), so that of two overlapping ranges the
    // later one is the one refused, whatever order the manifest lists them in.
    std::vector<size_t> order(free.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return free[a].start < free[b].start; });
    const range_index listed = index_of(blocks);
    // Of the earlier ranges (in ascending start), the one that reaches furthest: a range overlaps
    // an earlier one exactly when it overlaps that one. Refused ones count too, so that every
    // overlap is reported at once.
    const free_range* reach = nullptr;
    for (size_t i : order) {
        const free_range& range = free[i];
        if (range.end < range.start) {
            refuse(range, "ends before it starts");
            continue;
        }
        if (range.end >= image_size) {
            refuse(range, "reaches past the image's end (" + hex_string(image_size) + ")");
            continue;
        }
        const free_range* earlier = reach;
        if (!reach || range.end > reach->end) {
            reach = &range;
        }
        if (cartridge &&
            overlaps(range.start, range.end, CARTRIDGE_HEADER_START, CARTRIDGE_HEADER_END - 1)) {
            refuse(range, "overlaps the cartridge header (0x100..0x14f)");
        } else if (const auto b = listed.overlapping(range.start, range.end)) {
            refuse(range, "overlaps the block at " + hex_string(b->first) + " (" +
                              range_text(b->first, b->second) + ")");
        } else if (earlier && earlier->end >= range.start) {
            refuse(range, "overlaps the free range " + range_text(earlier->start, earlier->end));
        }
    }
    return failures;
}

std::vector<rebuild_failure> check_pointer_sites(const uint8_t* image, size_t image_size,
                                                 const std::vector<pointed_block>& pointed,
                                                 const std::vector<listed_block>& blocks,
                                                 const std::vector<free_range>& free) {
    // The sites accepted so far, which never overlap: by start, their end and their block's offset.
    std::map<size_t, std::pair<size_t, size_t>> seen;
    std::vector<rebuild_failure> failures;
    const range_index listed = index_of(blocks);
    range_index free_index;
    for (const free_range& r : free) {
        free_index.add(r.start, r.end);
    }
    free_index.build();

    std::vector<size_t> order(pointed.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return pointed[a].offset < pointed[b].offset; });
    for (size_t i : order) {
        const pointed_block& block = pointed[i];
        auto refuse = [&](const pointer_site& site, const std::string& why) {
            failures.push_back(
                {block.offset, failure_kind::pointer, site_text(site) + " " + why, block.edit});
        };
        for (const pointer_site& site : block.pointers) {
            if (!site_inside(image_size, site)) {
                refuse(site, "reaches past the image's end (" + hex_string(image_size) + ")");
                continue;
            }
            const size_t start = site.at;
            const size_t end = site.at + site_length(site.kind) - 1;
            if (has_bank_byte(site.kind) && bank_of(block.offset) > LAST_BYTE_BANK) {
                refuse(site, "cannot hold the block's bank " + hex_string(bank_of(block.offset)) +
                                 " in one byte");
                continue;
            }
            if (overlaps(start, end, CARTRIDGE_HEADER_START, CARTRIDGE_HEADER_END - 1)) {
                refuse(site, "lies inside the cartridge header (0x100..0x14f)");
                continue;
            }
            if (const auto b = listed.overlapping(start, end)) {
                refuse(site, "lies inside the block at " + hex_string(b->first));
                continue;
            }
            if (const auto r = free_index.overlapping(start, end)) {
                refuse(site, "lies inside the free range " + range_text(r->first, r->second));
                continue;
            }
            // Where it lies is sound: then what it holds, and last whether another site claims
            // its bytes.
            const uint32_t held = read_pointer(image, image_size, site);
            const uint32_t want = pointer_value(site.kind, block.offset);
            if (held != want) {
                refuse(site, "holds " + pointer_text(site.kind, held) + ", not the block's " +
                                 pointer_text(site.kind, want));
                continue;
            }
            // The accepted site that starts last at or before `end` is the only one that can
            // reach this one.
            auto next = seen.upper_bound(end);
            if (next != seen.begin() && std::prev(next)->second.first >= start) {
                const auto& other = *std::prev(next);
                refuse(site, "overlaps the pointer at " + hex_string(other.first) +
                                 " of the block at " + hex_string(other.second.second));
                continue;
            }
            seen.emplace(start, std::make_pair(end, block.offset));
        }
    }
    return failures;
}

namespace {

// Free bytes inside one bank; a placed block takes the front of the piece it goes into.
struct free_piece {
    size_t start, end;  // end: one past the last free byte
};

// The free ranges cut at the bank boundaries, ascending.
std::vector<free_piece> free_pieces(const std::vector<free_range>& free, size_t image_size) {
    std::vector<free_piece> pieces;
    for (const free_range& range : free) {
        if (range.end < range.start || range.start >= image_size) {
            continue;
        }
        const size_t stop = std::min(range.end, image_size - 1) + 1;
        for (size_t start = range.start; start < stop;) {
            const size_t end = std::min(stop, (bank_of(start) + 1) * BANK_SIZE);
            pieces.push_back({start, end});
            start = end;
        }
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const free_piece& a, const free_piece& b) { return a.start < b.start; });
    return pieces;
}

// The banks a block may go to, first..last: its own for an le16 pointer, those a bank byte can
// name for the others.
struct bank_span {
    size_t first = 0;
    size_t last = SIZE_MAX;
    bool holds(const free_piece& piece) const {
        return bank_of(piece.start) >= first && bank_of(piece.start) <= last;
    }
};

bank_span allowed_banks(const block_to_place& block) {
    bank_span banks;
    for (const pointer_site& site : block.pointers) {
        if (site.kind == pointer_site::form::le16) {
            banks.first = std::max(banks.first, bank_of(block.offset));
            banks.last = std::min(banks.last, bank_of(block.offset));
        } else {
            banks.last = std::min(banks.last, LAST_BYTE_BANK);
        }
    }
    return banks;
}

// The lowest piece in the banks with room for `length` bytes, or null.
free_piece* piece_for(std::vector<free_piece>& pieces, const bank_span& banks, size_t length) {
    for (free_piece& piece : pieces) {
        if (banks.holds(piece) && piece.end - piece.start >= length) {
            return &piece;
        }
    }
    return nullptr;
}

// The failure of a block that fits no piece: what it needs, where, and the most there is.
rebuild_failure no_space_failure(const block_to_place& block, const bank_span& banks,
                                 const std::vector<free_piece>& pieces) {
    size_t largest = 0;
    for (const free_piece& piece : pieces) {
        if (banks.holds(piece)) {
            largest = std::max(largest, piece.end - piece.start);
        }
    }
    std::string where = "in one bank";
    if (banks.first == banks.last) {
        where = "in bank " + hex_string(banks.first);
    } else if (banks.last != SIZE_MAX) {
        where = "in banks 0x0.." + hex_string(banks.last);
    }
    // Short enough for the C API's reason of 160 bytes, with the largest numbers.
    const std::string need = block.smallest_length != 0
                                 ? hex_string(block.smallest_length) +
                                       " bytes (the smallest block; the exact is " +
                                       hex_string(block.exact_length) + ")"
                                 : hex_string(block.exact_length) + " bytes (the exact block)";
    return {block.offset, failure_kind::free_space,
            "not enough free space: needs " + need + " " + where + ", the largest free piece is " +
                hex_string(largest) + " bytes",
            block.edit};
}

}  // namespace

placement place_blocks(std::vector<block_to_place> blocks, const std::vector<free_range>& free,
                       size_t image_size) {
    std::vector<free_piece> pieces = free_pieces(free, image_size);
    std::stable_sort(
        blocks.begin(), blocks.end(),
        [](const block_to_place& a, const block_to_place& b) { return a.offset < b.offset; });
    placement result;
    for (const block_to_place& block : blocks) {
        const bank_span banks = allowed_banks(block);
        bool smallest = false;
        free_piece* piece = piece_for(pieces, banks, block.exact_length);
        if (piece == nullptr && block.smallest_length != 0) {
            piece = piece_for(pieces, banks, block.smallest_length);
            smallest = piece != nullptr;
        }
        if (piece == nullptr) {
            result.failures.push_back(no_space_failure(block, banks, pieces));
            continue;
        }
        result.placed.push_back({block.offset, piece->start, smallest, block.edit});
        piece->start += smallest ? block.smallest_length : block.exact_length;
    }
    return result;
}

placement plan_moves(const uint8_t* image, size_t image_size,
                     const std::vector<pointed_block>& pointed,
                     const std::vector<listed_block>& blocks,
                     const std::vector<block_to_place>& moving,
                     const std::vector<free_range>& free) {
    placement result;
    result.failures = check_free_ranges(image_size, header_valid(image, image_size), free, blocks);
    const std::vector<rebuild_failure> sites =
        check_pointer_sites(image, image_size, pointed, blocks, free);
    result.failures.insert(result.failures.end(), sites.begin(), sites.end());
    if (result.failures.empty()) {
        result = place_blocks(moving, free, image_size);
    }
    std::stable_sort(
        result.failures.begin(), result.failures.end(),
        [](const rebuild_failure& a, const rebuild_failure& b) { return a.offset < b.offset; });
    return result;
}

std::vector<free_range> find_free_candidates(const uint8_t* image, size_t image_size,
                                             const std::vector<listed_block>& blocks) {
    std::vector<free_range> found;
    for (size_t bank_start = 0; bank_start < image_size; bank_start += BANK_SIZE) {
        const size_t last = std::min(bank_start + BANK_SIZE, image_size) - 1;
        const uint8_t value = image[last];
        if (value != 0x00 && value != 0xff) {
            continue;
        }
        size_t start = last;
        while (start > bank_start && image[start - 1] == value) {
            --start;
        }
        if (overlaps(start, last, CARTRIDGE_HEADER_START, CARTRIDGE_HEADER_END - 1)) {
            start = CARTRIDGE_HEADER_END;
        }
        // Past every listed block it meets; the run ends the bank, so only its start moves.
        const size_t run_start = start;
        for (const listed_block& b : blocks) {
            if (b.length > 0 && overlaps(run_start, last, b.offset, b.offset + b.length - 1)) {
                start = std::max(start, b.offset + b.length);
            }
        }
        if (start <= last && last - start + 1 >= FREE_CANDIDATE_MIN) {
            found.push_back({start, last});
        }
    }
    return found;
}

}  // namespace vorlane

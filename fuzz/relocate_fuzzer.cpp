// Moving blocks on any bytes: the input's first bytes declare blocks, their pointers and free
// ranges over a 64 KiB image of four banks made from the rest. Whatever passes the checks must be
// sound: every site holds its block's address and lies apart from blocks, free space and other
// sites; every placed block lies in free space inside one bank, in the banks its pointers allow,
// apart from the others. The pointer search and the free-space candidates are checked against
// their definitions. Pointer tables from the input: every slot taken as a pointer holds its
// block's address and belongs to a table that fits, apart from the header, free space and the
// other tables; every table found among the blocks is a run of slots that lead to them or are
// null, in one bank, apart from the other tables found.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pointer_tables.h"
#include "relocate.h"

using namespace vorlane;

namespace {

constexpr size_t IMAGE_SIZE = 4 * BANK_SIZE;

struct reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t byte() { return at < size ? data[at++] : 0; }
    size_t word() { return byte() | byte() << 8; }  // 0..0xffff: anywhere in the image
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool overlap(size_t a, size_t a_end, size_t b, size_t b_end) {  // half-open
    return a < b_end && b < a_end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reader in{data, size};
    std::vector<listed_block> blocks;
    std::vector<pointed_block> pointed;
    std::vector<block_to_place> moving;
    std::vector<free_range> free;
    const uint32_t block_count = in.byte() % 5;
    for (uint32_t i = 0; i < block_count; ++i) {
        const size_t offset = in.word();
        const size_t length = 1 + in.byte() * 4;
        blocks.push_back({offset, length});
        std::vector<pointer_site> sites;
        const uint32_t site_count = in.byte() % 4;
        for (uint32_t k = 0; k < site_count; ++k) {
            sites.push_back({in.word(), static_cast<pointer_site::form>(in.byte() % 3)});
        }
        pointed.push_back({offset, sites, i});
        const uint32_t exact = 1 + in.byte() * 16;
        moving.push_back({offset, exact, exact / (1 + in.byte() % 4), sites, i});
    }
    const uint32_t free_count = in.byte() % 5;
    for (uint32_t i = 0; i < free_count; ++i) {
        const size_t start = in.word();
        free.push_back({start, start + in.word() / 4});
    }
    std::vector<pointer_table> tables;
    const uint32_t table_count = in.byte() % 4;
    for (uint32_t i = 0; i < table_count; ++i) {
        const uint32_t shape = in.byte();
        pointer_table t{in.word(), 1 + in.byte() % 40, static_cast<pointer_site::form>(shape % 3),
                        (shape >> 2) % 8, std::nullopt};
        if (shape & 0x80) {
            t.bank = (shape >> 5) % 4;
        }
        tables.push_back(t);
    }
    std::vector<uint8_t> image(IMAGE_SIZE);
    const size_t rest = size - std::min(size, in.at);
    for (size_t i = 0; i < IMAGE_SIZE; ++i) {
        image[i] = rest == 0 ? 0 : data[in.at + i % rest];
    }
    // Let some declared sites hold their addresses, so that the checks pass now and then.
    for (const pointed_block& p : pointed) {
        for (size_t k = 0; k < p.pointers.size(); k += 2) {
            if (site_inside(IMAGE_SIZE, p.pointers[k])) {
                write_pointer(image.data(), IMAGE_SIZE, p.pointers[k], p.offset);
            }
        }
    }

    // Let some slots lead to blocks.
    for (const pointer_table& t : tables) {
        std::string reason;
        for (size_t k = 0; block_count > 0 && table_fits(t, IMAGE_SIZE, reason) && k < t.count;
             k += 3) {
            write_pointer(image.data(), IMAGE_SIZE, table_slot(t, k),
                          blocks[k % block_count].offset);
        }
    }

    const std::vector<rebuild_failure> free_failures =
        check_free_ranges(IMAGE_SIZE, true, free, blocks);
    const std::vector<rebuild_failure> site_failures =
        check_pointer_sites(image.data(), IMAGE_SIZE, pointed, blocks, free);
    if (site_failures.empty()) {
        std::vector<std::pair<size_t, size_t>> spans;
        for (const pointed_block& p : pointed) {
            for (const pointer_site& s : p.pointers) {
                check(site_points_at(image.data(), IMAGE_SIZE, s, p.offset));
                const size_t end = s.at + site_length(s.kind);
                for (const listed_block& b : blocks) {
                    check(!overlap(s.at, end, b.offset, b.offset + b.length));
                }
                for (const free_range& r : free) {
                    check(!overlap(s.at, end, r.start, r.end + 1));
                }
                check(!overlap(s.at, end, 0x100, 0x150));
                spans.push_back({s.at, end});
            }
        }
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i) {
            check(spans[i - 1].second <= spans[i].first);
        }
    }
    if (free_failures.empty()) {
        const placement p = place_blocks(moving, free, IMAGE_SIZE);
        check(p.placed.size() + p.failures.size() == moving.size());
        std::vector<std::pair<size_t, size_t>> spans;
        for (const placed_block& pb : p.placed) {
            const block_to_place& b = moving[pb.edit];
            const size_t length = pb.smallest ? b.smallest_length : b.exact_length;
            const size_t end = pb.new_offset + length;
            check(bank_of(pb.new_offset) == bank_of(end - 1));
            bool inside = false;
            for (const free_range& r : free) {
                inside = inside || (pb.new_offset >= r.start && end <= r.end + 1);
            }
            check(inside);
            for (const pointer_site& s : b.pointers) {
                if (s.kind == pointer_site::form::le16) {
                    check(bank_of(pb.new_offset) == bank_of(b.offset));
                }
            }
            spans.push_back({pb.new_offset, end});
        }
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i) {
            check(spans[i - 1].second <= spans[i].first);
        }
    }

    std::vector<block_edit> edits;
    for (const listed_block& b : blocks) {
        edits.push_back({b.offset, {}, {}, {}, {}, {}});
    }
    std::vector<rebuild_failure> table_failures;
    const std::vector<block_edit> with_slots =
        with_table_slots(image.data(), IMAGE_SIZE, edits, tables, free, table_failures);
    check(with_slots.size() == edits.size());
    for (const rebuild_failure& f : table_failures) {
        check(f.kind == failure_kind::pointer && f.edit == NO_EDIT);
    }
    for (const block_edit& e : with_slots) {
        for (const pointer_site& s : e.pointers) {
            check(site_points_at(image.data(), IMAGE_SIZE, s, e.offset));
            bool in_table = false;
            for (const pointer_table& t : tables) {
                std::string reason;
                if (!table_fits(t, IMAGE_SIZE, reason) || s.kind != t.kind || s.at < t.at ||
                    (s.at - t.at) % t.stride != 0 || (s.at - t.at) / t.stride >= t.count) {
                    continue;
                }
                in_table = true;
                const size_t last = table_last_byte(t);
                check(last < 0x100 || t.at >= 0x150);
                for (const free_range& r : free) {
                    check(last < r.start || t.at > r.end);
                }
            }
            check(in_table);
        }
    }
    std::vector<found_block> exact;
    for (const listed_block& b : blocks) {
        exact.push_back({b.offset, static_cast<uint32_t>(b.length), 32, 0});
    }
    std::sort(exact.begin(), exact.end(),
              [](const found_block& a, const found_block& b) { return a.offset < b.offset; });
    std::vector<bool> owned(IMAGE_SIZE, false);
    for (const found_table& f : find_tables_among(image.data(), IMAGE_SIZE, exact, 2)) {
        const pointer_table& t = f.table;
        std::string reason;
        check(table_fits(t, IMAGE_SIZE, reason) && f.distinct >= (t.bank ? 3u : 2u) &&
              f.blocks >= 2 && (!t.bank || t.kind == pointer_site::form::le16));
        check(bank_of(t.at) == bank_of(table_last_byte(t)));
        size_t leading = 0;
        for (size_t k = 0; k < t.count; ++k) {
            const pointer_site s = table_slot(t, k);
            const uint32_t value = read_pointer(image.data(), IMAGE_SIZE, s);
            if (null_slot_value(value)) {
                check(k != 0 && k + 1 != t.count);
            } else {
                const std::optional<size_t> target = slot_target(t, value);
                check(target && std::any_of(exact.begin(), exact.end(), [&](const found_block& b) {
                          return b.offset == *target;
                      }));
                ++leading;
            }
            for (size_t b = 0; b < site_length(t.kind); ++b) {
                check(!owned[s.at + b]);
                owned[s.at + b] = true;
            }
        }
        check(leading == f.blocks);
    }

    const size_t target = block_count > 0 ? blocks[0].offset : 0;
    const std::vector<pointer_candidate> found =
        find_pointer_candidates(image.data(), IMAGE_SIZE, target);
    size_t expected = 0;
    const uint16_t address = banked_address(target);
    for (size_t i = 0; i + 1 < IMAGE_SIZE; ++i) {
        expected += (image[i] | image[i + 1] << 8) == address ? 1 : 0;
    }
    check(found.size() == expected);
    for (const pointer_candidate& c : found) {
        check(site_points_at(image.data(), IMAGE_SIZE, {c.at, pointer_site::form::le16}, target));
        check(!c.bank_after || site_points_at(image.data(), IMAGE_SIZE,
                                              {c.at, pointer_site::form::le16_bank}, target));
        check(!c.bank_before || site_points_at(image.data(), IMAGE_SIZE,
                                               {c.at - 1, pointer_site::form::bank_le16}, target));
    }

    for (const free_range& r : find_free_candidates(image.data(), IMAGE_SIZE, blocks)) {
        check(r.end - r.start + 1 >= FREE_CANDIDATE_MIN);
        check((r.end + 1) % BANK_SIZE == 0 && bank_of(r.start) == bank_of(r.end));
        check(image[r.end] == 0x00 || image[r.end] == 0xff);
        for (size_t i = r.start; i <= r.end; ++i) {
            check(image[i] == image[r.end]);
        }
        for (const listed_block& b : blocks) {
            check(!overlap(r.start, r.end + 1, b.offset, b.offset + b.length));
        }
        check(r.start >= 0x150 || r.end < 0x100);
    }
    return 0;
}

// Moving blocks on any bytes: the input's first bytes declare blocks, their pointers and free
// ranges over a 64 KiB image of four banks made from the rest. Whatever passes the checks must be
// sound: every site holds its block's address and lies apart from blocks, free space and other
// sites; every placed block lies in free space inside one bank, in the banks its pointers allow,
// apart from the others. The pointer search and the free-space candidates are checked against
// their definitions.
#include <algorithm>
#include <cstdlib>
#include <vector>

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

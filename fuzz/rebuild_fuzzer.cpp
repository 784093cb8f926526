// A small image made from the input, with a few exact blocks planted in it (some with pointers to
// them, and maybe a pointer table whose slots lead to them), free ranges, and edits of those
// blocks (or of any offset): the build either lists failures and gives no image, or gives an
// image in which every edited block decodes at its new offset to its data, each as its fate says,
// every pointer and table slot of a moved block leads there, and every byte outside the blocks
// written, the rewritten pointers and slots and the global checksum is the base image's.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cartridge.h"
#include "compress.h"
#include "decompress.h"
#include "pointer_tables.h"
#include "rebuild.h"
#include "relocate.h"

using namespace vorlane;

namespace {

constexpr size_t MAX_BLOCKS = 4;
constexpr size_t MAX_DATA = 400;
constexpr size_t MAX_FREE = 2;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "rebuild_fuzzer: %s\n", what);
        std::abort();
    }
}

// The exact or the smallest block of the data; the exact one through a workspace kept for the
// run (a new one a call would cost more than the rest of a run).
std::vector<uint8_t> block_of(const std::vector<uint8_t>& data, bool smallest) {
    static const compress_workspace_ptr ws(compress_workspace_create());
    std::vector<uint8_t> block(DATA_SIZE);
    const uint32_t length = smallest ? compress_smallest(data.data(), block.data(), data.size())
                                     : compress_with(*ws, data.data(), block.data(), data.size());
    block.resize(length);
    return block;
}

// The block at `offset` decodes, as decompression mode reads it, to exactly `data`.
bool decodes_at(const std::vector<uint8_t>& image, size_t offset,
                const std::vector<uint8_t>& data) {
    const auto buffers = std::make_unique<uint8_t[]>(2 * DATA_SIZE);
    const block_extent e = decode_block_at(image.data(), image.size(), offset, buffers.get(),
                                           buffers.get() + DATA_SIZE);
    return e.whole && e.size == data.size() && e.produced == data.size() &&
           std::equal(data.begin(), data.end(), buffers.get() + DATA_SIZE);
}

// Data made from the input: bytes of a small alphabet, so that they compress.
std::vector<uint8_t> some_data(FuzzedDataProvider& in) {
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, MAX_DATA);
    const uint8_t alphabet = in.ConsumeIntegralInRange<uint8_t>(1, 255);
    std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(length);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(b % alphabet);
    }
    return data;
}

// The old data changed as the input says: kept, a few bytes changed, grown or cut, or new.
std::vector<uint8_t> edited(FuzzedDataProvider& in, const std::vector<uint8_t>& old) {
    std::vector<uint8_t> data = old;
    switch (in.ConsumeIntegralInRange<unsigned>(0, 3)) {
        case 0:
            break;
        case 1:
            for (unsigned n = in.ConsumeIntegralInRange<unsigned>(1, 4); n > 0 && !data.empty();
                 --n) {
                data[in.ConsumeIntegralInRange<size_t>(0, data.size() - 1)] =
                    in.ConsumeIntegral<uint8_t>();
            }
            break;
        case 2: {
            const size_t length = in.ConsumeIntegralInRange<size_t>(0, MAX_DATA);
            data.resize(length, in.ConsumeIntegral<uint8_t>());
            break;
        }
        default:
            data = some_data(in);
    }
    return data;
}

struct range {
    size_t start, end;  // one past the last byte
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
    FuzzedDataProvider in(input, input_size);
    const size_t image_size = in.ConsumeIntegralInRange<size_t>(0x180, 0xc000);
    std::vector<uint8_t> base(image_size);
    uint32_t seed = in.ConsumeIntegral<uint32_t>();
    for (uint8_t& b : base) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    const bool cartridge = in.ConsumeBool();
    const bool checksum_right = in.ConsumeBool();
    if (cartridge) {
        uint8_t x = 0;
        for (size_t i = 0x134; i < HEADER_CHECKSUM_AT; ++i) {
            x = static_cast<uint8_t>(x - base[i] - 1);
        }
        base[HEADER_CHECKSUM_AT] = x;
    }

    // The planted blocks, each an edit, with pointers to some of them.
    std::vector<block_edit> edits;
    std::vector<std::vector<uint8_t>> planted;
    const size_t block_count = in.ConsumeIntegralInRange<size_t>(1, MAX_BLOCKS);
    for (size_t i = 0; i < block_count; ++i) {
        std::vector<uint8_t> data = some_data(in);
        const std::vector<uint8_t> block = block_of(data, in.ConsumeBool());
        block_edit e{};
        e.offset = in.ConsumeIntegralInRange<size_t>(0, image_size - 1);
        std::memcpy(base.data() + e.offset, block.data(),
                    std::min(block.size(), image_size - e.offset));
        for (unsigned n = in.ConsumeIntegralInRange<unsigned>(0, 2); n > 0; --n) {
            pointer_site site{in.ConsumeIntegralInRange<size_t>(0, image_size - 1),
                              static_cast<pointer_site::form>(in.ConsumeIntegralInRange(0, 2))};
            if (site_inside(image_size, site)) {
                write_pointer(base.data(), image_size, site, e.offset);
            }
            e.pointers.push_back(site);
        }
        planted.push_back(std::move(data));
        edits.push_back(std::move(e));
    }
    for (size_t i = 0; i < edits.size(); ++i) {
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
            edits[i].offset = in.ConsumeIntegralInRange<size_t>(0, image_size + 16);
        }
        edits[i].data = edited(in, planted[i]);
    }
    rebuild_options options;
    if (in.ConsumeBool()) {
        const auto kind = static_cast<pointer_site::form>(in.ConsumeIntegralInRange(0, 2));
        pointer_table t{in.ConsumeIntegralInRange<size_t>(0, image_size - 1),
                        in.ConsumeIntegralInRange<size_t>(1, 6), kind,
                        site_length(kind) + in.ConsumeIntegralInRange<size_t>(0, 2), std::nullopt};
        std::string reason;
        for (size_t k = 0; table_fits(t, image_size, reason) && k < t.count; ++k) {
            if (in.ConsumeIntegralInRange(0, 5) == 0) {
                std::fill_n(base.begin() + static_cast<long>(table_slot(t, k).at),
                            site_length(kind), uint8_t{0xff});  // a null slot
            } else {
                write_pointer(base.data(), image_size, table_slot(t, k),
                              edits[k % edits.size()].offset);
            }
        }
        options.tables.push_back(t);
    }
    // The slots of the table as the base image holds them, and where each leads.
    std::vector<std::pair<pointer_site, std::optional<size_t>>> slots;
    for (const pointer_table& t : options.tables) {
        std::string reason;
        for (size_t k = 0; table_fits(t, image_size, reason) && k < t.count; ++k) {
            const pointer_site site = table_slot(t, k);
            const uint32_t value = read_pointer(base.data(), image_size, site);
            slots.push_back({site, null_slot_value(value) ? std::nullopt : slot_target(t, value)});
        }
    }
    options.exact_only = in.ConsumeBool();
    options.threads = in.ConsumeBool() ? 2 : 1;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, MAX_FREE); n > 0; --n) {
        const size_t start = in.ConsumeIntegralInRange<size_t>(0, image_size - 1);
        options.free.push_back({start, start + in.ConsumeIntegralInRange<size_t>(0, 0x800)});
    }
    if (checksum_right) {
        set_global_checksum(base.data(), image_size);
    }

    const rebuild_result r = rebuild_image(base.data(), image_size, edits, options);
    const bool cart = header_valid(base.data(), image_size);
    check(r.checksum == (!cart ? checksum_state::no_header
                         : global_checksum_valid(base.data(), image_size)
                             ? checksum_state::updated
                             : checksum_state::kept_wrong),
          "checksum state");
    if (options.threads > 1) {
        options.threads = 1;
        const rebuild_result one = rebuild_image(base.data(), image_size, edits, options);
        check(one.image == r.image && one.failures.size() == r.failures.size(),
              "another result on one thread");
    }

    if (!r.failures.empty()) {
        check(r.image.empty() && r.blocks.empty(), "failures and an image");
        for (size_t i = 0; i < r.failures.size(); ++i) {
            const rebuild_failure& f = r.failures[i];
            check(f.kind != failure_kind::verify, "a block that does not read back");
            check(i == 0 || r.failures[i - 1].offset <= f.offset, "failures out of order");
            if (f.kind == failure_kind::fit) {
                // The claim checked: neither block fits the old one.
                const block_edit& e = edits.at(f.edit);
                const block_extent old = read_block_extent(base.data(), image_size, e.offset);
                check(block_of(e.data, false).size() > old.stored_length &&
                          (options.exact_only || block_of(e.data, true).size() > old.stored_length),
                      "a fit failure for a block that fits");
            }
        }
        return 0;
    }

    check(r.image.size() == image_size && r.blocks.size() == edits.size(), "result's sizes");
    std::vector<range> written;
    std::vector<bool> seen(edits.size(), false);
    for (size_t k = 0; k < r.blocks.size(); ++k) {
        const rebuilt_block& b = r.blocks[k];
        check(b.edit < edits.size() && !seen[b.edit], "edit index");
        seen[b.edit] = true;
        check(k == 0 || r.blocks[k - 1].offset < b.offset, "blocks out of order");
        const block_edit& e = edits[b.edit];
        check(b.offset == e.offset && b.size == e.data.size(), "block's offset or size");
        check(decodes_at(r.image, b.new_offset, e.data),
              "a block that does not decode to its data");
        const block_extent old = read_block_extent(base.data(), image_size, e.offset);
        check(old.whole && b.old_stored_length == old.stored_length, "old stored length");
        if (b.fate == block_fate::unchanged) {
            check(b.new_offset == b.offset && decodes_at(base, e.offset, e.data),
                  "unchanged block that changed");
            continue;
        }
        const std::vector<uint8_t> exact = block_of(e.data, false);
        const std::vector<uint8_t> smallest = block_of(e.data, true);
        const std::vector<uint8_t>& block = b.smallest ? smallest : exact;
        check(b.new_stored_length == block.size() &&
                  std::equal(block.begin(), block.end(), r.image.begin() + b.new_offset),
              "the block written is not the exact or smallest block");
        check(!b.smallest || !options.exact_only, "the smallest block under exact_only");
        written.push_back({b.new_offset, b.new_offset + block.size()});
        std::vector<pointer_site> sites = e.pointers;
        for (const auto& [site, target] : slots) {
            if (target == e.offset) {
                sites.push_back(site);
            }
        }
        if (b.fate == block_fate::moved) {
            check(!sites.empty() && exact.size() > b.old_stored_length &&
                      (options.exact_only || smallest.size() > b.old_stored_length),
                  "a block moved that fits its place");
            const size_t last = b.new_offset + block.size() - 1;
            check(bank_of(b.new_offset) == bank_of(last), "a moved block across banks");
            check(std::any_of(options.free.begin(), options.free.end(),
                              [&](const free_range& f) {
                                  return f.start <= b.new_offset && last <= f.end;
                              }),
                  "a moved block outside the free ranges");
            check(b.pointer_changes.size() == sites.size(), "pointers rewritten miscounted");
            for (const pointer_site& site : sites) {
                check(site_points_at(r.image.data(), image_size, site, b.new_offset),
                      "a pointer or slot not rewritten");
                check(site.kind != pointer_site::form::le16 ||
                          bank_of(b.new_offset) == bank_of(b.offset),
                      "an le16 pointer's block moved to another bank");
                written.push_back({site.at, site.at + site_length(site.kind)});
            }
        } else {
            check(b.new_offset == b.offset && block.size() <= b.old_stored_length,
                  "a block written over more than its old place");
            check(b.smallest == (b.fate == block_fate::smallest), "fate and smallest disagree");
            check(b.fate == block_fate::exact || exact.size() > b.old_stored_length,
                  "the smallest block where the exact one fits");
        }
    }
    std::sort(written.begin(), written.end(),
              [](const range& a, const range& b) { return a.start < b.start; });
    for (size_t i = 1; i < written.size(); ++i) {
        check(written[i - 1].end <= written[i].start, "written places overlap");
    }
    size_t w = 0;
    for (size_t i = 0; i < image_size; ++i) {
        while (w < written.size() && written[w].end <= i) {
            ++w;
        }
        const bool inside = w < written.size() && written[w].start <= i;
        const bool sum = r.checksum == checksum_state::updated &&
                         (i == GLOBAL_CHECKSUM_AT || i == GLOBAL_CHECKSUM_AT + 1);
        check(inside || sum || r.image[i] == base[i], "a byte changed outside the blocks written");
    }
    check(
        r.checksum != checksum_state::updated || global_checksum_valid(r.image.data(), image_size),
        "global checksum not set right");
    return 0;
}

// Building a new image from a base image and block edits.
//
// The phases of rebuild_image, each a function below. The old blocks' extents (read_extents). The
// checks, in edit order: each edit against the image and its old block (check_edits), then the old
// blocks against each other (check_overlaps). The blocks, in parallel (make_blocks): each edit is
// decoded against its old block and, where changed, compressed, and each worker's result depends
// on its edit alone, so that the image is the same on any number of threads. The moves planned
// (plan_relocation). The image, last, only when nothing failed (assemble), and its checksum.
#include "rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "block_fault.h"
#include "cartridge.h"
#include "compress.h"
#include "decompress.h"
#include "hex_string.h"
#include "pointer_tables.h"
#include "relocate.h"
#include "threads.h"

namespace vorlane {

namespace {

// An edit with a whole old block at its offset, which the overlap check compares with the others.
struct old_block {
    size_t edit;  // its index in the edits given
    size_t offset;
    block_extent extent;
    bool passed;  // the edit passed its own checks: its new block is made
};

// What a worker made of one edit.
struct made_block {
    block_fate fate = block_fate::unchanged;
    std::vector<uint8_t> bytes;  // the new block (empty when unchanged)
    uint32_t exact_length = 0;
    uint32_t smallest_length = 0;
    // Moved: `bytes` is the exact block, and this the smallest (empty when only the exact one may
    // be written); where it goes is decided once every block is made.
    std::vector<uint8_t> smallest_bytes;
    bool failed = false;  // `kind` and `reason` say why
    failure_kind kind = failure_kind::fit;
    std::string reason;
};

constexpr const char* NOT_READ_BACK = "the new block does not read back as its data";

// `made`, marked as failed for the reason.
made_block& failed(made_block& made, failure_kind kind, std::string reason) {
    made.failed = true;
    made.kind = kind;
    made.reason = std::move(reason);
    return made;
}

// One worker's memory: the compressor's, and DATA_SIZE buffers for decoding and for the block.
class block_maker {
  public:
    block_maker()
        : ws_(compress_workspace_create()),
          read_(new uint8_t[DATA_SIZE]),
          write_(new uint8_t[DATA_SIZE]),
          block_(new uint8_t[DATA_SIZE]) {
        if (!ws_) {
            throw std::bad_alloc();
        }
    }

    made_block make(const uint8_t* image, size_t image_size, size_t offset, const block_extent& old,
                    const std::vector<uint8_t>& data, bool exact_only, bool may_move) {
        made_block made;
        if (decodes_to(image, image_size, offset, old, data)) {
            return made;
        }
        const auto fail = [&made](failure_kind kind, std::string reason) {
            return failed(made, kind, std::move(reason));
        };
        if (data.size() > MAX_INPUT_SIZE) {
            return fail(failure_kind::manifest, "the data is " + hex_string(data.size()) +
                                                    " bytes long, more than 61440 (0xf000)");
        }
        if (search_code(data.data(), data.size()) == NO_CONTROL_CODE) {
            return fail(failure_kind::manifest,
                        "the data holds all 256 byte values: no control code is free");
        }
        made.exact_length = compress_with(*ws_, data.data(), block_.get(), data.size());
        made.fate = block_fate::exact;
        if (made.exact_length > old.stored_length) {
            // The smallest length is also wanted for the message when the exact block is all
            // that may be written.
            made.smallest_length = compress_smallest(data.data(), block_.get(), data.size());
            made.fate = block_fate::smallest;
            if (exact_only || made.smallest_length > old.stored_length) {
                if (may_move) {
                    return keep_for_move(made, data, exact_only);
                }
                return fail(failure_kind::fit,
                            "does not fit: the old block has " + hex_string(old.stored_length) +
                                " bytes, the exact block " + hex_string(made.exact_length) +
                                ", the smallest " + hex_string(made.smallest_length));
            }
        }
        const uint32_t length =
            made.fate == block_fate::exact ? made.exact_length : made.smallest_length;
        corrupt_block_in_test_build(block_.get(), length);
        if (!block_reads_back(block_.get(), length, data.data(), data.size())) {
            return fail(failure_kind::verify, NOT_READ_BACK);
        }
        made.bytes.assign(block_.get(), block_.get() + length);
        return made;
    }

  private:
    // A block that fits its old place in neither form but has pointers: both blocks kept, each
    // read back, for the placement to choose.
    made_block& keep_for_move(made_block& made, const std::vector<uint8_t>& data, bool exact_only) {
        made.fate = block_fate::moved;
        if (!exact_only) {
            corrupt_block_in_test_build(block_.get(), made.smallest_length);
            if (!block_reads_back(block_.get(), made.smallest_length, data.data(), data.size())) {
                return failed(made, failure_kind::verify, NOT_READ_BACK);
            }
            made.smallest_bytes.assign(block_.get(), block_.get() + made.smallest_length);
        }
        compress_with(*ws_, data.data(), block_.get(), data.size());
        corrupt_block_in_test_build(block_.get(), made.exact_length);
        if (!block_reads_back(block_.get(), made.exact_length, data.data(), data.size())) {
            return failed(made, failure_kind::verify, NOT_READ_BACK);
        }
        made.bytes.assign(block_.get(), block_.get() + made.exact_length);
        return made;
    }

    // True when the old block, loaded as decompression mode loads it, decodes to exactly `data`.
    bool decodes_to(const uint8_t* image, size_t image_size, size_t offset, const block_extent& old,
                    const std::vector<uint8_t>& data) {
        if (old.produced != data.size()) {
            return false;
        }
        std::memset(read_.get(), 0, DATA_SIZE);
        const size_t loaded = std::min<size_t>(image_size - offset - 2, old.size + 1u);
        if (loaded > 0) {
            std::memcpy(read_.get(), image + offset + 2, loaded);
        }
        const uint32_t produced = decompress(read_.get(), write_.get(), old.size);
        return produced == data.size() &&
               (data.empty() || std::memcmp(write_.get(), data.data(), data.size()) == 0);
    }

    compress_workspace_ptr ws_;
    std::unique_ptr<uint8_t[]> read_, write_, block_;
};

// The old blocks' extents, one per edit (none past the image's end), read in parallel: each
// decodes its block.
std::vector<block_extent> read_extents(const uint8_t* image, size_t image_size,
                                       const std::vector<block_edit>& edits, unsigned threads) {
    std::vector<block_extent> extents(edits.size(), block_extent{0, 0, 0, 0, false});
    std::atomic<size_t> next{0};
    on_threads(thread_count(threads, edits.size()), [&] {
        for (size_t i = next++; i < edits.size(); i = next++) {
            if (edits[i].offset < image_size) {
                extents[i] = read_block_extent(image, image_size, edits[i].offset);
            }
        }
    });
    return extents;
}

// The checks of one edit against its old block. Adds its failure, if any, and returns whether the
// edit passed them. The data itself is checked where it is compared with the old block: data that
// is the old block's needs no block made.
bool check_edit(size_t image_size, bool cartridge, const block_edit& edit, size_t index,
                const block_extent& old, std::vector<rebuild_failure>& failures) {
    const auto fail = [&](failure_kind kind, std::string reason) {
        failures.push_back({edit.offset, kind, std::move(reason), index});
        return false;
    };
    if (edit.offset >= image_size) {
        return fail(failure_kind::image,
                    "the offset lies past the image's end (" + hex_string(image_size) + ")");
    }
    if (!old.whole) {
        return fail(failure_kind::manifest, "no whole block at the offset");
    }
    const size_t end = edit.offset + old.stored_length;  // one past the old block
    if (edit.size && *edit.size != old.size) {
        return fail(failure_kind::manifest, "size " + hex_string(*edit.size) +
                                                " given, the block at the offset has " +
                                                hex_string(old.size));
    }
    if (edit.stored_length && *edit.stored_length != old.stored_length) {
        return fail(failure_kind::manifest, "stored length " + hex_string(*edit.stored_length) +
                                                " given, the block at the offset has " +
                                                hex_string(old.stored_length));
    }
    if (edit.code && *edit.code != old.code) {
        return fail(failure_kind::manifest, "control code " + hex_string(*edit.code) +
                                                " given, the block at the offset has " +
                                                hex_string(old.code));
    }
    if (cartridge && edit.offset < CARTRIDGE_HEADER_END && end > CARTRIDGE_HEADER_START) {
        return fail(failure_kind::header, "the block (" + hex_string(edit.offset) + ".." +
                                              hex_string(end - 1) +
                                              ") overlaps the cartridge header (0x100..0x14f)");
    }
    return true;
}

// Every edit checked against the image and its old block. Returns the edits that have a whole old
// block, by offset (of equal offsets in edit order).
std::vector<old_block> check_edits(size_t image_size, bool cartridge,
                                   const std::vector<block_edit>& edits,
                                   const std::vector<block_extent>& extents,
                                   std::vector<rebuild_failure>& failures) {
    std::vector<old_block> olds;
    for (size_t i = 0; i < edits.size(); ++i) {
        const bool passed = check_edit(image_size, cartridge, edits[i], i, extents[i], failures);
        if (edits[i].offset < image_size && extents[i].whole) {
            olds.push_back({i, edits[i].offset, extents[i], passed});
        }
    }
    std::stable_sort(olds.begin(), olds.end(),
                     [](const old_block& a, const old_block& b) { return a.offset < b.offset; });
    return olds;
}

size_t end_of(const old_block& old) {
    return old.offset + old.extent.stored_length;  // one past its last byte
}

// Of the old blocks (by offset), the nearest one before or after olds[k] that it overlaps.
size_t overlapped_neighbour(const std::vector<old_block>& olds, size_t k) {
    for (size_t j = k; j-- > 0;) {
        if (end_of(olds[j]) > olds[k].offset) {
            return j;
        }
    }
    return k + 1 < olds.size() ? k + 1 : k;  // none before: the one after starts inside it
}

// Both of two overlapping old blocks fail, each naming a neighbour it overlaps.
void check_overlaps(const std::vector<old_block>& olds, std::vector<rebuild_failure>& failures) {
    // Each old block against the one before it that reaches furthest: an overlap with any earlier
    // block shows there.
    std::vector<bool> overlapping(olds.size(), false);
    size_t reach = 0;  // the index of the block that ends last so far
    for (size_t k = 1; k < olds.size(); ++k) {
        if (olds[k].offset < end_of(olds[reach])) {
            overlapping[reach] = true;
            overlapping[k] = true;
        }
        if (end_of(olds[k]) > end_of(olds[reach])) {
            reach = k;
        }
    }
    for (size_t k = 0; k < olds.size(); ++k) {
        if (overlapping[k]) {
            const old_block& other = olds[overlapped_neighbour(olds, k)];
            failures.push_back({olds[k].offset, failure_kind::manifest,
                                "the block (" + hex_string(olds[k].offset) + ".." +
                                    hex_string(end_of(olds[k]) - 1) + ") overlaps the block at " +
                                    hex_string(other.offset),
                                olds[k].edit});
        }
    }
}

// The new blocks, one per old block (made for every edit that passed its own checks, also when
// others failed: the user gets every failure of a build at once), in parallel. Adds the failures.
std::vector<made_block> make_blocks(const uint8_t* image, size_t image_size,
                                    const std::vector<block_edit>& edits,
                                    const std::vector<old_block>& olds,
                                    const rebuild_options& options,
                                    std::vector<rebuild_failure>& failures) {
    std::vector<size_t> jobs;  // indices into `olds`
    for (size_t k = 0; k < olds.size(); ++k) {
        if (olds[k].passed) {
            jobs.push_back(k);
        }
    }
    std::vector<made_block> made(olds.size());
    std::atomic<size_t> next{0};
    if (!jobs.empty()) {
        on_threads(thread_count(options.threads, jobs.size()), [&] {
            block_maker maker;
            for (size_t j = next++; j < jobs.size(); j = next++) {
                const old_block& old = olds[jobs[j]];
                const block_edit& edit = edits[old.edit];
                made[jobs[j]] = maker.make(image, image_size, old.offset, old.extent, edit.data,
                                           options.exact_only, !edit.pointers.empty());
            }
        });
    }
    for (size_t k = 0; k < olds.size(); ++k) {
        if (made[k].failed) {
            failures.push_back({olds[k].offset, made[k].kind, made[k].reason, olds[k].edit});
        }
    }
    return made;
}

// ---- Moving blocks (relocate.h) ----

// The free ranges and every declared pointer checked, and the blocks that must move placed. Adds
// the failures; nothing to do, and nothing added, where no edit has pointers and nothing is free.
std::vector<placed_block> plan_relocation(const uint8_t* image, size_t image_size,
                                          const std::vector<block_edit>& edits,
                                          const std::vector<old_block>& olds,
                                          const std::vector<made_block>& made,
                                          const std::vector<free_range>& free,
                                          std::vector<rebuild_failure>& failures) {
    std::vector<listed_block> listed;
    std::vector<pointed_block> pointed;
    std::vector<block_to_place> moving;
    for (size_t k = 0; k < olds.size(); ++k) {
        const old_block& old = olds[k];
        const block_edit& edit = edits[old.edit];
        listed.push_back({old.offset, old.extent.stored_length});
        if (!edit.pointers.empty()) {
            pointed.push_back({old.offset, edit.pointers, old.edit});
        }
        const made_block& block = made[k];
        if (block.fate == block_fate::moved && !block.failed) {
            moving.push_back({old.offset, block.exact_length,
                              block.smallest_bytes.empty() ? 0 : block.smallest_length,
                              edit.pointers, old.edit});
        }
    }
    if (pointed.empty() && free.empty()) {
        return {};
    }
    placement plan = plan_moves(image, image_size, pointed, listed, moving, free);
    failures.insert(failures.end(), plan.failures.begin(), plan.failures.end());
    return plan.placed;
}

// Writes a moved block at its new place and points its pointers there, noting each old value.
void write_moved(std::vector<uint8_t>& image, const block_edit& edit, const made_block& made,
                 const std::vector<placed_block>& placed, rebuilt_block& written) {
    for (const placed_block& place : placed) {
        if (place.edit != written.edit) {
            continue;
        }
        const std::vector<uint8_t>& block = place.smallest ? made.smallest_bytes : made.bytes;
        std::memcpy(image.data() + place.new_offset, block.data(), block.size());
        for (const pointer_site& site : edit.pointers) {
            written.pointer_changes.push_back(
                {site.at, read_pointer(image.data(), image.size(), site)});
            write_pointer(image.data(), image.size(), site, place.new_offset);
        }
        written.new_offset = place.new_offset;
        written.new_stored_length = static_cast<uint32_t>(block.size());
        written.smallest = place.smallest;
    }
}

// The new image: the base image with every changed block written, and what became of each.
void assemble(const uint8_t* image, size_t image_size, const std::vector<block_edit>& edits,
              const std::vector<old_block>& olds, const std::vector<made_block>& made,
              const std::vector<placed_block>& placed, rebuild_result& result) {
    result.image.assign(image, image + image_size);
    for (size_t k = 0; k < olds.size(); ++k) {
        const block_edit& edit = edits[olds[k].edit];
        const made_block& block = made[k];
        rebuilt_block written{};
        written.offset = olds[k].offset;
        written.old_stored_length = olds[k].extent.stored_length;
        written.size = static_cast<uint32_t>(edit.data.size());
        written.fate = block.fate;
        written.smallest = block.fate == block_fate::smallest;
        written.new_offset = olds[k].offset;
        written.edit = olds[k].edit;
        if (block.fate == block_fate::unchanged) {
            written.new_stored_length = written.old_stored_length;
        } else if (block.fate == block_fate::moved) {
            write_moved(result.image, edit, block, placed, written);
        } else {
            written.new_stored_length = static_cast<uint32_t>(block.bytes.size());
            std::memcpy(result.image.data() + written.offset, block.bytes.data(),
                        block.bytes.size());
        }
        result.blocks.push_back(std::move(written));
    }
}

}  // namespace

rebuild_result rebuild_image(const uint8_t* image, size_t image_size,
                             const std::vector<block_edit>& given, const rebuild_options& options) {
    rebuild_result result;
    // Table slots become the pointers of the edits they lead to; without tables the edits are
    // taken as they are.
    std::vector<block_edit> with_slots;
    if (!options.tables.empty()) {
        with_slots = with_table_slots(image, image_size, given, options.tables, options.free,
                                      result.failures, options.unread);
    }
    const std::vector<block_edit>& edits = options.tables.empty() ? given : with_slots;
    const bool cartridge = header_valid(image, image_size);
    const bool checksum_valid = cartridge && global_checksum_valid(image, image_size);
    result.checksum = !cartridge       ? checksum_state::no_header
                      : checksum_valid ? checksum_state::updated
                                       : checksum_state::kept_wrong;

    const std::vector<block_extent> extents =
        read_extents(image, image_size, edits, options.threads);
    const std::vector<old_block> olds =
        check_edits(image_size, cartridge, edits, extents, result.failures);
    check_overlaps(olds, result.failures);
    const std::vector<made_block> made =
        make_blocks(image, image_size, edits, olds, options, result.failures);
    const std::vector<placed_block> placed =
        plan_relocation(image, image_size, edits, olds, made, options.free, result.failures);

    if (!result.failures.empty()) {
        std::stable_sort(result.failures.begin(), result.failures.end(),
                         [](const rebuild_failure& a, const rebuild_failure& b) {
                             return a.offset != b.offset ? a.offset < b.offset : a.edit < b.edit;
                         });
        return result;
    }
    assemble(image, image_size, edits, olds, made, placed, result);
    if (checksum_valid) {
        set_global_checksum(result.image.data(), result.image.size());
    }
    return result;
}

}  // namespace vorlane

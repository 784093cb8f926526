// Building a new image from a base image and block edits.
//
// Three steps. The checks, in edit order: each edit against the image and its old block, then
// the old blocks against each other. The blocks, in parallel: each edit is decoded against its old
// block and, where changed, compressed, and each worker's result depends on its edit alone, so
// that the image is the same on any number of threads. The image, last, only when nothing failed.
#include "rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "block_fault.h"
#include "cartridge.h"
#include "compress.h"
#include "relocate.h"

// As in the scan: without thread support in libstdc++ the blocks are made on the calling thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#include <thread>
#define VORLANE_REBUILD_THREADS 1
#endif

namespace vorlane {

namespace {

std::string hex(size_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", v);
    return text;
}

// An edit that passed the checks, with its old block.
struct checked_edit {
    size_t index;  // into the edits given
    block_extent old;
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
        const auto fail = [&](failure_kind kind, std::string reason) {
            made.failed = true;
            made.kind = kind;
            made.reason = std::move(reason);
            return made;
        };
        if (data.size() > MAX_INPUT_SIZE) {
            return fail(failure_kind::manifest, "the data is " + hex(data.size()) +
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
                            "does not fit: the old block has " + hex(old.stored_length) +
                                " bytes, the exact block " + hex(made.exact_length) +
                                ", the smallest " + hex(made.smallest_length));
            }
        }
        const uint32_t length =
            made.fate == block_fate::exact ? made.exact_length : made.smallest_length;
        corrupt_block_in_test_build(block_.get(), length);
        if (!block_reads_back(block_.get(), length, data.data(), data.size())) {
            return fail(failure_kind::verify, "the new block does not read back as its data");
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
                made.failed = true;
                made.kind = failure_kind::verify;
                made.reason = "the new block does not read back as its data";
                return made;
            }
            made.smallest_bytes.assign(block_.get(), block_.get() + made.smallest_length);
        }
        compress_with(*ws_, data.data(), block_.get(), data.size());
        corrupt_block_in_test_build(block_.get(), made.exact_length);
        if (!block_reads_back(block_.get(), made.exact_length, data.data(), data.size())) {
            made.failed = true;
            made.kind = failure_kind::verify;
            made.reason = "the new block does not read back as its data";
            return made;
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

// Runs work(worker) on `threads` workers, the calling thread being one; rethrows the first
// exception a worker threw, after all have ended.
template <typename Work>
void on_threads(unsigned threads, const Work& work) {
    std::vector<std::exception_ptr> failures(threads);
    const auto guarded = [&](unsigned t) {
        try {
            work();
        } catch (...) {
            failures[t] = std::current_exception();
        }
    };
#ifdef VORLANE_REBUILD_THREADS
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(guarded, t);
        } catch (const std::system_error&) {
            break;  // the threads running share the work
        }
    }
    guarded(0);
    for (std::thread& t : helpers) {
        t.join();
    }
#else
    guarded(0);
#endif
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

unsigned thread_count(unsigned wanted, size_t jobs) {
    unsigned threads = 1;
#ifdef VORLANE_REBUILD_THREADS
    threads = wanted != 0 ? wanted : std::max(1u, std::thread::hardware_concurrency());
#else
    (void)wanted;
#endif
    return static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(jobs, 1)));
}

// The checks of one edit against its old block. Adds its failure, if any, and returns whether the
// edit passed them; `whole` tells whether it has a whole old block (for the overlap check). The
// data itself is checked where it is compared with the old block: data that is the old block's
// needs no block made.
bool check_edit(size_t image_size, bool cartridge, const block_edit& edit, size_t index,
                const block_extent& old, bool& whole, std::vector<rebuild_failure>& failures) {
    whole = false;
    const auto fail = [&](failure_kind kind, std::string reason) {
        failures.push_back({edit.offset, kind, std::move(reason), index});
    };
    if (edit.offset >= image_size) {
        fail(failure_kind::image, "the offset lies past the image's end (" + hex(image_size) + ")");
        return false;
    }
    if (!old.whole) {
        fail(failure_kind::manifest, "no whole block at the offset");
        return false;
    }
    whole = true;
    const size_t end = edit.offset + old.stored_length;  // one past the old block
    if (edit.size && *edit.size != old.size) {
        fail(failure_kind::manifest,
             "size " + hex(*edit.size) + " given, the block at the offset has " + hex(old.size));
    } else if (edit.stored_length && *edit.stored_length != old.stored_length) {
        fail(failure_kind::manifest, "stored length " + hex(*edit.stored_length) +
                                         " given, the block at the offset has " +
                                         hex(old.stored_length));
    } else if (edit.code && *edit.code != old.code) {
        fail(failure_kind::manifest, "control code " + hex(*edit.code) +
                                         " given, the block at the offset has " + hex(old.code));
    } else if (cartridge && edit.offset < CARTRIDGE_HEADER_END && end > CARTRIDGE_HEADER_START) {
        fail(failure_kind::header, "the block (" + hex(edit.offset) + ".." + hex(end - 1) +
                                       ") overlaps the cartridge header (0x100..0x14f)");
    } else {
        return true;
    }
    return false;
    return true;
}

// ---- Moving blocks (relocate.h) ----

// The free ranges and every declared pointer checked, and the blocks that must move placed. Adds
// the failures; nothing to do, and nothing added, where no edit has pointers and nothing is free.
std::vector<placed_block> plan_relocation(const uint8_t* image, size_t image_size,
                                          const std::vector<block_edit>& edits,
                                          const std::vector<checked_edit>& whole,
                                          const std::vector<made_block>& made,
                                          const std::vector<free_range>& free,
                                          std::vector<rebuild_failure>& failures) {
    std::vector<listed_block> listed;
    std::vector<pointed_block> pointed;
    std::vector<block_to_place> moving;
    for (size_t k = 0; k < whole.size(); ++k) {
        const block_edit& e = edits[whole[k].index];
        listed.push_back({e.offset, whole[k].old.stored_length});
        if (!e.pointers.empty()) {
            pointed.push_back({e.offset, e.pointers, whole[k].index});
        }
        const made_block& m = made[k];
        if (m.fate == block_fate::moved && !m.failed) {
            moving.push_back({e.offset, m.exact_length,
                              m.smallest_bytes.empty() ? 0 : m.smallest_length, e.pointers,
                              whole[k].index});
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
void write_moved(std::vector<uint8_t>& image, const block_edit& e, const made_block& m,
                 const std::vector<placed_block>& placed, rebuilt_block& b) {
    for (const placed_block& p : placed) {
        if (p.edit != b.edit) {
            continue;
        }
        const std::vector<uint8_t>& block = p.smallest ? m.smallest_bytes : m.bytes;
        std::memcpy(image.data() + p.new_offset, block.data(), block.size());
        for (const pointer_site& site : e.pointers) {
            b.pointer_changes.push_back({site.at, read_pointer(image.data(), image.size(), site)});
            write_pointer(image.data(), image.size(), site, p.new_offset);
        }
        b.new_offset = p.new_offset;
        b.new_stored_length = static_cast<uint32_t>(block.size());
        b.smallest = p.smallest;
    }
}

}  // namespace

rebuild_result rebuild_image(const uint8_t* image, size_t image_size,
                             const std::vector<block_edit>& edits, const rebuild_options& options) {
    rebuild_result result;
    const bool cartridge = header_valid(image, image_size);

    // The old blocks' extents, read in parallel (each decodes its block).
    std::vector<block_extent> extents(edits.size(), block_extent{0, 0, 0, 0, false});
    std::atomic<size_t> next_extent{0};
    on_threads(thread_count(options.threads, edits.size()), [&] {
        for (size_t i = next_extent++; i < edits.size(); i = next_extent++) {
            if (edits[i].offset < image_size) {
                extents[i] = read_block_extent(image, image_size, edits[i].offset);
            }
        }
    });
    // The checks. `whole` lists the edits with a whole old block, by offset; `passed` tells
    // whether each passed its own checks, so that its block is made.
    std::vector<checked_edit> whole;
    std::vector<bool> passed(edits.size(), false);
    for (size_t i = 0; i < edits.size(); ++i) {
        bool has_block = false;
        passed[i] =
            check_edit(image_size, cartridge, edits[i], i, extents[i], has_block, result.failures);
        if (has_block) {
            whole.push_back({i, extents[i]});
        }
    }
    std::stable_sort(whole.begin(), whole.end(), [&](const checked_edit& a, const checked_edit& b) {
        return edits[a.index].offset < edits[b.index].offset;
    });
    // Each old block against the one before it that reaches furthest: an overlap with any earlier
    // block shows there. Both of two overlapping edits fail.
    std::vector<bool> overlapping(whole.size(), false);
    size_t reach = 0;  // the index in `whole` of the block that ends last so far
    for (size_t k = 1; k < whole.size(); ++k) {
        const size_t prev_end = edits[whole[reach].index].offset + whole[reach].old.stored_length;
        const size_t offset = edits[whole[k].index].offset;
        if (offset < prev_end) {
            overlapping[reach] = true;
            overlapping[k] = true;
        }
        if (offset + whole[k].old.stored_length > prev_end) {
            reach = k;
        }
    }
    for (size_t k = 0; k < whole.size(); ++k) {
        if (!overlapping[k]) {
            continue;
        }
        // Name a neighbour it overlaps: the nearest block before or after it that does.
        const size_t offset = edits[whole[k].index].offset;
        const size_t end = offset + whole[k].old.stored_length;
        size_t other = k;
        for (size_t j = k; j-- > 0;) {
            if (edits[whole[j].index].offset + whole[j].old.stored_length > offset) {
                other = j;
                break;
            }
        }
        if (other == k && k + 1 < whole.size() && edits[whole[k + 1].index].offset < end) {
            other = k + 1;
        }
        result.failures.push_back({offset, failure_kind::manifest,
                                   "the block (" + hex(offset) + ".." + hex(end - 1) +
                                       ") overlaps the block at " +
                                       hex(edits[whole[other].index].offset),
                                   whole[k].index});
    }

    // The blocks, of every edit that passed its own checks, also when others failed: the user
    // gets every failure of a build at once.
    std::vector<size_t> jobs;  // indices into `whole`
    for (size_t k = 0; k < whole.size(); ++k) {
        if (passed[whole[k].index]) {
            jobs.push_back(k);
        }
    }
    std::vector<made_block> made(whole.size());
    std::atomic<size_t> next{0};
    if (!jobs.empty()) {
        on_threads(thread_count(options.threads, jobs.size()), [&] {
            block_maker maker;
            for (size_t j = next++; j < jobs.size(); j = next++) {
                const checked_edit& c = whole[jobs[j]];
                const block_edit& e = edits[c.index];
                made[jobs[j]] = maker.make(image, image_size, e.offset, c.old, e.data,
                                           options.exact_only, !e.pointers.empty());
            }
        });
    }
    for (size_t k = 0; k < whole.size(); ++k) {
        if (made[k].failed) {
            result.failures.push_back(
                {edits[whole[k].index].offset, made[k].kind, made[k].reason, whole[k].index});
        }
    }

    const std::vector<placed_block> placed =
        plan_relocation(image, image_size, edits, whole, made, options.free, result.failures);

    if (!result.failures.empty()) {
        std::stable_sort(result.failures.begin(), result.failures.end(),
                         [](const rebuild_failure& a, const rebuild_failure& b) {
                             return a.offset != b.offset ? a.offset < b.offset : a.edit < b.edit;
                         });
        result.checksum = !cartridge                                 ? checksum_state::no_header
                          : global_checksum_valid(image, image_size) ? checksum_state::updated
                                                                     : checksum_state::kept_wrong;
        return result;
    }

    result.image.assign(image, image + image_size);
    for (size_t k = 0; k < whole.size(); ++k) {
        const block_edit& e = edits[whole[k].index];
        const made_block& m = made[k];
        rebuilt_block b{};
        b.offset = e.offset;
        b.old_stored_length = whole[k].old.stored_length;
        b.size = static_cast<uint32_t>(e.data.size());
        b.fate = m.fate;
        b.smallest = m.fate == block_fate::smallest;
        b.new_offset = e.offset;
        b.edit = whole[k].index;
        if (m.fate == block_fate::unchanged) {
            b.new_stored_length = b.old_stored_length;
        } else if (m.fate == block_fate::moved) {
            write_moved(result.image, e, m, placed, b);
        } else {
            b.new_stored_length = static_cast<uint32_t>(m.bytes.size());
            std::memcpy(result.image.data() + e.offset, m.bytes.data(), m.bytes.size());
        }
        result.blocks.push_back(std::move(b));
    }
    if (!cartridge) {
        result.checksum = checksum_state::no_header;
    } else if (global_checksum_valid(image, image_size)) {
        set_global_checksum(result.image.data(), result.image.size());
        result.checksum = checksum_state::updated;
    } else {
        result.checksum = checksum_state::kept_wrong;
    }
    return result;
}

}  // namespace vorlane

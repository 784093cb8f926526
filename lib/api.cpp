// The C API over the codec. It checks every caller's pointer and size, moves bytes between the
// caller's buffers and the DATA_SIZE buffers that the codec works in (on the heap), turns the
// codec's refusals into status codes, and keeps every exception on this side of the boundary.
#include "vorlane_gbc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "api_guard.h"
#include "block_fault.h"
#include "cartridge.h"
#include "compress.h"
#include "decompress.h"
#include "patch.h"
#include "pointer_tables.h"
#include "rebuild.h"
#include "relocate.h"
#include "scan.h"
#include "tiles.h"

using namespace vorlane;

static_assert(VORLANE_GBC_MAX_INPUT_SIZE == MAX_INPUT_SIZE, "the header's sizes are the codec's");
static_assert(VORLANE_GBC_HEADER_SIZE == HEADER_SIZE, "the header's sizes are the codec's");
static_assert(VORLANE_GBC_MAX_DECOMPRESSED_SIZE == DATA_SIZE, "the header's sizes are the codec's");
static_assert(VORLANE_GBC_MAX_IMAGE_SIZE == MAX_IMAGE_SIZE, "the header's sizes are the codec's");

struct vorlane_gbc_compressor {
    compress_workspace_ptr workspace;
    // The block is made here, checked, and only then copied out, so that a caller's buffer is
    // written only on success and may be smaller than the bound.
    std::unique_ptr<uint8_t[]> block;
};

namespace {

// A valid address for the codec where the caller passed null with a size of 0.
const uint8_t NO_BYTES[1] = {0};

const uint8_t* bytes_of(const void* p) {
    return p ? static_cast<const uint8_t*>(p) : NO_BYTES;
}

// The two DATA_SIZE buffers that decompression mode reads a block into and decodes it into.
struct codec_buffers {
    std::unique_ptr<uint8_t[]> memory{new uint8_t[2 * DATA_SIZE]};
    uint8_t* read() const { return memory.get(); }
    uint8_t* write() const { return memory.get() + DATA_SIZE; }
};

bool has_header(size_t image_size, size_t offset) {
    return offset <= image_size && image_size - offset >= 2;
}

// Offsets that no image the tool takes holds: the command line cannot name them either.
bool beyond_images(size_t offset) {
    return uint64_t{offset} >= MAX_IMAGE_SIZE;
}

// Makes, checks and hands over one block. `c` may be null: the call then allocates.
vorlane_gbc_status make_block(vorlane_gbc_compressor* c, const void* input, size_t input_size,
                              void* block, size_t block_capacity, unsigned flags,
                              size_t* block_length) {
    if (!block_length) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *block_length = 0;
    if ((!input && input_size > 0) || (!block && block_capacity > 0) ||
        (flags & ~VORLANE_GBC_SMALLEST) != 0) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    if (input_size > MAX_INPUT_SIZE) {
        return VORLANE_GBC_INPUT_SIZE_ERROR;
    }
    const uint8_t* in = bytes_of(input);
    if (search_code(in, input_size) == NO_CONTROL_CODE) {
        return VORLANE_GBC_CONTROL_CODE_ERROR;
    }
    std::unique_ptr<uint8_t[]> own_block;
    uint8_t* out = c ? c->block.get() : nullptr;
    if (!out) {
        own_block.reset(new uint8_t[DATA_SIZE]);
        out = own_block.get();
    }
    uint32_t length;
    if (flags & VORLANE_GBC_SMALLEST) {
        length = compress_smallest(in, out, input_size);
    } else if (c) {
        length = compress_with(*c->workspace, in, out, input_size);
    } else {
        length = compress(in, out, input_size);
    }
    if (length == 0) {
        return VORLANE_GBC_INTERNAL_ERROR;  // the refusals above are the only ones
    }
    corrupt_block_in_test_build(out, length);
    if (!block_reads_back(out, length, in, input_size)) {
        return VORLANE_GBC_VERIFY_ERROR;
    }
    *block_length = length;
    if (length > block_capacity) {
        return VORLANE_GBC_OUTPUT_CAPACITY_ERROR;
    }
    std::memcpy(block, out, length);
    return VORLANE_GBC_OK;
}

vorlane_gbc_status info_at(const uint8_t* image, size_t image_size, size_t offset,
                           vorlane_gbc_block_info& info) {
    info = vorlane_gbc_block_info{};
    if (!has_header(image_size, offset) || beyond_images(offset)) {
        return VORLANE_GBC_OFFSET_ERROR;
    }
    const codec_buffers b;
    const block_extent e = decode_block_at(image, image_size, offset, b.read(), b.write());
    info.size = e.size;
    info.stored_length = e.stored_length;
    info.produced = e.produced;
    info.code = e.code;
    info.whole = e.whole ? 1 : 0;
    // The exact compressor never overshoots a block's size and never makes more than
    // MAX_INPUT_SIZE bytes into one: only such blocks need recompressing.
    if (e.whole && e.produced == e.size && e.size <= MAX_INPUT_SIZE) {
        // The read buffer has served; the block is made into it.
        const uint32_t length = compress(b.write(), b.read(), e.size);
        info.exact =
            length == e.stored_length && std::memcmp(b.read(), image + offset, length) == 0 ? 1 : 0;
    }
    return VORLANE_GBC_OK;
}

vorlane_gbc_status status_of(failure_kind kind) {
    switch (kind) {
        case failure_kind::fit:
            return VORLANE_GBC_FIT_ERROR;
        case failure_kind::manifest:
            return VORLANE_GBC_EDIT_ERROR;
        case failure_kind::image:
            return VORLANE_GBC_OFFSET_ERROR;
        case failure_kind::header:
            return VORLANE_GBC_HEADER_ERROR;
        case failure_kind::verify:
            return VORLANE_GBC_VERIFY_ERROR;
        case failure_kind::pointer:
            return VORLANE_GBC_POINTER_ERROR;
        case failure_kind::free_space:
            return VORLANE_GBC_FREE_SPACE_ERROR;
    }
    return VORLANE_GBC_INTERNAL_ERROR;
}

unsigned fate_of(block_fate fate) {
    switch (fate) {
        case block_fate::unchanged:
            return VORLANE_GBC_FATE_UNCHANGED;
        case block_fate::exact:
            return VORLANE_GBC_FATE_EXACT;
        case block_fate::moved:
            return VORLANE_GBC_FATE_MOVED;
        case block_fate::smallest:
            break;
    }
    return VORLANE_GBC_FATE_SMALLEST;
}

unsigned checksum_of(checksum_state state) {
    switch (state) {
        case checksum_state::no_header:
            break;
        case checksum_state::kept_wrong:
            return VORLANE_GBC_CHECKSUM_KEPT_WRONG;
        case checksum_state::updated:
            return VORLANE_GBC_CHECKSUM_UPDATED;
    }
    return VORLANE_GBC_CHECKSUM_NO_HEADER;
}

pointer_site::form form_of(unsigned form) {
    return form == VORLANE_GBC_POINTER_LE16_BANK   ? pointer_site::form::le16_bank
           : form == VORLANE_GBC_POINTER_BANK_LE16 ? pointer_site::form::bank_le16
                                                   : pointer_site::form::le16;
}

// The C API's edits as the rebuild's; `pointers` (one per edit) may be null.
std::vector<block_edit> edits_of(const vorlane_gbc_edit* edits, size_t edit_count,
                                 const vorlane_gbc_edit_pointers* pointers) {
    std::vector<block_edit> list(edit_count);
    for (size_t i = 0; i < edit_count; ++i) {
        const uint8_t* data = bytes_of(edits[i].data);
        list[i].offset = edits[i].offset;
        list[i].data.assign(data, data + edits[i].size);
        for (size_t k = 0; pointers && k < pointers[i].count; ++k) {
            list[i].pointers.push_back(
                {pointers[i].pointers[k].at, form_of(pointers[i].pointers[k].form)});
        }
    }
    return list;
}

pointer_table table_of(const vorlane_gbc_pointer_table& t) {
    const pointer_site::form kind = form_of(t.form);
    return {t.at, t.count, kind, t.stride != 0 ? t.stride : site_length(kind),
            t.bank != 0 ? std::optional<size_t>(t.bank) : std::nullopt};
}

// Each edit's result, and the summaries, from what the rebuild gave.
void report(const rebuild_result& rebuilt, size_t edit_count, vorlane_gbc_edit_result* results,
            vorlane_gbc_rebuild_summary* summary, vorlane_gbc_table_summary* table_summary) {
    std::vector<vorlane_gbc_edit_result> out(edit_count, vorlane_gbc_edit_result{});
    size_t failed = 0;
    size_t failed_ranges = 0;
    const rebuild_failure* first_range = nullptr;
    // Failures come by offset: an edit's first is its status.
    size_t failed_tables = 0;
    const rebuild_failure* first_table = nullptr;
    for (const rebuild_failure& failure : rebuilt.failures) {
        if (failure.edit == NO_EDIT && failure.kind == failure_kind::pointer) {  // a table's
            first_table = first_table ? first_table : &failure;
            ++failed_tables;
            continue;
        }
        if (failure.edit == NO_EDIT) {  // a free range's
            first_range = first_range ? first_range : &failure;
            ++failed_ranges;
            continue;
        }
        vorlane_gbc_edit_result& result = out[failure.edit];
        if (result.status == VORLANE_GBC_OK) {
            result.status = status_of(failure.kind);
            std::snprintf(result.reason, sizeof result.reason, "%s", failure.reason.c_str());
            ++failed;
        }
    }
    size_t changed = 0;
    size_t moved = 0;
    for (const rebuilt_block& block : rebuilt.blocks) {
        vorlane_gbc_edit_result& result = out[block.edit];
        result.old_stored_length = block.old_stored_length;
        result.new_stored_length = block.new_stored_length;
        result.fate = fate_of(block.fate);
        result.new_offset = block.new_offset;
        result.pointers_rewritten = block.pointer_changes.size();
        changed += block.fate != block_fate::unchanged ? 1 : 0;
        moved += block.fate == block_fate::moved ? 1 : 0;
    }
    if (results && edit_count > 0) {
        std::copy(out.begin(), out.end(), results);
    }
    if (summary) {
        summary->failed_edits = failed;
        summary->changed = changed;
        summary->checksum = checksum_of(rebuilt.checksum);
        summary->moved = moved;
        summary->failed_free_ranges = failed_ranges;
        if (first_range) {
            std::snprintf(summary->free_reason, sizeof summary->free_reason, "%s",
                          first_range->reason.c_str());
        }
    }
    if (table_summary) {
        table_summary->failed = failed_tables;
        if (first_table) {
            table_summary->offset = first_table->offset;
            std::snprintf(table_summary->reason, sizeof table_summary->reason, "%s",
                          first_table->reason.c_str());
        }
    }
}

// `pointers` (one per edit), `free` and `tables` may be null: nothing moves.
vorlane_gbc_status rebuild(const uint8_t* image, size_t image_size, const vorlane_gbc_edit* edits,
                           size_t edit_count, const vorlane_gbc_edit_pointers* pointers,
                           const vorlane_gbc_free_range* free, size_t free_count,
                           const vorlane_gbc_pointer_table* tables, size_t table_count,
                           unsigned flags, unsigned threads, void* output,
                           vorlane_gbc_edit_result* results, vorlane_gbc_rebuild_summary* summary,
                           vorlane_gbc_table_summary* table_summary) {
    rebuild_options options;
    for (size_t i = 0; free && i < free_count; ++i) {
        options.free.push_back({free[i].start, free[i].end});
    }
    for (size_t i = 0; tables && i < table_count; ++i) {
        options.tables.push_back(table_of(tables[i]));
    }
    options.exact_only = (flags & VORLANE_GBC_EXACT_ONLY) != 0;
    options.threads = threads;
    const rebuild_result rebuilt =
        rebuild_image(image, image_size, edits_of(edits, edit_count, pointers), options);
    report(rebuilt, edit_count, results, summary, table_summary);
    if (!rebuilt.failures.empty()) {
        return status_of(rebuilt.failures.front().kind);
    }
    if (image_size > 0) {
        std::memcpy(output, rebuilt.image.data(), image_size);
    }
    return VORLANE_GBC_OK;
}

// Hands over a patch made in the library's memory, or its length when the caller's is too small.
vorlane_gbc_status hand_over(const std::vector<uint8_t>& made, void* patch, size_t patch_capacity,
                             size_t* patch_size) {
    *patch_size = made.size();
    if (made.size() > patch_capacity) {
        return VORLANE_GBC_OUTPUT_CAPACITY_ERROR;
    }
    std::memcpy(patch, made.data(), made.size());
    return VORLANE_GBC_OK;
}

bool patch_parameters_valid(const void* source, size_t source_size, const void* target,
                            size_t target_size, const void* patch, size_t patch_capacity) {
    return (source || source_size == 0) && (target || target_size == 0) &&
           (patch || patch_capacity == 0);
}

}  // namespace

extern "C" {

const char* vorlane_gbc_status_name(vorlane_gbc_status status) noexcept {
    switch (status) {
        case VORLANE_GBC_OK:
            return "OK";
        case VORLANE_GBC_PARAMETERS_ERROR:
            return "Parameters error";
        case VORLANE_GBC_OFFSET_ERROR:
            return "Offset error";
        case VORLANE_GBC_INPUT_SIZE_ERROR:
            return "Input size error";
        case VORLANE_GBC_CONTROL_CODE_ERROR:
            return "Control code error";
        case VORLANE_GBC_VERIFY_ERROR:
            return "Verify error";
        case VORLANE_GBC_FIT_ERROR:
            return "Fit error";
        case VORLANE_GBC_OUTPUT_CAPACITY_ERROR:
            return "Output capacity error";
        case VORLANE_GBC_OUT_OF_MEMORY:
            return "Out of memory";
        case VORLANE_GBC_INTERNAL_ERROR:
            return "Internal error";
        case VORLANE_GBC_EDIT_ERROR:
            return "Edit error";
        case VORLANE_GBC_HEADER_ERROR:
            return "Header error";
        case VORLANE_GBC_POINTER_ERROR:
            return "Pointer error";
        case VORLANE_GBC_FREE_SPACE_ERROR:
            return "Free space error";
        case VORLANE_GBC_TABLE_ERROR:
            return "Table error";
        case VORLANE_GBC_TEXT_ERROR:
            return "Text error";
        case VORLANE_GBC_CANCELLED:
            return "Cancelled";
    }
    return "Unknown status";
}

const char* vorlane_gbc_version_string(void) noexcept {
    return VORLANE_GBC_VERSION_STRING;
}

unsigned vorlane_gbc_version_number(void) noexcept {
    return VORLANE_GBC_VERSION_MAJOR * 10000u + VORLANE_GBC_VERSION_MINOR * 100u +
           VORLANE_GBC_VERSION_PATCH;
}

size_t vorlane_gbc_compress_bound(size_t input_size) noexcept {
    const size_t most = std::numeric_limits<size_t>::max();
    return input_size > most - HEADER_SIZE ? most : input_size + HEADER_SIZE;
}

vorlane_gbc_status vorlane_gbc_compress(const void* input, size_t input_size, void* block,
                                        size_t block_capacity, unsigned flags,
                                        size_t* block_length) noexcept {
    return guarded([&] {
        return make_block(nullptr, input, input_size, block, block_capacity, flags, block_length);
    });
}

vorlane_gbc_compressor* vorlane_gbc_compressor_create(void) noexcept {
    auto* c = new (std::nothrow) vorlane_gbc_compressor;
    if (!c) {
        return nullptr;
    }
    c->workspace.reset(compress_workspace_create());
    c->block.reset(new (std::nothrow) uint8_t[DATA_SIZE]);
    if (!c->workspace || !c->block) {
        delete c;
        return nullptr;
    }
    return c;
}

void vorlane_gbc_compressor_destroy(vorlane_gbc_compressor* compressor) noexcept {
    delete compressor;
}

vorlane_gbc_status vorlane_gbc_compress_with(vorlane_gbc_compressor* compressor, const void* input,
                                             size_t input_size, void* block, size_t block_capacity,
                                             unsigned flags, size_t* block_length) noexcept {
    if (!compressor) {
        if (block_length) {
            *block_length = 0;
        }
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    return guarded([&] {
        return make_block(compressor, input, input_size, block, block_capacity, flags,
                          block_length);
    });
}

vorlane_gbc_status vorlane_gbc_block_info_at(const void* image, size_t image_size, size_t offset,
                                             vorlane_gbc_block_info* info) noexcept {
    if (!info) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *info = vorlane_gbc_block_info{};
    if (!image && image_size > 0) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    return guarded([&] { return info_at(bytes_of(image), image_size, offset, *info); });
}

vorlane_gbc_status vorlane_gbc_decompress(const void* image, size_t image_size, size_t offset,
                                          void* output, size_t output_capacity,
                                          size_t* output_size) noexcept {
    if (!output_size) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *output_size = 0;
    if ((!image && image_size > 0) || (!output && output_capacity > 0)) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    if (!has_header(image_size, offset) || beyond_images(offset)) {
        return VORLANE_GBC_OFFSET_ERROR;
    }
    return guarded([&] {
        const codec_buffers b;
        const uint32_t produced =
            decode_block_at(bytes_of(image), image_size, offset, b.read(), b.write()).produced;
        *output_size = produced;
        if (produced > output_capacity) {
            return VORLANE_GBC_OUTPUT_CAPACITY_ERROR;
        }
        if (produced > 0) {
            std::memcpy(output, b.write(), produced);
        }
        return VORLANE_GBC_OK;
    });
}

vorlane_gbc_status vorlane_gbc_replace(void* image, size_t image_size, size_t offset,
                                       const void* input, size_t input_size, unsigned flags,
                                       size_t* block_length, size_t* replaced_length) noexcept {
    if (replaced_length) {
        *replaced_length = 0;
    }
    if (!block_length) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *block_length = 0;
    if (!image && image_size > 0) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    return guarded([&] {
        auto* rom = image ? static_cast<uint8_t*>(image) : nullptr;
        const std::unique_ptr<uint8_t[]> block(new uint8_t[DATA_SIZE]);
        const vorlane_gbc_status made =
            make_block(nullptr, input, input_size, block.get(), DATA_SIZE, flags, block_length);
        if (made != VORLANE_GBC_OK) {
            return made;
        }
        if (beyond_images(offset)) {
            return VORLANE_GBC_OFFSET_ERROR;
        }
        // No header at the offset is no whole block either: the image has nothing to replace.
        vorlane_gbc_block_info old{};
        if (!has_header(image_size, offset) ||
            info_at(rom, image_size, offset, old) != VORLANE_GBC_OK || !old.whole) {
            return VORLANE_GBC_FIT_ERROR;
        }
        if (replaced_length) {
            *replaced_length = old.stored_length;
        }
        if (*block_length > old.stored_length) {
            return VORLANE_GBC_FIT_ERROR;
        }
        std::memcpy(rom + offset, block.get(), *block_length);
        return VORLANE_GBC_OK;
    });
}

void vorlane_gbc_scan_options_init(vorlane_gbc_scan_options* options) noexcept {
    if (!options) {
        return;
    }
    const scan_options defaults;
    options->min_size = defaults.min_size;
    options->max_ratio = defaults.max_ratio;
    options->all = defaults.all ? 1 : 0;
    options->threads = defaults.threads;
}

vorlane_gbc_status vorlane_gbc_scan_with_progress(const void* image, size_t image_size,
                                                  const vorlane_gbc_scan_options* options,
                                                  vorlane_gbc_scan_progress_fn progress,
                                                  void* context,
                                                  vorlane_gbc_scan_result* result) noexcept {
    if (!result) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *result = vorlane_gbc_scan_result{};
    if (!image && image_size > 0) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    // A found block's offset has 32 bits, as the tool's offsets do.
    if (uint64_t{image_size} > MAX_IMAGE_SIZE) {
        return VORLANE_GBC_INPUT_SIZE_ERROR;
    }
    const vorlane_gbc_status status = guarded([&] {
        scan_options o;
        if (options) {
            o.min_size = options->min_size;
            o.max_ratio = options->max_ratio;
            o.all = options->all != 0;
            o.threads = options->threads;
        }
        std::vector<found_block> listed;
        const block_sink sink = [&](const found_block* blocks, size_t count) {
            listed.insert(listed.end(), blocks, blocks + count);
        };
        scan_progress told;
        if (progress) {
            told = [&](uint64_t done) { return progress(context, done, image_size) != 0; };
        }
        const scan_result r = scan_image(bytes_of(image), image_size, o, sink, told);
        if (r.stopped || (progress && progress(context, image_size, image_size) == 0)) {
            return VORLANE_GBC_CANCELLED;
        }
        result->offsets_examined = r.offsets_examined;
        result->exact_blocks = r.exact_blocks;
        if (!listed.empty()) {
            result->blocks = new vorlane_gbc_found_block[listed.size()];
            result->count = listed.size();
            for (size_t i = 0; i < listed.size(); ++i) {
                const found_block& f = listed[i];
                // Larger images are refused above, so every offset fits in 32 bits.
                result->blocks[i] = {static_cast<uint32_t>(f.offset), f.stored_length, f.size,
                                     f.code};
            }
        }
        return VORLANE_GBC_OK;
    });
    if (status != VORLANE_GBC_OK) {
        vorlane_gbc_scan_result_free(result);
    }
    return status;
}

vorlane_gbc_status vorlane_gbc_scan(const void* image, size_t image_size,
                                    const vorlane_gbc_scan_options* options,
                                    vorlane_gbc_scan_result* result) noexcept {
    return vorlane_gbc_scan_with_progress(image, image_size, options, nullptr, nullptr, result);
}

void vorlane_gbc_scan_result_free(vorlane_gbc_scan_result* result) noexcept {
    if (!result) {
        return;
    }
    delete[] result->blocks;
    *result = vorlane_gbc_scan_result{};
}

vorlane_gbc_status vorlane_gbc_tiles_to_pixels(const void* tiles, size_t tiles_size,
                                               const vorlane_gbc_tile_layout* layout, void* pixels,
                                               size_t pixels_capacity, uint32_t* width,
                                               uint32_t* height) noexcept {
    if (!layout || !width || !height || (!tiles && tiles_size > 0) ||
        (!pixels && pixels_capacity > 0) || (layout->bpp != 1 && layout->bpp != 2) ||
        layout->width == 0 || layout->width > MAX_TILE_WIDTH) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    tile_layout l;
    l.bpp = layout->bpp;
    l.width = layout->width;
    l.tall = layout->tall != 0;
    if (tiles_size % tile_bytes(l.bpp) != 0) {
        return VORLANE_GBC_INPUT_SIZE_ERROR;
    }
    const size_t count = tiles_size / tile_bytes(l.bpp);
    picture_size size{};
    if (!picture_for(count, l, size)) {
        return VORLANE_GBC_INPUT_SIZE_ERROR;
    }
    *width = size.width;
    *height = size.height;
    if (uint64_t{size.width} * size.height > pixels_capacity) {
        return VORLANE_GBC_OUTPUT_CAPACITY_ERROR;
    }
    tiles_to_pixels(bytes_of(tiles), count, l, size, static_cast<uint8_t*>(pixels));
    return VORLANE_GBC_OK;
}

vorlane_gbc_status vorlane_gbc_rebuild(const void* image, size_t image_size,
                                       const vorlane_gbc_edit* edits, size_t edit_count,
                                       unsigned flags, unsigned threads, void* output,
                                       size_t output_capacity, vorlane_gbc_edit_result* results,
                                       vorlane_gbc_rebuild_summary* summary) noexcept {
    if (summary) {
        *summary = vorlane_gbc_rebuild_summary{};
    }
    if ((!image && image_size > 0) || (!edits && edit_count > 0) ||
        (!output && output_capacity > 0) || (flags & ~VORLANE_GBC_EXACT_ONLY) != 0) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    for (size_t i = 0; i < edit_count; ++i) {
        if (!edits[i].data && edits[i].size > 0) {
            return VORLANE_GBC_PARAMETERS_ERROR;
        }
    }
    if (output_capacity < image_size) {
        return VORLANE_GBC_OUTPUT_CAPACITY_ERROR;
    }
    return guarded([&] {
        return rebuild(bytes_of(image), image_size, edits, edit_count, nullptr, nullptr, 0, nullptr,
                       0, flags, threads, output, results, summary, nullptr);
    });
}

vorlane_gbc_status vorlane_gbc_rebuild_moving(
    const void* image, size_t image_size, const vorlane_gbc_edit* edits, size_t edit_count,
    const vorlane_gbc_edit_pointers* pointers, const vorlane_gbc_free_range* free,
    size_t free_count, unsigned flags, unsigned threads, void* output, size_t output_capacity,
    vorlane_gbc_edit_result* results, vorlane_gbc_rebuild_summary* summary) noexcept {
    return vorlane_gbc_rebuild_tables(image, image_size, edits, edit_count, pointers, free,
                                      free_count, nullptr, 0, flags, threads, output,
                                      output_capacity, results, summary, nullptr);
}

vorlane_gbc_status vorlane_gbc_rebuild_tables(
    const void* image, size_t image_size, const vorlane_gbc_edit* edits, size_t edit_count,
    const vorlane_gbc_edit_pointers* pointers, const vorlane_gbc_free_range* free,
    size_t free_count, const vorlane_gbc_pointer_table* tables, size_t table_count, unsigned flags,
    unsigned threads, void* output, size_t output_capacity, vorlane_gbc_edit_result* results,
    vorlane_gbc_rebuild_summary* summary, vorlane_gbc_table_summary* table_summary) noexcept {
    if (summary) {
        *summary = vorlane_gbc_rebuild_summary{};
    }
    if (table_summary) {
        *table_summary = vorlane_gbc_table_summary{};
    }
    if ((!image && image_size > 0) || (!edits && edit_count > 0) ||
        (!output && output_capacity > 0) || (!free && free_count > 0) ||
        (!tables && table_count > 0) || (flags & ~VORLANE_GBC_EXACT_ONLY) != 0) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    for (size_t i = 0; i < table_count; ++i) {
        if (tables[i].form > VORLANE_GBC_POINTER_BANK_LE16) {
            return VORLANE_GBC_PARAMETERS_ERROR;
        }
    }
    for (size_t i = 0; i < edit_count; ++i) {
        if (!edits[i].data && edits[i].size > 0) {
            return VORLANE_GBC_PARAMETERS_ERROR;
        }
        if (!pointers) {
            continue;
        }
        if (!pointers[i].pointers && pointers[i].count > 0) {
            return VORLANE_GBC_PARAMETERS_ERROR;
        }
        for (size_t k = 0; k < pointers[i].count; ++k) {
            if (pointers[i].pointers[k].form > VORLANE_GBC_POINTER_BANK_LE16) {
                return VORLANE_GBC_PARAMETERS_ERROR;
            }
        }
    }
    if (output_capacity < image_size) {
        return VORLANE_GBC_OUTPUT_CAPACITY_ERROR;
    }
    return guarded([&] {
        return rebuild(bytes_of(image), image_size, edits, edit_count, pointers, free, free_count,
                       tables, table_count, flags, threads, output, results, summary,
                       table_summary);
    });
}

namespace {

unsigned form_number(pointer_site::form kind) {
    return kind == pointer_site::form::le16_bank   ? VORLANE_GBC_POINTER_LE16_BANK
           : kind == pointer_site::form::bank_le16 ? VORLANE_GBC_POINTER_BANK_LE16
                                                   : VORLANE_GBC_POINTER_LE16;
}

}  // namespace

vorlane_gbc_status vorlane_gbc_find_tables(const void* image, size_t image_size, size_t min_count,
                                           uint32_t min_size, unsigned threads,
                                           vorlane_gbc_table_list* result) noexcept {
    if (!result) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *result = vorlane_gbc_table_list{};
    if ((!image && image_size > 0) || min_count < 2) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    if (uint64_t{image_size} > MAX_IMAGE_SIZE) {
        return VORLANE_GBC_INPUT_SIZE_ERROR;
    }
    const vorlane_gbc_status status = guarded([&] {
        table_search_options o;
        o.min_count = min_count;
        o.min_size = min_size;
        o.threads = threads;
        const std::vector<found_table> found = find_tables(bytes_of(image), image_size, o);
        if (!found.empty()) {
            result->tables = new vorlane_gbc_found_table[found.size()];
            result->count = found.size();
            for (size_t i = 0; i < found.size(); ++i) {
                const pointer_table& t = found[i].table;
                result->tables[i] = {
                    {t.at, t.count, form_number(t.kind), t.stride, t.bank.value_or(0)},
                    found[i].blocks,
                    found[i].distinct};
            }
        }
        return VORLANE_GBC_OK;
    });
    if (status != VORLANE_GBC_OK) {
        vorlane_gbc_table_list_free(result);
    }
    return status;
}

void vorlane_gbc_table_list_free(vorlane_gbc_table_list* result) noexcept {
    if (!result) {
        return;
    }
    delete[] result->tables;
    *result = vorlane_gbc_table_list{};
}

vorlane_gbc_status vorlane_gbc_make_bps(const void* source, size_t source_size, const void* target,
                                        size_t target_size, void* patch, size_t patch_capacity,
                                        size_t* patch_size) noexcept {
    if (!patch_size) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *patch_size = 0;
    if (!patch_parameters_valid(source, source_size, target, target_size, patch, patch_capacity)) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    return guarded([&] {
        const std::vector<uint8_t> made =
            make_bps(bytes_of(source), source_size, bytes_of(target), target_size);
        return hand_over(made, patch, patch_capacity, patch_size);
    });
}

vorlane_gbc_status vorlane_gbc_make_ips(const void* source, size_t source_size, const void* target,
                                        size_t target_size, void* patch, size_t patch_capacity,
                                        size_t* patch_size) noexcept {
    if (!patch_size) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    *patch_size = 0;
    if (!patch_parameters_valid(source, source_size, target, target_size, patch, patch_capacity)) {
        return VORLANE_GBC_PARAMETERS_ERROR;
    }
    return guarded([&] {
        std::vector<uint8_t> made;
        if (!make_ips(bytes_of(source), source_size, bytes_of(target), target_size, made)) {
            return VORLANE_GBC_INPUT_SIZE_ERROR;
        }
        return hand_over(made, patch, patch_capacity, patch_size);
    });
}

int vorlane_gbc_header_valid(const void* image, size_t image_size) noexcept {
    return image && header_valid(static_cast<const uint8_t*>(image), image_size) ? 1 : 0;
}

uint16_t vorlane_gbc_global_checksum(const void* image, size_t image_size) noexcept {
    return image ? global_checksum(static_cast<const uint8_t*>(image), image_size) : 0;
}

int vorlane_gbc_global_checksum_valid(const void* image, size_t image_size) noexcept {
    return image && global_checksum_valid(static_cast<const uint8_t*>(image), image_size) ? 1 : 0;
}

void vorlane_gbc_set_global_checksum(void* image, size_t image_size) noexcept {
    if (image) {
        set_global_checksum(static_cast<uint8_t*>(image), image_size);
    }
}

uint32_t vorlane_gbc_crc32(const void* data, size_t size) noexcept {
    return data ? crc32_of(static_cast<const uint8_t*>(data), size) : 0;
}

}  // extern "C"

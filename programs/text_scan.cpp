#include "text_scan.h"

#include <algorithm>

#include "decompress.h"
#include "format.h"

namespace vorlane::cli {

namespace {

bool overlap(const found_block& a, const found_block& b) {
    return a.offset < b.offset + b.stored_length && b.offset < a.offset + a.stored_length;
}

}  // namespace

text_scan_result scan_for_text(const uint8_t* image, size_t image_size, const scan_options& options,
                               const text_table& table) {
    // One scan for every exact block down to the text limit; the listing rule then picks what the
    // scan without a table lists.
    scan_options every = options;
    every.all = true;
    every.min_size = std::min(options.min_size, TEXT_MIN_SIZE);
    const scan_result all = scan_image(image, image_size, every);
    std::vector<found_block> exact;
    std::vector<found_block> left_out;
    for (const found_block& b : all.blocks) {
        (b.size >= options.min_size ? exact : left_out).push_back(b);
    }
    const std::vector<found_block> listed = list_blocks(exact, options);

    std::vector<uint8_t> stream(DATA_SIZE), data(DATA_SIZE);
    const auto reads_text = [&](const found_block& b) {
        const block_extent extent =
            decode_block_at(image, image_size, b.offset, stream.data(), data.data());
        const uint32_t size = std::min(extent.produced, b.size);
        return may_read_as_text(table, data.data(), size) &&
               reads_as_text(dump_text(table, data.data(), size), size);
    };

    text_scan_result result;
    result.offsets_examined = all.offsets_examined;
    result.exact_blocks = exact.size();
    for (const found_block& b : listed) {
        result.blocks.push_back({b, reads_text(b), false});
    }
    // Left out: below --min-size, or (in `exact`) over --max-ratio or overlapping a kept block.
    for (const found_block& b : exact) {
        if (!options.all && !std::binary_search(listed.begin(), listed.end(), b,
                                                [](const found_block& x, const found_block& y) {
                                                    return x.offset < y.offset;
                                                })) {
            left_out.push_back(b);
        }
    }
    std::vector<found_block> candidates;
    for (const found_block& b : left_out) {
        const bool over_listed = std::any_of(listed.begin(), listed.end(),
                                             [&](const found_block& l) { return overlap(b, l); });
        if (!over_listed && reads_text(b)) {
            candidates.push_back(b);
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const found_block& a, const found_block& b) {
                         return a.size != b.size ? a.size > b.size : a.offset < b.offset;
                     });
    std::vector<found_block> kept;
    for (const found_block& b : candidates) {
        if (options.all || std::none_of(kept.begin(), kept.end(),
                                        [&](const found_block& k) { return overlap(b, k); })) {
            kept.push_back(b);
        }
    }
    for (const found_block& b : kept) {
        result.blocks.push_back({b, true, true});
    }
    std::sort(result.blocks.begin(), result.blocks.end(),
              [](const text_listed_block& a, const text_listed_block& b) {
                  return a.block.offset < b.block.offset;
              });
    return result;
}

}  // namespace vorlane::cli

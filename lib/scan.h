// Finding blocks in an image: every offset at which a block lies wholly inside the image and is
// byte for byte what compress writes for the bytes it decodes to (an exact block).
#ifndef VORLANE_SCAN_H
#define VORLANE_SCAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorlane {

struct scan_options {
    uint32_t min_size = 32;  // fewest uncompressed bytes a listed block has
    double max_ratio = 0.9;  // most stored length / size a listed block has (not with `all`)
    bool all = false;        // every exact block of min_size or more, overlapping or not
    unsigned threads = 0;    // worker threads; 0 = one per hardware thread
};

struct found_block {
    size_t offset;           // of the first size byte
    uint32_t stored_length;  // size bytes + control code + the stream the decoder consumes
    uint32_t size;           // uncompressed
    uint8_t code;            // control code
};

struct scan_result {
    std::vector<found_block> blocks;  // the listed blocks, in ascending offset order
    uint64_t offsets_examined = 0;
    uint64_t exact_blocks = 0;  // exact blocks of min_size or more, before the listing rule
    // Offsets that no cheaper condition settled, so that their data was compressed again: the
    // measure of how well the conditions work (the same on any thread count).
    uint64_t recompressed = 0;
    bool stopped = false;  // the progress function asked to stop: the list is cut short
};

// Scans the `image_size` bytes of `image`. Reads nothing outside the image; the result is the
// same for every thread count. Memory: the listed blocks, a fixed amount per thread (at most a few
// MiB of working memory, and at most 64 chunks' or 16384 blocks' worth of results waiting to be
// passed on in offset order), and the candidates of the listing rule that overlap one another,
// directly or through others (on images not made against the rule: a few).
scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options);

// Receives listed blocks while a scan goes on: `count` blocks at `blocks`, in ascending offset
// order over all calls. Called from the scan's threads, one call at a time; an exception it throws
// stops the scan and leaves scan_image.
using block_sink = std::function<void(const found_block* blocks, size_t count)>;

// As above, but the listed blocks go to `sink` as soon as they are known and result.blocks stays
// empty: the memory of what is listed is the sink's.
scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options,
                       const block_sink& sink);

// Told how far a scan has come: every offset below `offsets_done` has been decided and its blocks
// passed on. Called from the scan's threads, one call at a time, after each chunk of offsets;
// returning false stops the scan there (result.stopped; offsets_examined then counts the offsets
// of the chunks passed on).
using scan_progress = std::function<bool(uint64_t offsets_done)>;

// As above, telling `progress` (which may be empty) how far the scan has come.
scan_result scan_image(const uint8_t* image, size_t image_size, const scan_options& options,
                       const block_sink& sink, const scan_progress& progress);

// The listing rule over exact blocks (`exact` in ascending offset order): with `all`, all of them.
// Otherwise those whose stored_length / size is at most max_ratio; of those, blocks are taken in
// order of the bytes they save (size - stored_length, most first; of equal savings the lower
// offset first), and each is kept unless it overlaps one kept before it. Returned in ascending
// offset order, so no two overlap and each left out overlaps a kept one that saves as much or more.
std::vector<found_block> list_blocks(const std::vector<found_block>& exact,
                                     const scan_options& options);

}  // namespace vorlane

#endif

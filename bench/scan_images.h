// The images the scan's benchmarks run on, made from the test data's generators:
//   random     random bytes: nothing but misplaced offsets and chance blocks
//   cartridge  blocks of text, tiles, tile maps and zero runs (500 to 61440 bytes each) between
//              random filler and 0xff padding, as in a game's image
//   text       uncompressed text: every offset decodes as a block of printable bytes
//   staggered  a header every 258 bytes of a block of some 61,200 literals: 237 exact blocks
//              overlap every byte
//   headers    three-byte headers back to back: an exact block of 750 literals every 3 bytes
#ifndef VORLANE_BENCH_SCAN_IMAGES_H
#define VORLANE_BENCH_SCAN_IMAGES_H

#include <string>

#include "compress.h"
#include "test_data.h"

namespace vorlane {

inline bytes cartridge_image(size_t image_size, uint32_t seed) {
    bytes image;
    uint32_t n = seed;
    while (image.size() < image_size) {
        n = n * 1103515245u + 12345u;
        const size_t size = 500 + (n >> 8) % (MAX_INPUT_SIZE - 500);
        const bytes data = cartridge_data((n >> 4) % 4, size, n);
        const bytes block = make_block(data);
        image.insert(image.end(), block.begin(), block.end());
        const bytes filler = random_bytes((n >> 12) % 2048, n);
        image.insert(image.end(), filler.begin(), filler.end());
        image.insert(image.end(), (n >> 20) % 1024, 0xff);
    }
    image.resize(image_size);
    return image;
}

// The image of that name and size; empty for an unknown name.
inline bytes bench_image(const std::string& name, size_t size) {
    if (name == "random") {
        return random_bytes(size, 1);
    }
    if (name == "cartridge") {
        return cartridge_image(size, 2);
    }
    if (name == "text") {
        return english_text(size, 3);
    }
    if (name == "staggered") {
        return staggered_literal_blocks(size);
    }
    if (name == "headers") {
        return back_to_back_headers(size);
    }
    return {};
}

}  // namespace vorlane

#endif

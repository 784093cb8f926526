// Patches from one image to another, in the two formats that patchers apply: BPS and IPS.
//
// Pure: buffers in, buffers out.
#ifndef VORLANE_PATCH_H
#define VORLANE_PATCH_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlane {

// The BPS patch that makes the `dst_size` bytes of `dst` from the `src_size` bytes of `src`:
// "BPS1", the source size, the target size, no metadata, the actions, then the CRC-32 of the
// source, of the target and of the patch before it (little-endian). Unchanged stretches are
// source reads and changed bytes target reads, so a patch of a few edits is small.
std::vector<uint8_t> make_bps(const uint8_t* src, size_t src_size, const uint8_t* dst,
                              size_t dst_size);

// The IPS patch that makes `dst` from `src`, into `out`: "PATCH", records (3-byte big-endian
// offset, 2-byte big-endian size, the bytes), "EOF". A record never begins at 0x454f46, which
// would read as "EOF" (it begins one byte earlier), and holds at most 0xffff bytes. Bytes past the
// end of a shorter `src` are records too. When `dst` is shorter than `src`, the 3-byte big-endian
// size of `dst` follows "EOF": the truncation extension that common patchers read; others leave
// the image at the source's size. Returns false, with `out` empty, when either image is larger
// than IPS's 16 MiB (0x1000000 bytes).
bool make_ips(const uint8_t* src, size_t src_size, const uint8_t* dst, size_t dst_size,
              std::vector<uint8_t>& out);

}  // namespace vorlane

#endif

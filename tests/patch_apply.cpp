// Small patch appliers for the tests, written from the formats' descriptions.
#include "patch_apply.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace {

// Rebuilds a target file in memory from a source and a patch, in BPS or IPS form. The BPS path
// checks the source and patch checksums first, then walks the actions with one cursor that both
// the variable-length numbers and the literal bytes advance, and checks the target last. The IPS
// path copies the source and overwrites it record by record, with no checksum. Reads through at()
// throw when a patch runs past its end.
struct bps_reader {
    const bytes& p;
    size_t at = 0;
    uint64_t number() {
        uint64_t data = 0, shift = 1;
        for (;;) {
            const uint8_t x = p.at(at++);
            data += (x & 0x7f) * shift;
            if (x & 0x80) {
                return data;
            }
            shift <<= 7;
            // Adding the new shift gives each value just one encoding: 00 80 decodes to 128, not
            // to a second form of 0.
            data += shift;
        }
    }
};

}  // namespace

uint32_t le32_at(const bytes& p, size_t at) {
    // The top byte is cast first because a shift by 24 in int could reach the sign bit.
    return p.at(at) | p.at(at + 1) << 8 | p.at(at + 2) << 16 |
           static_cast<uint32_t>(p.at(at + 3)) << 24;
}

uint32_t crc_of(const bytes& b, size_t n) {
    return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(n)));
}

// Applies a BPS patch; throws where the patch is malformed or a CRC-32 is wrong.
bytes apply_bps(const bytes& source, const bytes& patch) {
    if (patch.size() < 16 || std::memcmp(patch.data(), "BPS1", 4) != 0) {
        throw std::runtime_error("not a BPS patch");
    }
    const size_t footer = patch.size() - 12;
    if (le32_at(patch, footer) != crc_of(source, source.size())) {
        throw std::runtime_error("source CRC-32");
    }
    // The patch's own CRC-32 is its last four bytes, so the sum covers everything before them.
    if (le32_at(patch, footer + 8) != crc_of(patch, footer + 8)) {
        throw std::runtime_error("patch CRC-32");
    }
    bps_reader r{patch};
    r.at = 4;
    if (r.number() != source.size()) {
        throw std::runtime_error("source size");
    }
    bytes target(r.number());
    r.at += r.number();  // metadata
    size_t out = 0, source_rel = 0, target_rel = 0;
    while (r.at < footer) {
        const uint64_t action = r.number();
        // The low two bits pick the action and the rest is the length less one: 13 is action 1
        // over 4 bytes.
        const size_t length = (action >> 2) + 1;
        const auto relative = [&] {
            const uint64_t n = r.number();
            // The low bit is the sign: 4 moves by +2, 5 by -2.
            return (n & 1 ? -1 : 1) * static_cast<int64_t>(n >> 1);
        };
        for (size_t k = 0; k < length; ++k) {
            switch (action & 3) {
                case 0:
                    target.at(out) = source.at(out);
                    break;
                case 1:
                    target.at(out) = patch.at(r.at++);
                    break;
                case 2:
                    if (k == 0) {
                        source_rel += relative();
                    }
                    target.at(out) = source.at(source_rel++);
                    break;
                case 3:
                    if (k == 0) {
                        target_rel += relative();
                    }
                    // Copying bytewise lets a run read bytes it has just written, so a source one
                    // byte back repeats that byte.
                    target.at(out) = target.at(target_rel++);
                    break;
            }
            ++out;
        }
    }
    if (r.at != footer || out != target.size()) {
        throw std::runtime_error("actions do not end at the footer");
    }
    if (le32_at(patch, footer + 4) != crc_of(target, target.size())) {
        throw std::runtime_error("target CRC-32");
    }
    return target;
}

// Applies an IPS patch (with the truncation size after EOF); records at "EOF" end it.
bytes apply_ips(const bytes& source, const bytes& patch) {
    if (patch.size() < 8 || std::memcmp(patch.data(), "PATCH", 5) != 0) {
        throw std::runtime_error("not an IPS patch");
    }
    bytes target = source;
    size_t at = 5;
    for (;;) {
        const size_t offset = patch.at(at) << 16 | patch.at(at + 1) << 8 | patch.at(at + 2);
        at += 3;
        if (offset == 0x454f46) {
            break;
        }
        size_t size = patch.at(at) << 8 | patch.at(at + 1);
        at += 2;
        // A zero size marks a run: a two-byte count, then one value to repeat.
        bool rle = size == 0;
        if (rle) {
            size = patch.at(at) << 8 | patch.at(at + 1);
            at += 2;
        }
        // Records may write past the source's end; any gap is filled with zeros.
        if (target.size() < offset + size) {
            target.resize(offset + size);
        }
        for (size_t k = 0; k < size; ++k) {
            target[offset + k] = patch.at(rle ? at : at + k);
        }
        at += rle ? 1 : size;
    }
    if (at + 3 == patch.size()) {
        target.resize(patch[at] << 16 | patch[at + 1] << 8 | patch[at + 2]);
    } else if (at != patch.size()) {
        throw std::runtime_error("bytes after EOF");
    }
    return target;
}

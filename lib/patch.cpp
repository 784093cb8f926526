// BPS and IPS patch writers.
//
// Both describe the target as stretches: bytes that equal the source's at the same place are
// left to the source (BPS: a source read; IPS: no record), the others are carried in the patch.
// A short equal stretch between changed bytes costs more as its own action or record than as
// carried bytes, so it is carried.
#include "patch.h"

#include <algorithm>

#include "cartridge.h"

namespace vorlane {

namespace {

// ---- BPS ----

enum bps_action : uint64_t { SOURCE_READ = 0, TARGET_READ = 1, SOURCE_COPY = 2, TARGET_COPY = 3 };

// An equal stretch shorter than this, between changed bytes, goes into the target read: its own
// source read would cost an action header and a second target read header.
constexpr size_t BPS_MIN_SOURCE_READ = 4;
// A run of one byte value at least this long is written as one byte and a target copy of itself.
constexpr size_t BPS_MIN_RUN = 8;

// BPS numbers: 7 bits a byte, low first, the last byte flagged by its top bit, and each further
// byte counting one more, so that every number has one encoding.
void put_number(std::vector<uint8_t>& out, uint64_t n) {
    for (;;) {
        const uint8_t low = n & 0x7f;
        n >>= 7;
        if (n == 0) {
            out.push_back(static_cast<uint8_t>(0x80 | low));
            return;
        }
        out.push_back(low);
        --n;
    }
}

void put_action(std::vector<uint8_t>& out, bps_action action, size_t length) {
    put_number(out, (static_cast<uint64_t>(length) - 1) << 2 | action);
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Length of the stretch from `at` in which target and source agree.
size_t equal_from(const uint8_t* src, size_t src_size, const uint8_t* dst, size_t dst_size,
                  size_t at) {
    const size_t end = std::min(src_size, dst_size);
    size_t i = at;
    while (i < end && src[i] == dst[i]) {
        ++i;
    }
    return i - at;
}

// The target bytes [from, to) as target reads, with long runs of one value as a target copy of
// the run's first byte. `target_relative` is the decoder's target copy position.
void put_target_bytes(std::vector<uint8_t>& out, const uint8_t* dst, size_t from, size_t to,
                      size_t& target_relative) {
    size_t literal = from;
    size_t i = from;
    while (i < to) {
        size_t run = 1;
        while (i + run < to && dst[i + run] == dst[i]) {
            ++run;
        }
        if (run < BPS_MIN_RUN) {
            i += run;
            continue;
        }
        // Literals up to and including the run's first byte, then the copy of that byte.
        put_action(out, TARGET_READ, i + 1 - literal);
        out.insert(out.end(), dst + literal, dst + i + 1);
        put_action(out, TARGET_COPY, run - 1);
        // A signed distance: magnitude shifted left, sign in bit 0.
        const size_t source = i;
        if (source >= target_relative) {
            put_number(out, static_cast<uint64_t>(source - target_relative) << 1);
        } else {
            put_number(out, static_cast<uint64_t>(target_relative - source) << 1 | 1);
        }
        target_relative = source + run - 1;
        i += run;
        literal = i;
    }
    if (literal < to) {
        put_action(out, TARGET_READ, to - literal);
        out.insert(out.end(), dst + literal, dst + to);
    }
}

// ---- IPS ----

constexpr size_t IPS_MAX_IMAGE = 0x1000000;
constexpr size_t IPS_EOF_OFFSET = 0x454f46;  // "EOF" read as a record offset
constexpr size_t IPS_MAX_RECORD = 0xffff;
// A record header costs 5 bytes: an equal stretch shorter than that is carried in the record.
constexpr size_t IPS_MIN_GAP = 5;
// A run of one value at least this long is an RLE record (8 bytes) of its own.
constexpr size_t IPS_MIN_RUN = 16;

void put_be(std::vector<uint8_t>& out, size_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

bool differs(const uint8_t* src, size_t src_size, const uint8_t* dst, size_t at) {
    return at >= src_size || src[at] != dst[at];
}

// Records for the target bytes [from, to), all of which are to be written.
void put_ips_records(std::vector<uint8_t>& out, const uint8_t* dst, size_t from, size_t to) {
    size_t p = from;
    while (p < to) {
        size_t run = 1;
        while (p + run < to && run < IPS_MAX_RECORD && dst[p + run] == dst[p]) {
            ++run;
        }
        if (run >= IPS_MIN_RUN && p != IPS_EOF_OFFSET) {
            put_be(out, p, 3);
            put_be(out, 0, 2);
            put_be(out, run, 2);
            out.push_back(dst[p]);
            p += run;
            continue;
        }
        // A plain record, begun one byte early where it would begin at "EOF" (that byte is the
        // target's too, so writing it again changes nothing).
        const size_t start = p == IPS_EOF_OFFSET ? p - 1 : p;
        size_t end = p;
        size_t same = 0;
        while (end < to && end - start < IPS_MAX_RECORD) {
            same = end > p && dst[end] == dst[end - 1] ? same + 1 : 1;
            if (same >= IPS_MIN_RUN && end + 1 - same > p) {
                end = end + 1 - same;  // the run becomes an RLE record
                break;
            }
            ++end;
        }
        put_be(out, start, 3);
        put_be(out, end - start, 2);
        out.insert(out.end(), dst + start, dst + end);
        p = end;
    }
}

}  // namespace

std::vector<uint8_t> make_bps(const uint8_t* src, size_t src_size, const uint8_t* dst,
                              size_t dst_size) {
    std::vector<uint8_t> out = {'B', 'P', 'S', '1'};
    put_number(out, src_size);
    put_number(out, dst_size);
    put_number(out, 0);  // no metadata
    size_t target_relative = 0;
    size_t i = 0;
    while (i < dst_size) {
        const size_t equal = equal_from(src, src_size, dst, dst_size, i);
        if (equal > 0 && (equal >= BPS_MIN_SOURCE_READ || i + equal == dst_size)) {
            put_action(out, SOURCE_READ, equal);
            i += equal;
            continue;
        }
        // Changed bytes, up to the next equal stretch worth a source read of its own.
        size_t end = i + std::max<size_t>(equal, 1);
        while (end < dst_size) {
            const size_t e = equal_from(src, src_size, dst, dst_size, end);
            if (e >= BPS_MIN_SOURCE_READ || (e > 0 && end + e == dst_size)) {
                break;
            }
            end += std::max<size_t>(e, 1);
        }
        put_target_bytes(out, dst, i, end, target_relative);
        i = end;
    }
    put_le32(out, crc32_of(src, src_size));
    put_le32(out, crc32_of(dst, dst_size));
    put_le32(out, crc32_of(out.data(), out.size()));
    return out;
}

bool make_ips(const uint8_t* src, size_t src_size, const uint8_t* dst, size_t dst_size,
              std::vector<uint8_t>& out) {
    out.clear();
    if (src_size > IPS_MAX_IMAGE || dst_size > IPS_MAX_IMAGE) {
        return false;
    }
    out = {'P', 'A', 'T', 'C', 'H'};
    size_t i = 0;
    while (i < dst_size) {
        if (!differs(src, src_size, dst, i)) {
            ++i;
            continue;
        }
        // A changed stretch, with equal gaps shorter than a record header taken in.
        size_t end = i + 1;
        for (;;) {
            while (end < dst_size && differs(src, src_size, dst, end)) {
                ++end;
            }
            size_t gap = 0;
            while (end + gap < dst_size && gap < IPS_MIN_GAP &&
                   !differs(src, src_size, dst, end + gap)) {
                ++gap;
            }
            if (gap == 0 || gap >= IPS_MIN_GAP || end + gap == dst_size) {
                break;
            }
            end += gap;
        }
        put_ips_records(out, dst, i, end);
        i = end;
    }
    out.insert(out.end(), {'E', 'O', 'F'});
    if (dst_size < src_size) {
        put_be(out, dst_size, 3);  // the truncation extension
    }
    return true;
}

}  // namespace vorlane

// A source image and an edited copy made from the input: the BPS and the IPS patch between them,
// applied by the tests' appliers, give the copy byte for byte, and the BPS patch's CRC-32s are
// those of the source, the target and the patch.
//
// The input's last bytes choose the edits (runs of one value, bytes that all change, counting
// bytes; some longer than an IPS record holds, some past the source's end) and whether the target
// is cut short; its other bytes are the source. One input in 32 makes a large image instead,
// the edits around 0x454f46, the offset that IPS would read as "EOF" (IPS alone: see below).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "patch.h"
#include "patch_apply.h"

using namespace vorlane;

namespace {

constexpr size_t IPS_EOF_OFFSET = 0x454f46;
constexpr size_t IPS_MAX_RECORD = 0xffff;
constexpr size_t LARGE_WINDOW = 0x20000;  // where a large image's edits go
constexpr size_t LARGE_START = IPS_EOF_OFFSET - LARGE_WINDOW / 2;
constexpr size_t NEAR = 0x100;  // edits near a place: this many bytes around it

// Where an edit of a large image begins: near "EOF", near a whole record before it (where a long
// record's next one would begin), or anywhere in the window.
size_t large_edit_at(uint32_t offset) {
    const size_t near = (offset >> 2) % NEAR;
    switch (offset % 4) {
        case 0:
            return IPS_EOF_OFFSET - NEAR / 2 + near;
        case 1:
            return IPS_EOF_OFFSET - IPS_MAX_RECORD - NEAR / 2 + near;
        default:
            return LARGE_START + (offset >> 2) % LARGE_WINDOW;
    }
}
constexpr size_t MAX_EDITS = 8;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "patch_fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool large = in.ConsumeIntegralInRange<unsigned>(0, 31) == 31;
    const size_t edit_count = in.ConsumeIntegralInRange<size_t>(0, MAX_EDITS);
    struct edit {
        size_t offset, length;
        unsigned kind;
        uint8_t value;
    };
    std::vector<edit> edits;
    for (size_t i = 0; i < edit_count; ++i) {
        edit e{};
        e.offset = in.ConsumeIntegral<uint32_t>();
        // One edit in eight about as long as the longest IPS record, on either side of it.
        e.length =
            in.ConsumeIntegralInRange<unsigned>(0, 7) == 7
                ? in.ConsumeIntegralInRange<size_t>(IPS_MAX_RECORD - 0x100, IPS_MAX_RECORD + 0x100)
                : in.ConsumeIntegralInRange<size_t>(1, 64);
        e.kind = in.ConsumeIntegralInRange<unsigned>(0, 2);
        e.value = in.ConsumeIntegral<uint8_t>();
        edits.push_back(e);
    }
    const bool cut = in.ConsumeBool();
    const uint32_t cut_at = in.ConsumeIntegral<uint32_t>();
    const bytes content = in.ConsumeRemainingBytes<uint8_t>();

    bytes source;
    if (large) {
        // The content over and over, copied in doubling pieces (a byte loop over megabytes is slow
        // under the instrumentation).
        source.assign(IPS_EOF_OFFSET + LARGE_WINDOW / 2, 0);
        size_t filled = std::min(content.size(), source.size());
        std::copy(content.begin(), content.begin() + filled, source.begin());
        while (filled > 0 && filled < source.size()) {
            const size_t piece = std::min(filled, source.size() - filled);
            std::copy(source.begin(), source.begin() + piece, source.begin() + filled);
            filled += piece;
        }
    } else {
        source = content;
    }
    bytes target = source;
    for (const edit& e : edits) {
        const size_t at = large ? large_edit_at(e.offset) : e.offset % (content.size() + 64);
        if (target.size() < at + e.length) {
            target.resize(at + e.length, e.value);
        }
        for (size_t k = 0; k < e.length; ++k) {
            uint8_t& b = target[at + k];
            b = e.kind == 0   ? e.value
                : e.kind == 1 ? static_cast<uint8_t>(b ^ (e.value | 1))
                              : static_cast<uint8_t>(e.value + k);
        }
    }
    if (cut && !target.empty()) {
        target.resize(cut_at % target.size());
    }

    try {
        // A large image holds nothing new for BPS, whose numbers have no offset of their own: its
        // long equal stretch would only slow the runs.
        if (!large) {
            const bytes bps = make_bps(source.data(), source.size(), target.data(), target.size());
            check(bps.size() >= 16, "BPS patch too short");
            const size_t footer = bps.size() - 12;
            check(le32_at(bps, footer) == crc_of(source, source.size()), "BPS source CRC-32");
            check(le32_at(bps, footer + 4) == crc_of(target, target.size()), "BPS target CRC-32");
            check(le32_at(bps, footer + 8) == crc_of(bps, footer + 8), "BPS patch CRC-32");
            check(apply_bps(source, bps) == target, "BPS patch does not give the target");
        }
        bytes ips;
        check(make_ips(source.data(), source.size(), target.data(), target.size(), ips),
              "IPS refused an image below 16 MiB");
        check(apply_ips(source, ips) == target, "IPS patch does not give the target");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "patch_fuzzer: applier refused: %s\n", e.what());
        std::abort();
    }
    return 0;
}

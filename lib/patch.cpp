// BPS and IPS patch writers.
#include "patch.h"

namespace vorlane {

std::vector<uint8_t> make_bps(const uint8_t*, size_t, const uint8_t*, size_t) {
    return {};
}

bool make_ips(const uint8_t*, size_t, const uint8_t*, size_t, std::vector<uint8_t>& out) {
    out.clear();
    return false;
}

}  // namespace vorlane

// What every C API call shares: no exception crosses the API.
#ifndef VORLANE_API_GUARD_H
#define VORLANE_API_GUARD_H

#include <new>

#include "vorlane_gbc.h"

namespace vorlane {

// Runs a call's body; an exception that escapes it becomes a status.
template <typename Body>
vorlane_gbc_status guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VORLANE_GBC_OUT_OF_MEMORY;
    } catch (...) {
        return VORLANE_GBC_INTERNAL_ERROR;
    }
}

}  // namespace vorlane

#endif

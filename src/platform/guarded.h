// The frame of every operation that crosses the C interface, the driver's and the VISA layer's:
// no exception leaves it.
#pragma once

#include "platform/visa.h"

#include <new>

namespace vqd4k18 {

// Runs body and returns its status; a failed allocation becomes VI_ERROR_ALLOC, any other
// exception VI_ERROR_SYSTEM_ERROR.
template <typename Body>
ViStatus guarded(Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

}  // namespace vqd4k18

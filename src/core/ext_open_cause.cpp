// Extension: why a network open failed, as the platform's opening noted it.
#include "core/driver.h"
#include "platform/lan/open_cause.h"
#include "vqd4k18_ext.h"

#include <cstring>

namespace {
using vqd4k18::platform::OpenCause;
// openCause hands the enum value out as a plain number, so a cause renumbered on one side only
// would tell callers the wrong reason. This stops the build instead.
static_assert(static_cast<int>(OpenCause::no_such_host) == VQD4K18EXT_OPEN_CAUSE_NO_SUCH_HOST &&
              static_cast<int>(OpenCause::refused) == VQD4K18EXT_OPEN_CAUSE_REFUSED &&
              static_cast<int>(OpenCause::no_answer) == VQD4K18EXT_OPEN_CAUSE_NO_ANSWER &&
              static_cast<int>(OpenCause::no_vxi11_service) == VQD4K18EXT_OPEN_CAUSE_NO_VXI11 &&
              static_cast<int>(OpenCause::link_refused) == VQD4K18EXT_OPEN_CAUSE_LINK_REFUSED &&
              static_cast<int>(OpenCause::device_locked) == VQD4K18EXT_OPEN_CAUSE_DEVICE_LOCKED &&
              static_cast<int>(OpenCause::no_such_device) == VQD4K18EXT_OPEN_CAUSE_NO_SUCH_DEVICE &&
              static_cast<int>(OpenCause::connection_lost) == VQD4K18EXT_OPEN_CAUSE_CONNECTION_LOST,
              "the causes as the extension header numbers them");
}  // namespace

ViStatus vqd4k18ext_openCause(ViInt32 *cause, ViChar description[], ViInt32 descriptionSize) {
    return vqd4k18::guarded([&] {
        if (!cause) return VI_ERROR_PARAMETER1;
        // Reading the cause takes no session, since a failed open leaves none to ask.
        const vqd4k18::platform::OpenCause last = vqd4k18::platform::last_open_cause();
        // The text is optional: with a null description the size is ignored and only the number is
        // returned.
        if (description) {
            const char *text = vqd4k18::platform::last_open_cause_text();
            const std::size_t length = std::strlen(text);
            // The size is tested for being positive before the cast, which would turn -1 into a
            // huge room. A text of 20 characters needs 21.
            if (descriptionSize < 1 || length >= static_cast<std::size_t>(descriptionSize)) {
                if (descriptionSize >= 1) description[0] = '\0';
                // *cause is not written on this path, so the caller must not read it after a
                // failure.
                return VI_ERROR_PARAMETER3;
            }
            std::memcpy(description, text, length + 1);
        }
        *cause = static_cast<ViInt32>(last);
        return VI_SUCCESS;
    });
}

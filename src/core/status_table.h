// The driver's own status codes and their texts, for vqd4k18_errorMessage.
#pragma once

#include "vqd4k18.h"

#include <cstddef>

namespace vqd4k18 {

struct StatusText {
    ViStatus code;
    const char *message;  // nullptr marks the end of the table
};

// The driver's own codes with their texts, in the order they are searched.
extern const StatusText kStatusTable[];

// The message of a code in the table, or nullptr.
const char *status_message(ViStatus code);

}  // namespace vqd4k18

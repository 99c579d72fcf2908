// The reference trace of the cursors and measurements: the table of `reference` and the command
// that selects it, shared by both.
#pragma once

#include "core/driver.h"

#include <array>

namespace vqd4k18::measure {

constexpr std::array<const char *, 2> kReferenceTraces = {"INT1", "INT2"};
constexpr ViInt16 kLastReference = static_cast<ViInt16>(kReferenceTraces.size() - 1);

constexpr const char kSelectReference[] = "DISP:CURS:REF %s\r";

// Makes the trace the cursor reference; reference must already be checked.
inline ViStatus select_reference(ViSession vi, ViInt16 reference) {
    return write_command(vi, kSelectReference, kReferenceTraces[static_cast<std::size_t>(reference)]);
}

}  // namespace vqd4k18::measure

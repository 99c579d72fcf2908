// The coupling commands the edge trigger and the auxiliary source share.
#include "trigger/coupling.h"

#include "core/driver.h"

namespace vqd4k18 {

ViStatus write_coupling(ViSession vi, const CouplingCommands &commands, ViInt16 coupling) {
    switch (coupling) {
    case 2:
        return write_command(vi, "%s", commands.high_pass);
    case 3:
        return write_command(vi, "%s", commands.low_pass);
    default:
        return write_command(vi, commands.coupling, kCouplingKeywords[static_cast<std::size_t>(coupling)]);
    }
}

}  // namespace vqd4k18

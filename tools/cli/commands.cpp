// The table of subcommands.
#include "command_support.h"

namespace vqd4k18::cli {

const std::vector<Subcommand> &subcommands() {
    static const std::vector<Subcommand> table = {kFind, kIdn, kAcquire, kSetup, kFile, kMeasure, kCursors, kRaw};
    return table;
}

}  // namespace vqd4k18::cli

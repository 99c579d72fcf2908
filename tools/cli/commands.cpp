// The table of subcommands.
#include "command_support.h"

namespace vqd4k18::cli {

// Builds the table on the first call, so the subcommand objects are copied once main runs; its
// order is the order of the usage list.
const std::vector<Subcommand> &subcommands() {
    static const std::vector<Subcommand> table = {kFind,    kIdn,     kAcquire, kTrigger, kSetup,    kFile,
                                                   kConvert, kMeasure, kCursors, kAutoset, kHardcopy, kClear,
                                                   kReset,   kSelftest, kRaw,     kBench};
    return table;
}

}  // namespace vqd4k18::cli

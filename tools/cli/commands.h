// The subcommands of vqd4k18: each takes its words, talks to the instrument and says what it
// found on standard output. Failures travel as UsageError or DriverFailure to main.
#pragma once

#include "args.h"

#include <optional>
#include <string>
#include <vector>

namespace vqd4k18::cli {

struct Globals {
    std::optional<std::string> resource;
};

struct Subcommand {
    const char *name;
    const char *summary;
    const char *usage;
    int (*run)(Args &args, const Globals &globals);
};

const std::vector<Subcommand> &subcommands();

}  // namespace vqd4k18::cli

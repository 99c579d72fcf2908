// What several subcommands take from their words the same way, and what they all say.
#pragma once

#include "args.h"
#include "commands.h"
#include "instrument.h"

#include <optional>
#include <string>

namespace vqd4k18::cli {

enum Drive : ViInt16 { kComputer = 0, kInstrument = 1 };

void no_positionals(Args &args);
// The input number 1 or 2 from --channel, 1 when it is not given.
int channel_from(const std::optional<std::string> &text);
int channel_option(Args &args);
// --drive computer|instrument, the computer when it is not given.
ViInt16 drive_from(const std::optional<std::string> &text);
ViInt16 drive_option(Args &args);
std::string bare_name(const std::string &path);
// Instrument file names travel between double quotes; what would end the quoted text early,
// a folder in an instrument name, a wrong extension (when one is expected) or a name longer
// than 8.3 is refused with a message that names the word.
void check_file_name(const std::string &path, ViInt16 drive, const char *extension);

// The subcommands, one file per group.
extern const Subcommand kFind, kIdn, kRaw, kAcquire, kSetup, kFile, kMeasure, kCursors, kTrigger, kAutoset, kReset,
    kClear, kHardcopy, kSelftest, kConvert, kBench;

}  // namespace vqd4k18::cli

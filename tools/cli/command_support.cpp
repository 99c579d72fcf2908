// What several subcommands share: reading their words and saying what they found.
#include "command_support.h"

#include <strings.h>

namespace vqd4k18::cli {

namespace {

// The size test comes first because the subtraction would wrap for a text shorter than the ending.
// For shot1.PNG and .png, comparison starts at 9 - 4 = 5.
bool ends_with_ignoring_case(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && strcasecmp(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// Eight characters, a dot and three more.
constexpr std::size_t kLongestInstrumentName = 12;

}  // namespace

void no_positionals(Args &args) {
    const auto rest = args.positionals();
    if (!rest.empty()) throw UsageError("unexpected argument '" + rest.front() + "'");
}

// parse_choice counts from 0 and channels from 1, hence the + 1: "2" gives 1 + 1 = 2. No option
// means channel 1.
int channel_from(const std::optional<std::string> &text) {
    return text ? parse_choice("--channel", *text, {"1", "2"}) + 1 : 1;
}

int channel_option(Args &args) { return channel_from(args.value("--channel")); }

// The position in the list is used as the drive number, so its order must match the values of
// kComputer and kInstrument.
ViInt16 drive_from(const std::optional<std::string> &text) {
    return text ? static_cast<ViInt16>(parse_choice("--drive", *text, {"computer", "instrument"})) : ViInt16{kComputer};
}

ViInt16 drive_option(Args &args) { return drive_from(args.value("--drive")); }

// A path ending in a slash gives an empty name, which check_file_name refuses.
std::string bare_name(const std::string &path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void check_file_name(const std::string &path, ViInt16 drive, const char *extension) {
    // Folders are dropped only for a file on the computer; an instrument path stays whole so that
    // a slash in it is found and refused below.
    const std::string name = drive == kInstrument ? path : bare_name(path);
    if (name.empty()) throw UsageError("'" + path + "': missing a file name");
    if (extension && !ends_with_ignoring_case(name, extension))
        throw UsageError("'" + path + "': the file name must end in " + extension);
    if (drive == kInstrument && name.find_first_of("/\\") != std::string::npos)
        throw UsageError("'" + path + "': an instrument file name has no folder");
    if (name.size() > kLongestInstrumentName)
        throw UsageError("'" + name + "': the instrument takes names of at most 12 characters (8.3)");
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters.
    for (const char c : name)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw UsageError("'" + name + "': a file name cannot hold quotes or control characters");
}

}  // namespace vqd4k18::cli

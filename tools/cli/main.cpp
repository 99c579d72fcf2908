// vqd4k18: the oscilloscope from the command line, over the driver's public interface.
#include "commands.h"
#include "instrument.h"
#include "outputs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace vqd4k18::cli;

namespace {

// Splits the command line into global options, a subcommand and the words left for it, runs the
// subcommand and turns exceptions into messages on standard error and an exit status. Trace and
// capture names go into the environment before the run, because they are read when the session
// opens. Help is answered before the subcommand's words are parsed. Mistakes in the words give 2
// and failures at work give 1; otherwise the subcommand's own return value is the status.
constexpr int kExitFailure = 1;

// Its own type lets main answer a near miss briefly. It is also a UsageError, so its handler must
// stand before the one for UsageError.
struct MistypedSubcommand : UsageError {
    using UsageError::UsageError;
};
constexpr int kExitUsage = 2;

constexpr const char *kGlobalOptions =
    "\n"
    "Options of every subcommand, given anywhere before \"--\":\n"
    "  --resource NAME  the instrument: USB searches serial ports 2 to 19, ASRL<n>::INSTR or\n"
    "                   ASRL<device>::INSTR opens one line (ASRL/dev/ttyUSB0::INSTR),\n"
    "                   TCPIP::<host>::<port>::SOCKET a raw socket, TCPIP::<host>[::inst0]::INSTR\n"
    "                   a VXI-11 device. Else $VQD4K18_RESOURCE; with neither, a built-in\n"
    "                   simulated instrument.\n"
    "  --trace FILE     log every exchange with the instrument, appended to FILE (- for\n"
    "                   standard error)\n"
    "  --capture FILE   record every exchange whole, blocks included, appended to FILE, for\n"
    "                   vqd4k18-sim --replay FILE to serve again\n"
    "\n"
    "Computer files: an existing file is kept and the command refused, unless --overwrite is\n"
    "given; a file is written whole or not at all; two outputs naming one file are refused.\n";

// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake.
void print_usage(std::FILE *out) {
    std::fputs("usage: vqd4k18 [--resource NAME] [--trace FILE] [--capture FILE] SUBCOMMAND [OPTIONS]\n"
               "       vqd4k18 --version\n\nsubcommands:\n",
               out);
    for (const Subcommand &s : subcommands()) std::fprintf(out, "  %-9s %s\n", s.name, s.summary);
    std::fputs(kGlobalOptions, out);
    std::fputs("\n'vqd4k18 SUBCOMMAND --help' describes a subcommand.\n", out);
}

void print_version() { std::printf("vqd4k18 %s\n", VQD4K18_VERSION); }

// The text is fetched without a session, because the exception has already unwound the one that
// failed. The cast prints the signed status as its bit pattern, so -1 would show as 0xFFFFFFFF.
void report(const char *subcommand, const DriverFailure &failure) {
    std::fprintf(stderr, "vqd4k18 %s: %s: %s (status 0x%08X)\n", subcommand, failure.what(),
                 status_message(VI_NULL, failure.status).c_str(), static_cast<unsigned>(failure.status));
    if (failure.status == VQD4K18_ERROR_FILENAME_USED) std::fprintf(stderr, "vqd4k18 %s: %s\n", subcommand, kOverwriteHint);
    if (!failure.detail.empty()) std::fprintf(stderr, "instrument error queue:\n%s", failure.detail.c_str());
}

// "--name VALUE" or "--name=VALUE" at words[i]; moves i past the value.
bool global_value(const std::vector<std::string> &words, std::size_t &i, const char *name,
                  std::optional<std::string> &into) {
    const std::string &word = words[i];
    const std::size_t length = std::strlen(name);
    if (word == name) {
        if (i + 1 >= words.size()) throw UsageError(std::string("option ") + name + " needs a value");
        // Leaves i on the value, and the caller's loop then steps past it: in "--trace log find" i
        // goes from 0 to 1 here and the loop goes on at "find". The next word is taken whatever it
        // looks like, dashes included.
        into = words[++i];
    } else if (word.compare(0, length, name) == 0 && word.size() > length && word[length] == '=') {
        // For "--trace=log" the name is 7 long, the equals sign stands at 7 and the value starts
        // at 8. "--tracelog" has no equals sign there and is left for others to judge.
        into = word.substr(length + 1);
    } else {
        return false;
    }
    // Catches both "--trace=" and an empty word after "--trace". An option given twice keeps its
    // last value.
    if (into->empty()) throw UsageError(std::string(name) + " needs a name");
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    Globals globals;
    std::optional<std::string> trace, capture;
    const Subcommand *chosen = nullptr;
    std::vector<std::string> rest;
    try {
        // The options of every subcommand may stand anywhere before "--"; the first other word
        // names the subcommand.
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string &word = words[i];
            if (word == "--") {
                // The "--" goes along with the words after it, so that the help scan below can
                // stop there.
                rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
                break;
            }
            if (global_value(words, i, "--resource", globals.resource) || global_value(words, i, "--trace", trace) ||
                global_value(words, i, "--capture", capture))
                continue;
            // Once a subcommand is chosen, other words pass through unjudged. So --help after it
            // asks about the subcommand, and --help before it about the whole program.
            if (chosen) {
                rest.push_back(word);
            } else if (word == "--help" || word == "-h") {
                print_usage(stdout);
                return 0;
            } else if (word == "--version") {
                print_version();
                return 0;
            } else {
                std::vector<std::string> names;
                for (const Subcommand &s : subcommands()) {
                    if (word == s.name) chosen = &s;
                    // Gathered for the guess at the nearest name, should none match.
                    names.push_back(s.name);
                }
                if (!chosen) {
                    const std::string guess = nearest(word, names);
                    if (!guess.empty()) throw MistypedSubcommand("'" + word + "' is not a subcommand: did you mean " + guess + "?");
                    throw UsageError("'" + word + "' is not a subcommand");
                }
            }
        }
        // Reached with no words, with global options alone, or when "--" comes before a
        // subcommand.
        if (!chosen) throw UsageError("missing a subcommand");
    } catch (const MistypedSubcommand &error) {
        // The nearest name says more than the whole usage text would.
        std::fprintf(stderr, "vqd4k18: %s\nTry 'vqd4k18 --help'.\n", error.what());
        return kExitUsage;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "vqd4k18: %s\n", error.what());
        print_usage(stderr);
        return kExitUsage;
    }
    // Read by the VISA layer when the session opens.
    if (trace) ::setenv("VQD4K18_TRACE", trace->c_str(), 1);
    // The final 1 replaces a value already in the environment; without the option an inherited
    // value stays.
    if (capture) ::setenv("VQD4K18_CAPTURE", capture->c_str(), 1);

    // Looked for before Args sees the words, so help is given even when other words are wrong.
    // After "--" a help word is plain data.
    for (const std::string &word : rest) {
        if (word == "--") break;
        if (word == "--help" || word == "-h") {
            std::fputs(chosen->usage, stdout);
            std::fputs(kGlobalOptions, stdout);
            return 0;
        }
    }
    try {
        Args args(rest);
        return chosen->run(args, globals);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "vqd4k18 %s: %s\nTry 'vqd4k18 %s --help'.\n", chosen->name, error.what(), chosen->name);
        return kExitUsage;
    } catch (const DriverFailure &failure) {
        // A DriverFailure is a std::exception too; its handler has to come first, or the status
        // and the error queue's text would be lost.
        report(chosen->name, failure);
        return kExitFailure;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vqd4k18 %s: %s\n", chosen->name, error.what());
        return kExitFailure;
    }
}

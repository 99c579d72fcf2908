// vqd4k18: the oscilloscope from the command line, over the driver's public interface.
#include "commands.h"
#include "instrument.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vqd4k18::cli;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void print_usage(std::FILE *out) {
    std::fputs("usage: vqd4k18 [--resource NAME] SUBCOMMAND [OPTIONS]\n\nsubcommands:\n", out);
    for (const Subcommand &s : subcommands()) std::fprintf(out, "  %-9s %s\n", s.name, s.summary);
    std::fputs("\n"
               "The instrument is --resource NAME, else $VQD4K18_RESOURCE: USB searches serial\n"
               "ports 2 to 19, ASRL<n>::INSTR or ASRL<device>::INSTR opens one line. With neither,\n"
               "the program serves a built-in simulated instrument and uses that.\n"
               "'vqd4k18 SUBCOMMAND --help' describes a subcommand.\n",
               out);
}

void report(const char *subcommand, const DriverFailure &failure) {
    std::fprintf(stderr, "vqd4k18 %s: %s: %s (status 0x%08X)\n", subcommand, failure.what(),
                 status_message(VI_NULL, failure.status).c_str(), static_cast<unsigned>(failure.status));
    if (!failure.detail.empty()) std::fprintf(stderr, "instrument error queue:\n%s", failure.detail.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    Globals globals;
    const Subcommand *chosen = nullptr;
    std::vector<std::string> rest;
    try {
        // --resource may stand anywhere before "--"; the first other word names the subcommand.
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string &word = words[i];
            if (word == "--") {
                rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
                break;
            }
            if (word == "--resource") {
                if (i + 1 >= words.size()) throw UsageError("option --resource needs a value");
                globals.resource = words[++i];
            } else if (word.compare(0, 11, "--resource=") == 0) {
                globals.resource = word.substr(11);
            } else if (chosen) {
                rest.push_back(word);
            } else if (word == "--help" || word == "-h") {
                print_usage(stdout);
                return 0;
            } else {
                for (const Subcommand &s : subcommands())
                    if (word == s.name) chosen = &s;
                if (!chosen) throw UsageError("'" + word + "' is not a subcommand");
            }
        }
        if (!chosen) throw UsageError("missing a subcommand");
        if (globals.resource && globals.resource->empty()) throw UsageError("--resource needs a name");
    } catch (const UsageError &error) {
        std::fprintf(stderr, "vqd4k18: %s\n", error.what());
        print_usage(stderr);
        return kExitUsage;
    }

    for (const std::string &word : rest) {
        if (word == "--") break;
        if (word == "--help" || word == "-h") {
            std::fputs(chosen->usage, stdout);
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
        report(chosen->name, failure);
        return kExitFailure;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vqd4k18 %s: %s\n", chosen->name, error.what());
        return kExitFailure;
    }
}

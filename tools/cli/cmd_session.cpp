// find, idn and raw: what every instrument answers, with nothing set up.
#include "command_support.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <strings.h>
#include <unistd.h>

namespace vqd4k18::cli {

namespace {

constexpr const char *kFindUsage =
    "usage: vqd4k18 find [--resource NAME]\n"
    "\n"
    "Opens the instrument the way every subcommand does and says where it answered. With the\n"
    "resource USB (any letter case) the driver searches serial ports 2 to 19; port n is the\n"
    "device named by $VQD4K18_ASRL<n>, else /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*. Without\n"
    "--resource or $VQD4K18_RESOURCE the search runs against the built-in simulator alone.\n";

constexpr const char *kIdnUsage =
    "usage: vqd4k18 idn [--resource NAME]\n"
    "\n"
    "Prints the instrument's identity, the driver revision, the result of the instrument's\n"
    "self-test and every entry of its error queue. Exits 1 when the self-test fails.\n";

constexpr const char *kRawUsage =
    "usage: vqd4k18 raw COMMAND... [--read | --no-read]\n"
    "\n"
    "Sends one command line to the instrument (the words joined by blanks, a carriage return\n"
    "added when missing) and prints the answer. The answer is read when the line holds a '?'\n"
    "or --read is given.\n";

bool is_search(const std::string &resource) { return strncasecmp(resource.c_str(), "USB", 3) == 0; }

// Devices this process holds open. The session's serial line is the one that opening it
// added: the public interface does not say on which port the search settled.
std::set<std::string> open_devices() {
    std::set<std::string> devices;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir) return devices;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::strncmp(target, "/dev/", 5) == 0) devices.insert(target);
    }
    ::closedir(dir);
    return devices;
}

// The port of a device by the serial lines' own mapping: $VQD4K18_ASRL<n>, else the default
// table. 0 when no port names it.
int port_of_device(const std::string &device) {
    constexpr int kLastPort = 20;
    char wanted[PATH_MAX];
    if (!::realpath(device.c_str(), wanted)) return 0;
    for (int port = 1; port <= kLastPort; ++port) {
        std::string candidate;
        const std::string variable = "VQD4K18_ASRL" + std::to_string(port);
        if (const char *mapped = std::getenv(variable.c_str()))
            candidate = mapped;
        else if (port <= 4)
            candidate = "/dev/ttyS" + std::to_string(port - 1);
        else if (port <= 12)
            candidate = "/dev/ttyUSB" + std::to_string(port - 5);
        else
            candidate = "/dev/ttyACM" + std::to_string(port - 13);
        char resolved[PATH_MAX];
        if (::realpath(candidate.c_str(), resolved) && std::strcmp(resolved, wanted) == 0) return port;
    }
    return 0;
}

struct Revisions {
    std::string instrument, driver;
};

Revisions revisions_of(const Instrument &scope) {
    ViChar driver[VQD4K18_DRIVER_REVISION_SIZE] = "";
    ViChar instrument[VQD4K18_INSTRUMENT_REVISION_SIZE] = "";
    scope.check(vqd4k18_revisionQuery(scope.session(), driver, instrument), "reading the identity");
    return {without_line_end(instrument), driver};
}

int run_find(Args &args, const Globals &globals) {
    no_positionals(args);
    const Target target = choose_target(globals.resource);
    const auto before = open_devices();
    std::unique_ptr<Instrument> scope;
    try {
        scope = std::make_unique<Instrument>(target, Instrument::Options{target.simulated});
    } catch (const DriverFailure &failure) {
        if (is_search(target.resource) && failure.status == VI_ERROR_TMO)
            throw DriverFailure("no instrument answered on serial ports 2 to 19", failure.status);
        throw;
    }
    std::string where = target.resource;
    for (const std::string &device : open_devices()) {
        if (before.count(device)) continue;
        const int port = port_of_device(device);
        where = port ? "ASRL" + std::to_string(port) + " (" + device + ")" : device;
    }
    std::printf("found:      %s\n", where.c_str());
    std::printf("instrument: %s\n", revisions_of(*scope).instrument.c_str());
    return 0;
}

int run_idn(Args &args, const Globals &globals) {
    no_positionals(args);
    Instrument scope(choose_target(globals.resource), {});
    const Revisions revisions = revisions_of(scope);
    std::printf("instrument:  %s\ndriver:      %s\n", revisions.instrument.c_str(), revisions.driver.c_str());

    ViInt16 result = 0;
    ViChar test_message[VQD4K18_SELF_TEST_MESSAGE_SIZE] = "";
    scope.check(vqd4k18_selfTest(scope.session(), &result, test_message), "running the self-test");
    std::printf("self-test:   %d (%s)\n", result, test_message);

    const std::string queue = drain_error_queue(scope.session());
    std::printf("error queue:%s\n", queue.empty() ? " empty" : "");
    std::size_t start = 0;
    for (std::size_t end; (end = queue.find('\n', start)) != std::string::npos; start = end + 1)
        std::printf("  %s\n", queue.substr(start, end - start).c_str());
    if (result != 0)
        throw DriverFailure("the instrument's self-test reported " + std::to_string(result), VQD4K18_ERROR_SELF_TEST);
    return 0;
}

// A long answer comes in pieces of one read each; the bound keeps a line that never stops
// talking from holding the program forever.
constexpr int kMostRawReads = 4096;

int run_raw(Args &args, const Globals &globals) {
    const bool force_read = args.flag("--read");
    const bool no_read = args.flag("--no-read");
    if (force_read && no_read) throw UsageError("--read and --no-read exclude each other");
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing the command");
    std::string command;
    for (const std::string &word : words) command += (command.empty() ? "" : " ") + word;
    if (command.empty()) throw UsageError("the command is empty");
    if (command.back() != '\r') command += '\r';
    const bool read = force_read || (!no_read && command.find('?') != std::string::npos);

    Instrument scope(choose_target(globals.resource), {});
    scope.check(vqd4k18_writeInstrData(scope.session(), &command[0]), "sending the command");
    if (!read) return 0;
    std::string answer;
    for (int i = 0; i < kMostRawReads; ++i) {
        ViChar piece[VQD4K18_READ_BUFFER_SIZE];
        ViInt32 count = 0;
        scope.check(vqd4k18_readInstrData(scope.session(), VQD4K18_READ_BUFFER_SIZE, piece, &count),
                    "reading the answer");
        if (count <= 0) break;
        answer.append(piece, static_cast<std::size_t>(count));
        // A serial read ends at the carriage return that closes the answer, or with a full piece.
        if (count < VQD4K18_READ_BUFFER_SIZE || piece[count - 1] == '\r') break;
    }
    answer = without_line_end(answer) + "\n";
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return 0;
}

}  // namespace

const Subcommand kFind{"find", "search for the instrument and say where it answered", kFindUsage, run_find};
const Subcommand kIdn{"idn", "identity, driver revision, self-test and error queue", kIdnUsage, run_idn};
const Subcommand kRaw{"raw", "send one command line and print the answer", kRawUsage, run_raw};

}  // namespace vqd4k18::cli

// find, idn and raw: what every instrument answers, with nothing set up.
#include "command_support.h"
#include "json.h"
#include "outputs.h"

#include "platform/lan/portmapper.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

namespace vqd4k18::cli {

namespace {

constexpr const char *kFindUsage =
    "usage: vqd4k18 find [--resource NAME | --lan HOST]\n"
    "\n"
    "Searches the serial ports of this computer for the instrument and says on which port it\n"
    "answered and what it is. The search probes ports 2 to 19; port n is the device named by\n"
    "$VQD4K18_ASRL<n>, else /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*; a port that another\n"
    "program holds is passed over. --resource (or $VQD4K18_RESOURCE) opens that instrument\n"
    "instead. It never uses the built-in simulator.\n"
    "--lan asks the portmapper of HOST (a name or an IPv4 address; port 111, or\n"
    "$VQD4K18_PORTMAPPER_PORT) whether it serves VXI-11, and prints the resource name to open.\n"
    "Only that host is asked: nothing is broadcast.\n";

constexpr int kLanWaitMs = 3000;

constexpr const char *kIdnUsage =
    "usage: vqd4k18 idn [--json] [--resource NAME]\n"
    "\n"
    "Prints the instrument's identity, the driver revision, the result of the instrument's\n"
    "self-test and every entry of its error queue; --json prints them as one JSON object.\n"
    "Exits 1 when the self-test fails.\n";

constexpr const char *kRawUsage =
    "usage: vqd4k18 raw COMMAND... [--read | --no-read] [--out FILE [--overwrite]]\n"
    "                  [--resource NAME]\n"
    "\n"
    "Sends one command line to the instrument (the words joined by blanks, a carriage return\n"
    "added when missing) and prints the answer. The answer is read when the line holds a '?'\n"
    "or --read is given. A block answer (#<n><length><data>) is read whole by its length;\n"
    "its length and first and last bytes are printed, or --out writes its data to FILE (-:\n"
    "standard output; a text answer less its line end). Then the instrument's error queue is\n"
    "read: what the instrument refused is printed and the program exits 1.\n";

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

// The port whose device is this one, 0 when no port names it.
int port_of_device(const std::string &device) {
    char wanted[PATH_MAX];
    if (!::realpath(device.c_str(), wanted)) return 0;
    for (int port = 1; port <= kLastMappedPort; ++port) {
        char resolved[PATH_MAX];
        if (::realpath(device_of_port(port).c_str(), resolved) && std::strcmp(resolved, wanted) == 0) return port;
    }
    return 0;
}

// An instrument a search found: where, and what it said it is.
struct Found {
    std::string where, identity;
};

// Opens the resource (with USB: the driver's serial search) and says where it answered.
Found open_and_locate(const std::string &resource) {
    const auto before = open_devices();
    Instrument scope(Target{resource, false});
    std::string where = resource;
    for (const std::string &device : open_devices()) {
        if (before.count(device)) continue;
        const int port = port_of_device(device);
        where = port ? "ASRL" + std::to_string(port) + " (" + device + ")" : device;
    }
    return {where, revisions_of(scope).instrument};
}

// The resource name of the VXI-11 service that the host's portmapper knows.
int find_on_lan(const std::string &host) {
    platform::HostAddress address;
    if (platform::resolve_host(host, true, &address) < VI_SUCCESS)
        throw std::runtime_error("no IPv4 address for host " + host);
    unsigned short port = 0;
    if (platform::look_up_vxi11_core(address, kLanWaitMs, &port) < VI_SUCCESS)
        throw std::runtime_error("no VXI-11 service on " + host + " (its portmapper does not answer or knows none)");
    std::printf("found:      TCPIP::%s::INSTR\n", host.c_str());
    std::printf("core channel on port %u of %s\n", port, address.numeric.c_str());
    return 0;
}

int run_find(Args &args, const Globals &globals) {
    const std::optional<std::string> lan_host = args.value("--lan");
    no_positionals(args);
    if (lan_host) return find_on_lan(*lan_host);
    // With no resource named, the serial search of this computer's ports.
    const Found found = open_and_locate(choose_target(globals.resource).resource);
    std::printf("found:      %s\n", found.where.c_str());
    std::printf("instrument: %s\n", found.identity.c_str());
    return 0;
}

int run_idn(Args &args, const Globals &globals) {
    const bool json = args.flag("--json");
    no_positionals(args);
    Instrument scope(choose_target(globals.resource));
    const Revisions revisions = revisions_of(scope);
    ViInt16 result = 0;
    ViChar test_message[VQD4K18_SELF_TEST_MESSAGE_SIZE] = "";
    scope.check(vqd4k18_selfTest(scope.session(), &result, test_message), "running the self-test");
    const std::vector<ErrorEntry> queue = read_error_queue(scope);

    if (json) {
        std::vector<std::string> entries;
        for (const ErrorEntry &e : queue) {
            // The instrument quotes its text; JSON has quotes of its own.
            const bool quoted = e.text.size() >= 2 && e.text.front() == '"' && e.text.back() == '"';
            const std::string message = quoted ? e.text.substr(1, e.text.size() - 2) : e.text;
            entries.push_back(JsonObject().integer("code", e.code).text("message", message).str());
        }
        std::printf("%s\n", JsonObject()
                                .text("instrument", revisions.instrument)
                                .text("driver", revisions.driver)
                                .json("self_test", JsonObject().integer("result", result).text("message", test_message).str())
                                .json("error_queue", json_array(entries))
                                .str()
                                .c_str());
    } else {
        std::printf("instrument:  %s\ndriver:      %s\n", revisions.instrument.c_str(), revisions.driver.c_str());
        std::printf("self-test:   %d (%s)\n", result, test_message);
        std::printf("error queue:%s\n", queue.empty() ? " empty" : "");
        for (const ErrorEntry &e : queue) std::printf("  %ld,%s\n", e.code, e.text.c_str());
    }
    if (result != 0)
        throw DriverFailure("the instrument's self-test reported " + std::to_string(result), VQD4K18_ERROR_SELF_TEST);
    return 0;
}

// "  first 16: 23 36 ..." lines: a block is summarised, never dumped.
void print_block_summary(std::string_view data) {
    constexpr std::size_t kShown = 16;
    auto hex = [](std::string_view bytes) {
        std::string out;
        for (const char c : bytes) {
            char two[4];
            std::snprintf(two, sizeof two, " %02x", static_cast<unsigned char>(c));
            out += two;
        }
        return out;
    };
    std::printf("block of %zu bytes\n", data.size());
    if (data.size() <= 2 * kShown) {
        if (!data.empty()) std::printf("  bytes:%s\n", hex(data).c_str());
        return;
    }
    std::printf("  first %zu:%s\n  last %zu: %s\n", kShown, hex(data.substr(0, kShown)).c_str(), kShown,
                hex(data.substr(data.size() - kShown)).c_str() + 1);
}

// Whether the error queue holds anything, printed as what the instrument refused.
bool report_refusal(const Instrument &scope, const std::string &command) {
    const std::vector<ErrorEntry> refused = read_error_queue(scope);
    if (refused.empty()) return false;
    std::fflush(stdout);
    std::fprintf(stderr, "vqd4k18 raw: the instrument refused '%s':\n%s", without_line_end(command).c_str(),
                 queue_lines(refused).c_str());
    return true;
}

int run_raw(Args &args, const Globals &globals) {
    const bool force_read = args.flag("--read");
    const bool no_read = args.flag("--no-read");
    const auto out_path = args.value("--out");
    const bool overwrite = args.flag("--overwrite");
    if (force_read && no_read) throw UsageError("--read and --no-read exclude each other");
    if (out_path && no_read) throw UsageError("--out needs the answer: it excludes --no-read");
    if (out_path && out_path->empty()) throw UsageError("an output file needs a name");
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing the command");
    std::string command;
    for (const std::string &word : words) command += (command.empty() ? "" : " ") + word;
    if (command.empty()) throw UsageError("the command is empty");
    if (command.back() != '\r') command += '\r';
    const bool read = force_read || out_path || (!no_read && command.find('?') != std::string::npos);

    std::unique_ptr<Output> out;
    if (out_path) {
        refuse_existing(*out_path, overwrite);
        out = std::make_unique<Output>(*out_path);
    }
    // Opening the session clears the error queue: what it holds afterwards is this command's.
    Instrument scope(choose_target(globals.resource));
    send(scope, command);
    std::optional<Answer> answer;
    if (read) {
        try {
            answer = read_answer(scope);
        } catch (const DriverFailure &failure) {
            // An instrument answers nothing to a query it refuses; its error queue says why.
            if (failure.status != VI_ERROR_TMO) throw;
            if (report_refusal(scope, command)) return 1;
            throw;
        }
    }
    if (answer) {
        if (out) {
            std::fwrite(answer->data().data(), 1, answer->data().size(), out->stream());
            out->commit();
            if (!out->is_standard_output())
                std::printf("%zu bytes written to %s\n", answer->data().size(), out->path().c_str());
        } else if (answer->block) {
            print_block_summary(answer->data());
        } else {
            std::fwrite(answer->data().data(), 1, answer->data().size(), stdout);
            std::fputc('\n', stdout);
        }
    }
    return report_refusal(scope, command) ? 1 : 0;
}

}  // namespace

const Subcommand kFind{"find", "search this computer's serial ports (or one host, --lan) for the instrument", kFindUsage, run_find};
const Subcommand kIdn{"idn", "identity, driver revision, self-test and error queue", kIdnUsage, run_idn};
const Subcommand kRaw{"raw", "send one command line and print the answer", kRawUsage, run_raw};

}  // namespace vqd4k18::cli

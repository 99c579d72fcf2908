// find, idn and raw: what every instrument answers, with nothing set up.
#include "command_support.h"
#include "format/engineering.h"
#include "json.h"
#include "outputs.h"

#include "text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace vqd4k18::cli {

namespace {

// The default and the split of the wait are plain text here: "default 3 s" repeats
// kDefaultLanWaitS, and "a third of it" repeats the wait_ms / 3 in find_on_local_networks. Change
// them together.
constexpr const char *kFindUsage =
    "usage: vqd4k18 find [--resource NAME | --lan [HOST] [--timeout SECONDS]]\n"
    "\n"
    "Searches the serial ports of this computer for the instrument and says on which port it\n"
    "answered and what it is: the resource name printed opens it again with --resource. The\n"
    "search probes ports 2 to 19; port n is the device named by $VQD4K18_ASRL<n>, else\n"
    "/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*; a port that another program holds is passed over. --resource (or $VQD4K18_RESOURCE) opens that instrument\n"
    "instead. It never uses the built-in simulator.\n"
    "--lan asks the portmapper of HOST (a name or an IPv4 address; port 111, or\n"
    "$VQD4K18_PORTMAPPER_PORT) whether it serves VXI-11, and prints the resource name to open.\n"
    "--lan with no HOST broadcasts that question on every local network and lists each\n"
    "instrument that answers, with its identity. --timeout bounds the wait for HOST's name and\n"
    "portmapper (default 3 s), or for the answers to the broadcast (a third of it) and then\n"
    "each identity.\n";

constexpr double kDefaultLanWaitS = 3.0;
// Upper limit for find's --timeout. The usage error in run_find spells it out as 600 s, so the two
// must agree.
constexpr double kLongestLanWaitS = 600.0;
// raw keeps at most this much of an answer, and waits this long for it unless told otherwise.
constexpr std::size_t kLongestRawAnswer = 64u << 20;
// Stated again as "default 20" in kRawUsage, as the 64 MiB limit above is.
constexpr double kDefaultRawTimeoutS = 20.0;
constexpr double kLongestRawTimeoutS = 3600.0;

constexpr const char *kIdnUsage =
    "usage: vqd4k18 idn [--self-test] [--json] [--resource NAME]\n"
    "\n"
    "Prints the instrument's identity, the driver revision, the resource name the session\n"
    "opened (the port a search found, to pass to --resource) and every entry of its error\n"
    "queue; --json prints them as one JSON object. --self-test also runs the instrument's\n"
    "self-test (it may take up to 80 s) and exits 1 when it fails.\n";

constexpr const char *kRawUsage =
    "usage: vqd4k18 raw COMMAND... [--read | --no-read] [--out FILE [--overwrite]]\n"
    "                  [--timeout SECONDS] [--resource NAME]\n"
    "\n"
    "Sends one command line to the instrument (the words joined by blanks, a carriage return\n"
    "added when missing) and prints the answer. The answer is read when the line holds a '?'\n"
    "or --read is given. A block answer (#<n><length><data>) is read whole by its length;\n"
    "its length and first and last bytes are printed, or --out writes its data to FILE (-:\n"
    "standard output; a text answer less its line end). A text answer is printed with its\n"
    "control characters escaped (\\r, \\x1b). At most 64 MiB of an answer is kept, and the\n"
    "answer is waited for up to --timeout seconds (default 20); when none has come after a\n"
    "moment the error queue is asked, so a refused query ends at once. Then the instrument's\n"
    "error queue is read: what the instrument refused is printed and the program exits 1.\n";

// The resource name of the VXI-11 service that the host's portmapper knows.
int find_on_lan(const std::string &host, ViUInt32 wait_ms) {
    ViChar resource[256] = "";
    ViUInt16 port = 0;
    const ViStatus status = vqd4k18ext_lanInstrument(host.c_str(), wait_ms, resource, sizeof resource, &port);
    if (status < VI_SUCCESS) {
        // The status alone doesn't say why the open failed, so the library is asked for a cause.
        // If that call fails too or knows no cause, the plain status is thrown; otherwise its
        // description makes the message.
        ViInt32 cause = VQD4K18EXT_OPEN_CAUSE_NONE;
        char description[128] = "";
        if (vqd4k18ext_openCause(&cause, description, sizeof description) < VI_SUCCESS ||
            cause == VQD4K18EXT_OPEN_CAUSE_NONE)
            throw DriverFailure("no VXI-11 service on " + host, status);
        // The length of the wait is added only when nobody answered, since only then could a
        // longer --timeout help. A wait_ms of 3000 is shown as 3 s.
        const std::string within = cause == VQD4K18EXT_OPEN_CAUSE_NO_ANSWER
                                       ? " (waited " + format::engineering(wait_ms / 1000.0, "s") + ")"
                                       : "";
        throw std::runtime_error("no VXI-11 service on " + host + ": " + description + within);
    }
    std::printf("found:      %s\n", resource);
    std::printf("core channel on port %u\n", port);
    return 0;
}

// Every VXI-11 instrument that answers the discovery broadcast on the local networks.
int find_on_local_networks(ViUInt32 wait_ms) {
    // The reply is text with one instrument per line: resource name, a tab, then the identity.
    std::vector<char> list(64 * 1024);
    ViInt32 found = 0;
    // A third of the wait goes to the broadcast: the default 3000 ms gives 1000 ms.
    const ViStatus status =
        vqd4k18ext_discoverLan(wait_ms / 3, list.data(), static_cast<ViInt32>(list.size()), &found);
    // A broadcast that failed and one that nobody answered are separate errors, so an empty
    // network isn't reported as a driver failure.
    if (status < VI_SUCCESS) throw DriverFailure("the discovery broadcast failed", status);
    if (found == 0) throw std::runtime_error("no VXI-11 instrument answered on the local networks");
    std::string_view lines(list.data());
    while (!lines.empty()) {
        const std::size_t line_end = lines.find('\n');
        const std::string_view line = lines.substr(0, line_end);
        const std::size_t tab = line.find('\t');
        // A line without a tab has no identity. The test is needed because npos + 1 wraps to 0,
        // which would hand back the whole line, resource name included, as the identity.
        const std::string identity(tab == std::string_view::npos ? "" : line.substr(tab + 1));
        // The precision stops the output at the tab, as a string_view has no terminator of its
        // own. With no tab, substr takes the whole line.
        std::printf("found:      %.*s\n", static_cast<int>(line.substr(0, tab).size()), line.data());
        std::printf("instrument: %s\n", identity.empty() ? "(no answer to *IDN?)" : printable(identity).c_str());
        // The last line may lack a line end. Then the whole rest is removed: npos + 1 would be 0,
        // nothing would be removed and the loop would never end.
        lines.remove_prefix(line_end == std::string_view::npos ? lines.size() : line_end + 1);
    }
    return 0;
}

// Chooses between three searches: a named host, a broadcast, or the serial ports. In the serial
// case only the resource of the chosen target is used and its other field is set to false, whereas
// idn and raw pass the target on whole.
int run_find(Args &args, const Globals &globals) {
    // Three cases: no value when --lan is absent, an empty string when it stands alone, and
    // otherwise the host. Line by line below, the first means the serial search and the second the
    // broadcast.
    const std::optional<std::string> lan_host = args.value_or_bare("--lan");
    const auto timeout_text = args.value("--timeout");
    no_positionals(args);
    if (timeout_text && !lan_host) throw UsageError("--timeout goes with --lan");
    const double wait_s = timeout_text ? parse_real("--timeout", *timeout_text) : kDefaultLanWaitS;
    // Written as a negated range so that a NaN, which fails every comparison, is refused too. The
    // default of 3 s is in range, so timeout_text holds a value whenever the message is built.
    if (!(wait_s > 0 && wait_s <= kLongestLanWaitS))
        throw UsageError("--timeout: " + *timeout_text + " is not a time from 0 to 600 s");
    // Whole milliseconds, with the fraction cut off: 0.25 s becomes 250. The upper limit gives
    // 600000, well within 32 bits.
    const auto wait_ms = static_cast<ViUInt32>(wait_s * 1000);
    if (lan_host) return lan_host->empty() ? find_on_local_networks(wait_ms) : find_on_lan(*lan_host, wait_ms);
    // With no resource named, the serial search of this computer's ports.
    Instrument scope(Target{choose_target(globals.resource).resource, false});
    const std::string resource = scope.resource_name();
    const std::string device = serial_device_of(resource);
    std::printf("found:      %s\n", resource.c_str());
    if (!device.empty()) std::printf("device:     %s\n", device.c_str());
    std::printf("instrument: %s\n", printable(revisions_of(scope).instrument).c_str());
    return 0;
}

// Collects everything before printing anything, so a driver error on the way leaves no
// half-written report or JSON object on standard output.
int run_idn(Args &args, const Globals &globals) {
    const bool json = args.flag("--json");
    const bool self_test = args.flag("--self-test");
    no_positionals(args);
    Instrument scope(choose_target(globals.resource));
    const Revisions revisions = revisions_of(scope);
    ViInt16 result = 0;
    ViChar test_message[VQD4K18_SELF_TEST_MESSAGE_SIZE] = "";
    // Two outcomes are kept apart: check throws when the call itself fails, while the instrument's
    // verdict lands in result and is judged only after the report is printed. Without --self-test,
    // result stays 0.
    if (self_test) scope.check(vqd4k18_selfTest(scope.session(), &result, test_message), "running the self-test");
    // Read after the self-test, so that errors the test leaves in the queue are listed as well.
    const std::vector<ErrorEntry> queue = read_error_queue(scope);

    if (json) {
        std::vector<std::string> entries;
        for (const ErrorEntry &e : queue) {
            // The instrument quotes its text; JSON has quotes of its own.
            const bool quoted = e.text.size() >= 2 && e.text.front() == '"' && e.text.back() == '"';
            // Takes one quote off each end, so "abc" in quotes becomes abc. The size test keeps a
            // text that is a single quote character from counting as both its opening and closing
            // quote.
            const std::string message = quoted ? e.text.substr(1, e.text.size() - 2) : e.text;
            entries.push_back(JsonObject().integer("code", e.code).text("message", message).str());
        }
        JsonObject out;
        out.text("instrument", revisions.instrument).text("driver", revisions.driver).text("resource", scope.resource_name());
        // The key is present only when the test was asked for, so a reader of the JSON can tell a
        // test that passed from one that never ran.
        if (self_test) out.json("self_test", JsonObject().integer("result", result).text("message", test_message).str());
        std::printf("%s\n", out.json("error_queue", json_array(entries)).str().c_str());
    } else {
        std::printf("instrument:  %s\ndriver:      %s\nresource:    %s\n", printable(revisions.instrument).c_str(),
                    revisions.driver.c_str(), scope.resource_name().c_str());
        if (self_test) std::printf("self-test:   %d (%s)\n", result, printable(test_message).c_str());
        std::printf("error queue:%s\n", queue.empty() ? " empty" : "");
        for (const ErrorEntry &e : queue) std::printf("  %ld,%s\n", e.code, printable(e.text).c_str());
    }
    // Comes last so that a failed self-test still leaves the full report, error queue included, on
    // standard output.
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
            // The cast matters where char is signed: byte ff would otherwise be widened to a
            // negative int and printed as ffffffff. Each byte takes a blank, two digits and the
            // terminator, which fills two exactly.
            std::snprintf(two, sizeof two, " %02x", static_cast<unsigned char>(c));
            out += two;
        }
        return out;
    };
    std::printf("block of %zu bytes\n", data.size());
    // Up to 32 bytes are shown whole, because the first and last 16 would otherwise overlap. From
    // 33 bytes on, the middle is left out.
    if (data.size() <= 2 * kShown) {
        if (!data.empty()) std::printf("  bytes:%s\n", hex(data).c_str());
        return;
    }
    // Each hex string begins with a blank. The first line uses it as the gap after the colon; the
    // last line has a blank in its format, so + 1 skips the string's own.
    std::printf("  first %zu:%s\n  last %zu: %s\n", kShown, hex(data.substr(0, kShown)).c_str(), kShown,
                hex(data.substr(data.size() - kShown)).c_str() + 1);
}

// Whether the error queue holds anything, printed as what the instrument refused.
bool report_refusal(const std::vector<ErrorEntry> &refused, const std::string &command) {
    if (refused.empty()) return false;
    // Standard output is buffered and standard error is not, so the flush keeps an answer already
    // printed ahead of the refusal when both go to the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "vqd4k18 raw: the instrument refused '%s':\n%s", printable(without_line_end(command)).c_str(),
                 queue_lines(refused).c_str());
    return true;
}

// The answer to the command, waited for in slices: a query the instrument refused sends no
// answer, and its error queue says so long before the time-out would.
class AnswerWait {
public:
    // Keeps references to scope and command, so both must outlive the object. run_raw uses it as a
    // temporary within one statement, which meets that.
    AnswerWait(const Instrument &scope, const std::string &command, double timeout_s)
        : scope_(scope), command_(command), timeout_ms_(static_cast<ViUInt32>(timeout_s * 1000)) {}

    // The answer, or nothing when the instrument refused the command (reported already).
    std::optional<Answer> take() {
        // The session's own time-out is saved because each slice replaces it. It is put back
        // before the answer is returned, before the error queue is asked and before the time-out
        // failure is thrown.
        ViUInt32 session_timeout = 0;
        scope_.check(vqd4k18ext_getTimeout(scope_.session(), &session_timeout), "reading the time-out");
        answer_.bytes.resize(kLongestRawAnswer);
        // The limit covers the whole wait, including the time spent on the error queue, and not
        // each slice.
        const auto start = Clock::now();
        bool asked_queue = false;
        for (;;) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (spent >= timeout_ms_) break;
            // The last slice is cut to what is left: with 20000 ms allowed and 19900 spent, it
            // lasts 100 ms instead of 300.
            const ViUInt32 slice = std::min<ViUInt32>(kSliceMs, timeout_ms_ - static_cast<ViUInt32>(spent));
            scope_.check(vqd4k18ext_setTimeout(scope_.session(), slice), "setting the time-out");
            const ViStatus status = read_slice();
            // Only a time-out keeps the loop going. Success and any other error both end it, and
            // the time-out is restored before check can throw.
            if (status != VI_ERROR_TMO) {
                vqd4k18ext_setTimeout(scope_.session(), session_timeout);
                scope_.check(status, "reading the answer");
                return answer_;
            }
            // Nothing yet: the error queue tells a refused query at once. Asked only while nothing
            // of the answer has come, so the two answers cannot mix.
            if (!asked_queue && held_ == 0) {
                asked_queue = true;
                // The queue exchange runs under the session's normal time-out, not the short
                // slice.
                vqd4k18ext_setTimeout(scope_.session(), session_timeout);
                if (refused()) return std::nullopt;
                // Goes to standard error so that standard output carries nothing but the answer,
                // which matters with --out -.
                std::fprintf(stderr, "vqd4k18 raw: the instrument accepted '%s' and has not answered yet: waiting up to %s\n",
                             printable(without_line_end(command_)).c_str(),
                             format::engineering(timeout_ms_ / 1000.0, "s").c_str());
            }
        }
        vqd4k18ext_setTimeout(scope_.session(), session_timeout);
        throw DriverFailure("no whole answer within " + format::engineering(timeout_ms_ / 1000.0, "s") + " (" +
                                std::to_string(held_) + " bytes received)",
                            VI_ERROR_TMO);
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr ViUInt32 kSliceMs = 300;

    // Waits one slice for more of the answer. The count held so far is passed in and the new total
    // comes back, so a long answer builds up in one buffer over several slices.
    ViStatus read_slice() {
        ViUInt32 got = 0, offset = 0, length = 0;
        ViInt32 reason = 0;
        const ViStatus status =
            vqd4k18ext_readResponse(scope_.session(), reinterpret_cast<ViByte *>(&answer_.bytes[0]),
                                    static_cast<ViUInt32>(answer_.bytes.size()), held_, &got, &reason, &offset, &length);
        // Stored before the time-out test, so that bytes from an unfinished slice count in the
        // next one and in the final failure message.
        held_ = got;
        if (status == VI_ERROR_TMO) return status;
        // Only a finished read trims the buffer to the bytes received; after a time-out it keeps
        // its full size for the next slice.
        answer_.bytes.resize(got);
        answer_.data_offset = offset;
        answer_.data_length = length;
        if (reason == VQD4K18EXT_READ_COUNT)
            throw std::runtime_error("the answer runs past " + std::to_string(kLongestRawAnswer) +
                                     " bytes: stopped reading there, the rest dropped");
        return status;
    }

    // Asks the error queue. Its answer may be the command's own late answer: then that is kept,
    // and the queue's answer read after it.
    bool refused() {
        send(scope_, "SYST:ERR?\r");
        const Answer first = read_answer(scope_);
        ErrorEntry entry{};
        if (!parse_entry(first.bytes, &entry)) {
            answer_ = first;
            held_ = static_cast<ViUInt32>(first.bytes.size());
            read_answer(scope_);
            return false;
        }
        // Code 0 is the instrument's way of saying the queue is empty, so the command was accepted
        // and the wait goes on.
        if (entry.code == 0) return false;
        // Reading an entry takes it off the queue, so the one already read is put first and the
        // rest follow in their order.
        std::vector<ErrorEntry> entries{entry};
        for (const ErrorEntry &more : read_error_queue(scope_)) entries.push_back(more);
        return report_refusal(entries, command_);
    }

    const Instrument &scope_;
    const std::string &command_;
    const ViUInt32 timeout_ms_;
    Answer answer_;
    ViUInt32 held_ = 0;
};

// Checks all arguments, then prepares the output file, then opens the session, sends, reads and
// finally asks the error queue. Returns 1 when the instrument refused something.
int run_raw(Args &args, const Globals &globals) {
    const bool force_read = args.flag("--read");
    const bool no_read = args.flag("--no-read");
    const auto out_path = args.value("--out");
    const bool overwrite = args.flag("--overwrite");
    const auto timeout_text = args.value("--timeout");
    const double timeout_s = timeout_text ? parse_real("--timeout", *timeout_text) : kDefaultRawTimeoutS;
    if (timeout_s <= 0 || timeout_s > kLongestRawTimeoutS)
        throw UsageError("--timeout: " + *timeout_text + " is not a time from 0 to 3600 s");
    if (force_read && no_read) throw UsageError("--read and --no-read exclude each other");
    if (out_path && no_read) throw UsageError("--out needs the answer: it excludes --no-read");
    if (out_path && out_path->empty()) throw UsageError("an output file needs a name");
    const auto words = args.positionals();
    if (words.empty()) throw UsageError("missing the command");
    std::string command;
    // Joins the words with single blanks and none in front: A and B become "A B".
    for (const std::string &word : words) command += (command.empty() ? "" : " ") + word;
    // Differs from the test on words: one empty quoted argument is a word but yields no command.
    if (command.empty()) throw UsageError("the command is empty");
    if (command.back() != '\r') command += '\r';
    // --out asks for an answer even without a '?'. --no-read only overrules the '?', since the
    // checks above exclude it alongside the other two.
    const bool read = force_read || out_path || (!no_read && command.find('?') != std::string::npos);

    // The file is dealt with before the session opens, so an exception here ends the run before
    // anything is sent.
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
        answer = AnswerWait(scope, command, timeout_s).take();
        // Nothing came back because the command was refused, and take has already printed why.
        // Returning here leaves out uncommitted.
        if (!answer) return 1;
    }
    if (answer) {
        if (out) {
            std::fwrite(answer->data().data(), 1, answer->data().size(), out->stream());
            out->commit();
            // The byte count is left out when the data itself went to standard output, where it
            // would end up mixed in.
            if (!out->is_standard_output())
                std::printf("%zu bytes written to %s\n", answer->data().size(), out->path().c_str());
        } else if (answer->block()) {
            print_block_summary(answer->data());
        } else {
            std::printf("%s\n", printable(answer->data()).c_str());
        }
    }
    // Also catches errors raised by commands that send no answer, and those queued alongside one
    // that did. The answer is already out by then, yet the exit code is 1.
    return report_refusal(read_error_queue(scope), command) ? 1 : 0;
}

}  // namespace

// The handlers are in an unnamed namespace, so other source files reach them only through these
// three constants.
const Subcommand kFind{"find", "search this computer's serial ports (or one host, --lan) for the instrument", kFindUsage, run_find};
const Subcommand kIdn{"idn", "identity, driver revision, resource and error queue (--self-test on request)", kIdnUsage,
                     run_idn};
const Subcommand kRaw{"raw", "send one command line and print the answer", kRawUsage, run_raw};

}  // namespace vqd4k18::cli

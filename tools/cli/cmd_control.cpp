// The everyday controls: the trigger alone, autoset, reset, device clear, hardcopy, self-test.
#include "command_support.h"
#include "format/engineering.h"
#include "outputs.h"
#include "text.h"
#include "trigger_options.h"

#include <cstdio>
#include <string>

namespace vqd4k18::cli {

namespace {

constexpr const char *kTriggerUsageHead =
    "usage: vqd4k18 trigger [trigger options] [--resource NAME]\n"
    "\n"
    "Sets up the trigger and nothing else: an edge trigger (with a pulse-width or a delayed\n"
    "trigger when asked), in the mode given.\n"
    "\n";

constexpr const char *kAutosetUsage =
    "usage: vqd4k18 autoset [--resource NAME]\n"
    "\n"
    "Lets the instrument find ranges, timebase and trigger for the signals it sees.\n";

constexpr const char *kResetUsage =
    "usage: vqd4k18 reset [--resource NAME]\n"
    "\n"
    "Puts the instrument back to its default settings.\n";

constexpr const char *kClearUsage =
    "usage: vqd4k18 clear [--resource NAME]\n"
    "\n"
    "Device clear: ends whatever the instrument was half-way through receiving or sending and\n"
    "drops what waits on the line, the rescue when a line is stuck (a program that left an\n"
    "answer unread, a command cut short).\n";

constexpr const char *kHardcopyUsage =
    "usage: vqd4k18 hardcopy --file NAME [--to PATH [--overwrite]] [--format FORMAT] [--colour]\n"
    "       vqd4k18 hardcopy --port serial|centronics|network [--format FORMAT] [--colour]\n"
    "                        [--resource NAME]\n"
    "\n"
    "Prints the screen: into the instrument's file NAME (eight characters), copied on to the\n"
    "computer file PATH with --to, or to one of its ports. FORMAT is the printer language or\n"
    "picture format: ibm, epson, canon, pcl, dpu, postscript, bmp or gif (default bmp).\n";

constexpr const char *kSelftestUsage =
    "usage: vqd4k18 selftest [--resource NAME]\n"
    "\n"
    "Runs the instrument's self-test (it may take up to 80 s) and prints its result; exits 1\n"
    "when it fails.\n";

// The destination code for a file. It follows the indexes 0 to 2 that --port yields for serial,
// centronics and network, so the order of that list is part of the driver's numbering.
constexpr ViInt16 kFilePort = 3;
constexpr std::size_t kHardcopyNameLength = 8;

int run_trigger(Args &args, const Globals &globals) {
    // Parsed before the instrument is opened, so a mistake in the options leaves its trigger as it
    // was.
    const TriggerSettings t = trigger_settings(args, 1);
    no_positionals(args);
    Instrument scope(choose_target(globals.resource));
    set_up_trigger(scope, t);
    // Indexed by t.mode, so the order of the words must follow the mode numbers 0, 1 and 2.
    static const char *const kModes[] = {"normal", "auto", "single"};
    // Pulse width is tested before delay, so it names the trigger if both are set. An input number
    // of 0 means the source is no channel, and then source 2 reads as "ext" and what is left as
    // "line". The temporary "input N" string lives until printf has returned, so passing its
    // c_str() is valid.
    std::printf("trigger: %s on %s, %s edge, level %s, %s mode\n",
                t.pulse_comparison ? "pulse width" : t.delay_s ? "delayed" : "edge",
                trigger_input(t) ? ("input " + std::to_string(trigger_input(t))).c_str() : t.source == 2 ? "ext" : "line",
                t.rising ? "rising" : "falling", format::engineering(t.level_v, "V").c_str(), kModes[t.mode]);
    return 0;
}

// A subcommand that is one driver call.
int run_one(Args &args, const Globals &globals, ViStatus (*call)(ViSession), const char *doing, const char *done) {
    no_positionals(args);
    Instrument scope(choose_target(globals.resource));
    scope.check(call(scope.session()), doing);
    std::printf("%s\n", done);
    return 0;
}

int run_autoset(Args &args, const Globals &globals) {
    return run_one(args, globals, vqd4k18_runAutoset, "running the autoset", "autoset done");
}

int run_reset(Args &args, const Globals &globals) {
    return run_one(args, globals, vqd4k18_reset, "resetting the instrument", "instrument reset");
}

int run_clear(Args &args, const Globals &globals) {
    return run_one(args, globals, vqd4k18ext_clear, "clearing the device", "device cleared");
}

int run_hardcopy(Args &args, const Globals &globals) {
    const auto file = args.value("--file");
    const auto port = args.value("--port");
    const auto to = args.value("--to");
    const bool overwrite = args.flag("--overwrite");
    const auto format_text = args.value("--format");
    const bool colour = args.flag("--colour");
    no_positionals(args);
    // has_value() is equal when both are given and when neither is, so this one test refuses both
    // cases.
    if (file.has_value() == port.has_value()) throw UsageError("give one of --file and --port");
    if (to && !file) throw UsageError("--to copies the instrument file: it needs --file");
    // Together with the test above it makes a chain: --overwrite needs --to, and --to needs
    // --file. A hardcopy to a port can therefore carry neither.
    if (overwrite && !to) throw UsageError("--overwrite belongs to --to");
    // The index in this list goes to the driver as the format code, so the words must keep their
    // order. The default 6 is "bmp", counting from ibm as 0.
    const int format =
        format_text ? parse_choice("--format", *format_text, {"ibm", "epson", "canon", "pcl", "dpu", "postscript", "bmp", "gif"})
                    : 6;
    const ViInt16 destination =
        port ? static_cast<ViInt16>(parse_choice("--port", *port, {"serial", "centronics", "network"})) : kFilePort;
    std::string name = file.value_or("");
    // The name must have exactly eight characters; a shorter one is refused here, not padded.
    if (file && name.size() != kHardcopyNameLength)
        throw UsageError("--file: '" + printable(name) + "' is not a name of eight characters");
    if (file) check_file_name(name, kInstrument, nullptr);
    // The computer's side is checked before anything is printed, so a path that is refused costs
    // no hardcopy.
    if (to) {
        refuse_existing(*to, overwrite);
        require_writable_folder(*to);
    }

    Instrument scope(choose_target(globals.resource));
    // The driver takes the name as a writable pointer, hence &name[0] on a local copy. A port has
    // no file, so it gets a null pointer instead.
    scope.check(vqd4k18_setHardcopy(scope.session(), static_cast<ViInt16>(format), destination, file ? &name[0] : nullptr,
                                    colour ? VI_TRUE : VI_FALSE),
                "setting up the hardcopy");
    // Setup and start are two calls, and the start relies on the format and destination set just
    // before.
    scope.check(vqd4k18_runHardcopy(scope.session(), VI_TRUE), "starting the hardcopy");
    // A port hardcopy returns as soon as it has been started; only the file case waits for the
    // end.
    if (!file) {
        std::printf("hardcopy sent to the %s port\n", port->c_str());
        return 0;
    }
    // The hardcopy runs on after its start; the file is complete once the instrument says so.
    scope.check(vqd4k18_writeInstrData(scope.session(), const_cast<ViString>("*OPC?\r")), "waiting for the hardcopy");
    // The wait happens here: *OPC? is answered when pending operations are complete. The content
    // of the answer is not needed, but it must be read, or it would still be on the line when the
    // copy below begins its own exchange.
    read_answer(scope);
    if (!to) {
        std::printf("hardcopy in instrument file %s\n", name.c_str());
        return 0;
    }
    // Runs after the wait, since an earlier copy could catch a file that is still being written.
    // The overwrite choice goes along because the earlier check was made before the hardcopy ran.
    scope.check(vqd4k18ext_fileToPath(scope.session(), name.c_str(), to->c_str(), overwrite ? VI_TRUE : VI_FALSE),
                "copying " + name + " to " + *to);
    std::printf("hardcopy in instrument file %s, copied to %s\n", name.c_str(), to->c_str());
    return 0;
}

int run_selftest(Args &args, const Globals &globals) {
    no_positionals(args);
    Instrument scope(choose_target(globals.resource));
    // The self-test may take 80 s: the session waits that long for its answer.
    constexpr ViUInt32 kSelfTestTimeoutMs = 90000;
    // Has to come before the self-test call, which blocks until the result arrives. 90000 ms
    // leaves 10 s beyond the 80 s the test may take.
    scope.check(vqd4k18ext_setTimeout(scope.session(), kSelfTestTimeoutMs), "setting the time-out");
    ViInt16 result = 0;
    ViChar message[VQD4K18_SELF_TEST_MESSAGE_SIZE] = "";
    scope.check(vqd4k18_selfTest(scope.session(), &result, message), "running the self-test");
    // Printed before the result is judged, so the instrument's number and message appear for a
    // failed test as well.
    std::printf("self-test: %d (%s)\n", result, printable(message).c_str());
    // Zero is the only pass. The driver call itself succeeded, so check() has nothing to report,
    // and a failed test has to be raised here to reach the exit status.
    if (result != 0)
        throw DriverFailure("the instrument's self-test reported " + std::to_string(result), VQD4K18_ERROR_SELF_TEST);
    return 0;
}

}  // namespace

// A string object, because the head is joined at run time to the option text shared through
// trigger_options.h. It must stay defined above kTrigger: objects in one source file are
// initialised in order, and kTrigger keeps a pointer into this string.
const std::string kTriggerHelp = std::string(kTriggerUsageHead) + kTriggerUsage;
const Subcommand kTrigger{"trigger", "set up the trigger alone", kTriggerHelp.c_str(), run_trigger};
const Subcommand kAutoset{"autoset", "let the instrument set itself up for its signals", kAutosetUsage, run_autoset};
const Subcommand kReset{"reset", "put the instrument back to its default settings", kResetUsage, run_reset};
const Subcommand kClear{"clear", "device clear: the rescue of a stuck line", kClearUsage, run_clear};
const Subcommand kHardcopy{"hardcopy", "print the screen to an instrument file, a computer file or a port",
                           kHardcopyUsage, run_hardcopy};
const Subcommand kSelftest{"selftest", "run the instrument's self-test (up to 80 s)", kSelftestUsage, run_selftest};

}  // namespace vqd4k18::cli

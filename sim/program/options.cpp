// The option table of vqd4k18-sim and the reading of its command line.
#include "sim/program/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace vqd4k18::sim::program {

namespace {

// Turns the command line into ProgramSettings by way of one table. parse_command_line splits off a
// value written after '=', asks find_option for the row, and calls the row's apply, which checks
// the value and stores it, mostly through the store helpers. usage_text prints the same rows, so a
// new option needs only a new row; --help and -h are handled outside the table. The constant below
// bounds --delay at ten minutes.
constexpr int kLongestDelayMs = 600000;

std::optional<double> number(std::string_view text) {
    const std::string copy(text);
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // An empty text, trailing characters ("5V"), an out-of-range number, "inf" and "nan" are all
    // refused.
    if (copy.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long long> whole_number(std::string_view text, long long min, long long max) {
    const std::string copy(text);
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    // Base 10 only, so "0x10" stops at the x and is refused. errno catches a number beyond long
    // long, which strtoll would clamp to a limit that might lie within the range.
    if (copy.empty() || *end != '\0' || errno != 0 || value < min || value > max) return std::nullopt;
    return value;
}

// Leaves the target alone on failure. min itself is accepted, so a frequency or amplitude of 0 is
// valid.
bool store_real(double *target, std::string_view text, double min) {
    const auto value = number(text);
    if (!value || *value < min) return false;
    *target = *value;
    return true;
}

// The range must fit T, since the cast after the check would otherwise change the value; on
// failure the target is left alone.
template <typename T>
bool store_whole(T *target, std::string_view text, long long min, long long max) {
    const auto value = whole_number(text, min, max);
    if (!value) return false;
    *target = static_cast<T>(*value);
    return true;
}

// Chosen for an optional target as the more specialized overload; it parses into a plain T and so
// ends in the one above. The optional is set only by a valid value, so --tcp 0 (a free port) stays
// distinct from no --tcp.
template <typename T>
bool store_whole(std::optional<T> *target, std::string_view text, long long min, long long max) {
    T value{};
    if (!store_whole(&value, text, min, max)) return false;
    *target = value;
    return true;
}

constexpr long long kLargestCount = 1LL << 40;

// An empty text is stored but reported as invalid, because main takes an empty path or identity to
// mean that the option was not given.
bool store_text(std::string *target, std::string_view text) {
    *target = std::string(text);
    return !text.empty();
}

// input counts from 1 and must come from find_option, which bounds it by kInputCount; nothing is
// checked here.
Signal &input_of(ProgramSettings &s, int input) { return s.inputs[static_cast<std::size_t>(input - 1)]; }

// Every row needs a help text, and every row but a heading needs apply. apply is a plain function
// pointer, so the lambdas in the table can capture nothing and work through their arguments.
struct Option {
    const char *name;        // a per-input option is written with the input's number after it;
                             // nullptr: a heading in the help, whose text is help
    const char *value_name;  // nullptr: the option takes no value
    bool per_input;
    const char *help;        // lines after the first begin with '\n'
    // Stores the value (empty for an option without one); false when the value is not valid.
    bool (*apply)(ProgramSettings &settings, std::string_view value, int input);
};

// Order matters for the help, which prints the rows as they stand, each heading before its group.
// It does not matter for the search, as an option's whole name has to fit.
constexpr Option kOptions[] = {
    {"--idn", "TEXT", false,
     "answer *IDN? with TEXT; the driver's identity check looks for\n\"VQD4k18\", so another text "
     "plays another device",
     [](ProgramSettings &s, std::string_view v, int) { return store_text(&s.identity, v); }},
    {"--self-test", "N", false, "*TST? answers N (0: passed)",
     [](ProgramSettings &s, std::string_view v, int) { return store_whole(&s.self_test_result, v, -32768, 32767); }},
    {"--record", "FILE", false,
     "append every byte received to FILE as it arrives (created if\nneeded), for another process to "
     "check the exact commands",
     [](ProgramSettings &s, std::string_view v, int) { return store_text(&s.record_path, v); }},
    {"--capture", "FILE", false,
     "record what every client (the line's, the sockets', the VXI-11\nlinks') sends and is answered, "
     "appended to FILE in the form\nof VQD4K18_CAPTURE, for --replay to serve again",
     [](ProgramSettings &s, std::string_view v, int) { return store_text(&s.capture_path, v); }},
    {"--vxi11", nullptr, false,
     "also serve VXI-11 (core and abort channels); the line printed after\nthe others names the "
     "resource to open",
     [](ProgramSettings &s, std::string_view, int) { return s.vxi11 = true; }},
    {"--tcp", "PORT", false,
     "also serve raw TCP on PORT, every client at once (0: a free\nport); the second line "
     "printed is the resource name to use",
     [](ProgramSettings &s, std::string_view v, int) { return store_whole(&s.tcp_port, v, 0, 0xFFFF); }},
    {"--listen", "ADDRESS", false,
     "the address --vxi11 or --tcp serves on (127.0.0.1: this\nmachine only; 0.0.0.0 for "
     "every network), or a host name whose\nIPv4 address the resolver gives within 2 s; --vxi11 "
     "moves on to\n127.0.0.2 and so on while port 111 is taken",
     [](ProgramSettings &s, std::string_view v, int) { return store_text(&s.listen_address, v); }},
    {"--state", "DIR", false,
     "keep the instrument's file store (traces, setups, any file) in\nfolder DIR across runs, "
     "one file per stored file; DIR is created\nif missing",
     [](ProgramSettings &s, std::string_view v, int) { return store_text(&s.state_folder, v); }},
    {"--verbose", nullptr, false, "print each command received on standard error",
     [](ProgramSettings &s, std::string_view, int) { return s.verbose = true; }},

    {nullptr, nullptr, false, "Serving a capture (VQD4K18_CAPTURE, vqd4k18 --capture) instead of the simulated instrument:",
     nullptr},
    {"--replay", "FILE", false,
     "answer each command with what the capture FILE recorded for it; a\ncommand that differs from "
     "the recorded one ends the replay: the\nreport goes to standard error, the client gets an error "
     "and the\nprogram exits with status 1",
     [](ProgramSettings &s, std::string_view v, int) { return store_text(&s.replay_path, v); }},
    {"--pace", "recorded|fast", false, "answer after the recorded gaps (the default), or at once",
     [](ProgramSettings &s, std::string_view v, int) {
         // Any other word leads to false, and parse_command_line then shows value_name, which
         // lists the choices.
         if (v == "recorded") s.replay_pace = ReplayPace::recorded;
         else if (v == "fast") s.replay_pace = ReplayPace::fast;
         else return false;
         return true;
     }},
    {"--match", "exact|names", false,
     "exact: every byte as recorded (the default); names: a text between\ndouble quotes in a command "
     "(a file name) may differ",
     [](ProgramSettings &s, std::string_view v, int) {
         if (v == "exact") s.replay_match = ReplayMatch::exact;
         else if (v == "names") s.replay_match = ReplayMatch::names;
         else return false;
         return true;
     }},
    {"--loop", nullptr, false, "once the capture is served whole, serve it again to what comes next",
     [](ProgramSettings &s, std::string_view, int) { return s.replay_loop = true; }},

    {nullptr, nullptr, false, "Faults, for testing a client's error handling:", nullptr},
    {"--silent", nullptr, false, "read and run commands, never answer",
     [](ProgramSettings &s, std::string_view, int) { return s.fault.silent = true; }},
    {"--delay", "MS", false, "send each answer MS milliseconds after its command",
     [](ProgramSettings &s, std::string_view v, int) { return store_whole(&s.fault.delay_ms, v, 0, kLongestDelayMs); }},
    {"--garbage", nullptr, false, "answer every query with letters and signs (no number)",
     [](ProgramSettings &s, std::string_view, int) { return s.fault.garbage = true; }},
    {"--cut-next-after", "N", false, "send only the first N bytes of the first answer",
     [](ProgramSettings &s, std::string_view v, int) { return store_whole(&s.fault.cut_next_after, v, 0, kLargestCount); }},
    {"--hang-up-next-after", "N", false,
     "hang up once N bytes of the first answer are out (the device\npath vanishes; the program "
     "then serves nothing until stopped)",
     [](ProgramSettings &s, std::string_view v, int) { return store_whole(&s.fault.hang_up_next_after, v, 0, kLargestCount); }},
    {"--hang-up-after-receiving", "N", false,
     "hang up once N bytes have arrived, as a cable pulled part-way\nthrough a write: what follows is never read",
     [](ProgramSettings &s, std::string_view v, int) { return store_whole(&s.fault.hang_up_after_receiving, v, 0, kLargestCount); }},
    {"--next-answer-to", "HEADER", false,
     "the two options above wait for the first answer to a query on\nHEADER (SCPI notation: "
     "TRACe, MMEMory:DATA)",
     [](ProgramSettings &s, std::string_view v, int) {
         // Compiled only to see whether the notation can be read; the text is what gets stored.
         // The constructor throws on a bad one, and the catch turns that into an ordinary invalid
         // value instead of ending the program.
         try {
             HeaderPattern pattern{v};
         } catch (const std::invalid_argument &) {
             return false;
         }
         s.fault.next_answer_to = std::string(v);
         return true;
     }},

    {nullptr, nullptr, false, "The signals at the inputs, which *RST leaves alone (N is 1 or 2):", nullptr},
    {"--shape", "sine|square", true, "the waveform at input N (1: sine, 2: square)",
     [](ProgramSettings &s, std::string_view v, int n) {
         // n is the number written after the name: --shape2 square sets inputs[1].
         if (v == "sine") input_of(s, n).shape = Waveform::sine;
         else if (v == "square") input_of(s, n).shape = Waveform::square;
         else return false;
         return true;
     }},
    {"--frequency", "HZ", true, "its frequency (1000)",
     [](ProgramSettings &s, std::string_view v, int n) { return store_real(&input_of(s, n).frequency_hz, v, 0); }},
    {"--amplitude", "V", true, "its peak around its offset (1)",
     [](ProgramSettings &s, std::string_view v, int n) { return store_real(&input_of(s, n).amplitude_v, v, 0); }},
    {"--offset", "V", true, "its DC level (0)",
     [](ProgramSettings &s, std::string_view v, int n) {
         // Negative infinity as the minimum means no lower limit, since number has already refused
         // infinite values.
         return store_real(&input_of(s, n).offset_v, v, -HUGE_VAL);
     }},
    {"--phase", "DEG", true, "its phase lead at the trigger point (0)",
     [](ProgramSettings &s, std::string_view v, int n) {
         return store_real(&input_of(s, n).phase_deg, v, -HUGE_VAL);
     }},
    {"--noise", "VOLTS", false,
     "random noise of that standard deviation on both inputs (0: none),\na new draw at each "
     "acquisition, so that repeated measurements spread",
     [](ProgramSettings &s, std::string_view v, int) { return store_real(&s.noise_v, v, 0); }},
    {"--noise-seed", "N", false, "the seed of the noise (1): the same seed, the same noise",
     [](ProgramSettings &s, std::string_view v, int) { return store_whole(&s.noise_seed, v, 0, kLargestCount); }},
};

// The row that a word names, and for a per-input row the input number after its name.
const Option *find_option(std::string_view word, int *input) {
    for (const Option &option : kOptions) {
        if (!option.name) continue;
        const std::string_view name = option.name;
        // Only a prefix test: "--noise-seed" passes it for the --noise row, and the leftover
        // "-seed" then makes the search go on to its own row.
        if (word.substr(0, name.size()) != name) continue;
        const std::string_view rest = word.substr(name.size());
        if (!option.per_input && rest.empty()) return &option;
        // Exactly one digit from 1 to kInputCount must follow, so --shape, --shape0 and --shape12
        // match nothing. This works only while kInputCount is at most 9.
        if (option.per_input && rest.size() == 1 && rest[0] >= '1' && rest[0] < '1' + kInputCount) {
            *input = rest[0] - '0';
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// Applies options left to right, so a repeated option overwrites its earlier value, and --help
// takes effect only if no error comes before it. On an error, what earlier words set stays in
// *settings, so the caller should not go on with it. *message is written only on an error.
ParseOutcome parse_command_line(int argc, const char *const *argv, ProgramSettings *settings, std::string *message) {
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (word == "--help" || word == "-h") return ParseOutcome::help;
        // --name=value is --name value.
        std::optional<std::string_view> value;
        const std::size_t equals = word.find('=');
        // Splits at the first '=', so the value may itself contain more of them. "--delay=50"
        // gives --delay and 50; a word without the leading dashes stays whole.
        if (word.substr(0, 2) == "--" && equals != std::string_view::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        int input = 0;
        const Option *option = find_option(word, &input);
        if (!option) {
            *message = "unknown option " + std::string(argv[i]);
            return ParseOutcome::error;
        }
        // Tests whether a value was given at all: "--verbose=" has an empty one and is refused
        // too.
        if (!option->value_name && value) {
            *message = std::string(word) + " takes no value";
            return ParseOutcome::error;
        }
        if (option->value_name && !value) {
            if (i + 1 >= argc) {
                *message = std::string(word) + " needs a value: " + option->value_name;
                return ParseOutcome::error;
            }
            // The next word is taken whatever it looks like, which lets "--offset1 -2" work;
            // equally, "--record --verbose" names a file --verbose.
            value = argv[++i];
        }
        // A flag's apply returns the true it has just assigned, so the failure branch runs only
        // for a row with a value_name, where value is set. The message depends on this, as it
        // reads both.
        if (!option->apply(*settings, value.value_or(std::string_view()), input)) {
            *message = "invalid value for " + std::string(word) + ": '" + std::string(*value) + "' (" +
                       option->value_name + ")";
            return ParseOutcome::error;
        }
    }
    return ParseOutcome::serve;
}

std::string usage_text() {
    constexpr std::size_t kHelpColumn = 28;
    std::string text =
        "usage: vqd4k18-sim [OPTION]...\n"
        "\n"
        "Serves one simulated VQD4k18 oscilloscope on a pseudo-terminal, and with --tcp and --vxi11\n"
        "on the network too, the same instrument behind each. The first line printed on standard\n"
        "output is the device path (for example /dev/pts/3) to open as a serial port; with --tcp the\n"
        "next is the resource name of the raw socket (TCPIP::127.0.0.1::5025::SOCKET), with --vxi11\n"
        "the next is the VXI-11 one (TCPIP::127.0.0.1::INSTR) and two lines on how it is found. The\n"
        "program then serves until it receives SIGINT (Ctrl-C) or SIGTERM. An option's value may\n"
        "also follow an '=' (--delay=50). Options with N apply to input N, 1 or 2.\n"
        "\n";
    for (const Option &option : kOptions) {
        if (!option.name) {
            text += std::string("\n") + option.help + "\n";
            continue;
        }
        std::string left = std::string("  ") + option.name;
        if (option.per_input) left += 'N';
        if (option.value_name) left += std::string(" ") + option.value_name;
        // At least two spaces part the name from its help. "  --idn TEXT" is 12 long and is padded
        // to 28; "  --hang-up-after-receiving N" is 29 and grows to 31, so its first help line
        // starts three columns late.
        left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
        text += left;
        for (const char *c = option.help; *c; ++c) {
            text += *c;
            if (*c == '\n') text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    // Not a table row, so it is laid out by hand: the 8 is the length of "  --help".
    text += std::string("  --help").append(kHelpColumn - 8, ' ') + "print this text\n";
    return text;
}

}  // namespace vqd4k18::sim::program

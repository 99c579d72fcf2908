/*
 * Turns the words of the command line, with one environment value as fallback, into a filled
 * Settings, and holds the help text. The parser walks the words once, storing each option as it
 * meets it and setting plain words aside; only after the walk does it settle which instrument is
 * meant. Values with a limited range are checked before they are stored, and the first problem
 * ends the parse with a message for the caller to print. Nothing is printed or opened here.
 */
#include "gateway/program/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vqd4k18::gateway::program {

namespace {

// In seconds. The help text and the --wait error message spell this limit out as 3600, so the
// three change together.
constexpr double kLongestWaitS = 3600;

// Seconds as a decimal number ("2", "0.25") in whole milliseconds; false unless from 1 ms to an hour.
bool parse_wait(const std::string &text, std::chrono::milliseconds *wait) {
    // Letting only digits and dots through keeps out what strtod would otherwise take: signs,
    // leading spaces, exponents, hexadecimal, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char *end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // "1.2.3" stops strtod at the second dot and "." converts nothing, so both end short of the
    // text's end. A very long run of digits overflows to infinity, which isfinite refuses.
    if (end != text.c_str() + text.size() || !std::isfinite(seconds)) return false;
    const double milliseconds = std::round(seconds * 1000);
    // The lower bound is tested after rounding and the upper one before: 0.0004 rounds to 0 ms and
    // is refused, while 3600.0001 is refused although it would round to 3600000 ms.
    if (milliseconds < 1 || seconds > kLongestWaitS) return false;
    *wait = std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
    return true;
}

}  // namespace

const char *usage_text() {
    return "usage: vqd4k18-gateway [OPTION]... [RESOURCE]\n"
           "\n"
           "Shares one instrument with many programs: it holds the instrument's line (RESOURCE, any\n"
           "name the driver opens: ASRL3::INSTR, ASRL/dev/ttyUSB0::INSTR, USB for the serial search,\n"
           "TCPIP::host::5025::SOCKET, TCPIP::host::INSTR; else $VQD4K18_RESOURCE) and serves it over\n"
           "VXI-11 and a raw socket, every client its own session. Each message goes to the\n"
           "instrument whole and its answer to its sender alone; a client's exclusive VXI-11 lock\n"
           "keeps the instrument for it. When the line fails, clients get errors and the line is\n"
           "opened again at the next message. The first lines printed are the resource names to\n"
           "open, the VXI-11 one first. It serves until SIGINT (Ctrl-C) or SIGTERM.\n"
           "\n"
           "  --listen ADDRESS  the address to serve on (127.0.0.1: this machine only, the default;\n"
           "                    0.0.0.0 for every network), or a host name whose IPv4 address\n"
           "                    the resolver gives within 2 s\n"
           "  --allow CIDR      let in only clients from this network (192.0.2.0/24, 2001:db8::/32,\n"
           "                    or one address); may be given more than once\n"
           "  --tcp PORT        the raw socket's port (default 5025; 0: a free one)\n"
           "  --http PORT       also serve the scope's web page and its JSON API on PORT (0: a free\n"
           "                    one); beyond loopback it only shows the scope unless a request\n"
           "                    carries the token printed with its address\n"
           "  --wait SECONDS    how long a request of the page waits for the instrument while\n"
           "                    another client holds it (default 2; from 0.001 to 3600)\n"
           "  --trace FILE      log every client's exchanges (the web page's too), as the I/O\n"
           "                    trace does, with the client's address (appended; -: standard error)\n"
           "  --capture FILE    record every client's exchanges (the web page's too) whole, blocks\n"
           "                    included, appended to FILE, for vqd4k18-sim --replay FILE to serve\n"
           "                    again\n"
           "  --help, --version\n";
}

// On an error the settings keep whatever earlier words had stored, so a caller should use them
// only when "" comes back.
std::string parse_arguments(const std::vector<std::string> &words, const char *resource_variable, Settings *settings) {
    std::vector<std::string> positionals;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        std::string name = word, value;
        bool has_value = false;
        // Splits at the first '=', so "--trace=a=b" gives the value "a=b". A word without the
        // leading "--" stays whole, whatever it contains.
        if (const std::size_t equals = word.find('='); word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            has_value = true;
        }
        // Advancing i consumes the next word, so the loop does not read it again as an option or
        // resource. has_value, not an empty value, decides: "--trace=" counts as given and takes
        // no further word.
        const auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= words.size()) return false;
            value = words[++i];
            return true;
        };
        if (name == "--help") {
            // The walk goes on, so a bad word after --help is still an error.
            settings->help = true;
        } else if (name == "--version") {
            settings->version = true;
        } else if (name == "--listen" || name == "--allow" || name == "--tcp" || name == "--http" || name == "--trace" ||
                   name == "--capture" || name == "--wait") {
            if (!take_value()) return "option " + name + " needs a value";
            if (name == "--listen") {
                settings->listen_address = value;
            } else if (name == "--allow") {
                if (!settings->allow.allow(value)) return "--allow takes a network as 192.0.2.0/24 or an address, not " + value;
            } else if (name == "--trace") {
                if (value.empty()) return "--trace needs a file name";
                settings->trace_path = value;
            } else if (name == "--wait") {
                if (!parse_wait(value, &settings->page_wait))
                    return "--wait takes seconds from 0.001 to 3600 (2, 0.25), not " + value;
            } else if (name == "--capture") {
                if (value.empty()) return "--capture needs a file name";
                settings->capture_path = value;
            } else {
                unsigned port = 0;
                const auto parsed = std::from_chars(value.data(), value.data() + value.size(), port);
                // from_chars stops at the first character it cannot use, so "80x" leaves ptr short
                // of the end. 70000 fits in unsigned and is caught by the range test, which also
                // makes the narrowing casts below lossless.
                if (value.empty() || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || port > 0xFFFF)
                    return name + " takes a port number from 0 to 65535, not " + value;
                if (name == "--tcp") settings->tcp_port = static_cast<std::uint16_t>(port);
                else settings->http_port = static_cast<std::uint16_t>(port);
            }
        } else if (word.compare(0, 1, "-") == 0 && word != "-") {
            // A lone "-" is not taken as an option and falls through to the positionals.
            return "unknown option " + word;
        } else {
            positionals.push_back(word);
        }
    }
    if (positionals.size() > 1) return "one instrument at a time: " + positionals[1] + " is one too many";
    // A RESOURCE word wins over the variable, and a variable set to nothing counts as unset.
    if (!positionals.empty()) settings->resource = positionals[0];
    else if (resource_variable && *resource_variable) settings->resource = resource_variable;
    if (settings->resource.empty() && !settings->help && !settings->version)
        return "name the instrument to share (RESOURCE or $VQD4K18_RESOURCE)";
    return "";
}

}  // namespace vqd4k18::gateway::program

// The session the subcommands work on: the resource the user named, or the built-in simulator
// when none is named, opened through the driver and closed again on every path; and the
// exchanges the subcommands make beyond the driver's operations (whole answers, the error queue).
#pragma once

#include "vqd4k18.h"
#include "vqd4k18_ext.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::sim {
class Simulator;
}

namespace vqd4k18::cli {

// A driver call that failed: what was being done and the status it returned.
struct DriverFailure : std::runtime_error {
    DriverFailure(std::string what, ViStatus status, std::string detail = {})
        : std::runtime_error(std::move(what)), status(status), detail(std::move(detail)) {}
    ViStatus status;
    std::string detail;  // what the instrument said about an instrument error, if anything
};

// Where the session goes: --resource, else $VQD4K18_RESOURCE, else the built-in simulator.
struct Target {
    std::string resource;
    bool simulated = false;
};
Target choose_target(const std::optional<std::string> &resource_option);

class Instrument {
public:
    // Starts the simulator when the target is simulated, then opens the session with the
    // identity check. Throws DriverFailure when the session cannot be opened, and a plain
    // error where the driver's status would not say what went wrong (a search that found
    // nothing, a line another program holds).
    explicit Instrument(const Target &target);
    ~Instrument();
    Instrument(const Instrument &) = delete;
    Instrument &operator=(const Instrument &) = delete;

    ViSession session() const { return vi_; }
    const Target &target() const { return target_; }
    // The resource the session opened, in the form --resource takes (the port a search found).
    std::string resource_name() const;
    // Throws DriverFailure for a negative status; warnings count as success.
    void check(ViStatus status, const std::string &what) const;

private:
    Target target_;
    std::unique_ptr<sim::Simulator> simulator_;
    ViSession vi_ = VI_NULL;
};

// The driver's text for a status code.
std::string status_message(ViSession vi, ViStatus status);
// An answer less the line end that closes it.
std::string without_line_end(std::string text);
// The device of a serial resource name, empty for any other.
std::string serial_device_of(const std::string &resource);

// What the instrument says it is (its *IDN? answer less the line end) and the driver revision.
struct Revisions {
    std::string instrument, driver;
};
Revisions revisions_of(const Instrument &scope);

// One response message as it came, its blocks read by their lengths (a carriage return inside
// one is data), bounded in size.
struct Answer {
    std::string bytes;                              // everything read, the line end included
    std::size_t data_offset = 0, data_length = 0;  // a block answer's data, else the text less its line end
    std::string_view data() const { return std::string_view(bytes).substr(data_offset, data_length); }
    bool block() const { return !bytes.empty() && bytes[0] == '#' && data_offset > 0; }
};
// The most an answer may hold: past it the read stops (and the rest of the answer is dropped).
constexpr std::size_t kLongestAnswer = 1u << 20;
// Sends one command line as it stands (every byte, NULs included).
void send(const Instrument &scope, const std::string &command);
// Reads one answer within the session's time-out. Throws DriverFailure on a failed read and a
// plain error past the bound.
Answer read_answer(const Instrument &scope, std::size_t bound = kLongestAnswer);
// A query and its answer less the line end.
std::string ask(const Instrument &scope, const std::string &query);

// A query the driver itself never sends, which an instrument may not answer: asked once with a
// short time-out. With no answer the line is cleared and the status bits it may have set are
// too, so the session goes on as before; nothing means the value is unknown.
std::optional<std::string> ask_if_answered(const Instrument &scope, const std::string &query);
std::optional<double> real_if_answered(const Instrument &scope, const std::string &query);

struct ErrorEntry {
    long code;
    std::string text;  // as the instrument wrote it: "\"Undefined header\""
};
// "-113,\"Undefined header\"" after any line ends; false for anything else.
bool parse_entry(std::string_view text, ErrorEntry *entry);
// Every entry the instrument's error queue holds, up to a bound. Line ends left on the line by
// an earlier answer (the bytes that close a block) are passed over.
std::vector<ErrorEntry> read_error_queue(const Instrument &scope);
// The entries as "code,text" lines, control characters escaped.
std::string queue_lines(const std::vector<ErrorEntry> &entries);

}  // namespace vqd4k18::cli

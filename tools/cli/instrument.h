// The session the subcommands work on: the resource the user named, or the built-in simulator
// when none is named, opened through the driver and closed again on every path; and the
// exchanges the subcommands make beyond the driver's operations (whole answers, the error queue).
#pragma once

#include "vqd4k18.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Standard VISA statuses the program tells apart; the public header names only a few.
#ifndef VI_ERROR_RSRC_NFOUND
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011UL)
#endif
#ifndef VI_ERROR_INV_RSRC_NAME
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012UL)
#endif
#ifndef VI_ERROR_RSRC_BUSY
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072UL)
#endif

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
bool is_search(const std::string &resource);

// The built-in simulator serves on this serial port, the first one the serial search probes.
constexpr int kSimulatorPort = 2;
// The serial search probes ports 2 to 19.
constexpr int kFirstSearchedPort = 2;
constexpr int kLastSearchedPort = 19;
// The device of a serial port by the lines' own mapping: $VQD4K18_ASRL<n>, else the default
// table (1-4 /dev/ttyS*, 5-12 /dev/ttyUSB*, 13-20 /dev/ttyACM*); empty past the table.
std::string device_of_port(int port);
constexpr int kLastMappedPort = 20;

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

// What the instrument says it is (its *IDN? answer less the line end) and the driver revision.
struct Revisions {
    std::string instrument, driver;
};
Revisions revisions_of(const Instrument &scope);

// One answer as it came, to the carriage return that ends the message: a definite-length
// block, the whole answer or a unit of a compound one, is read by its length (a carriage
// return inside it is data).
struct Answer {
    std::string bytes;  // everything read, the line end included
    bool block = false;
    std::size_t data_offset = 0, data_length = 0;  // the block's data within bytes
    std::size_t content_end = 0;                    // where the line end begins
    std::string_view data() const;                  // the block's data, or the answer less its line end
};
// Sends one command line as it stands.
void send(const Instrument &scope, const std::string &command);
Answer read_answer(const Instrument &scope);
// A query and its answer less the line end.
std::string ask(const Instrument &scope, const std::string &query);

struct ErrorEntry {
    long code;
    std::string text;  // as the instrument wrote it: "\"Undefined header\""
};
// Every entry the instrument's error queue holds, up to a bound. Line ends left on the line by
// an earlier answer (the bytes that close a block) are passed over.
std::vector<ErrorEntry> read_error_queue(const Instrument &scope);
// The entries as "code,text" lines.
std::string queue_lines(const std::vector<ErrorEntry> &entries);

}  // namespace vqd4k18::cli

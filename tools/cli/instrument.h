// The session the subcommands work on: the resource the user named, or the built-in simulator
// when none is named, opened through the driver and closed again on every path.
#pragma once

#include "vqd4k18.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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

// The built-in simulator serves on this serial port, the first one the serial search probes.
constexpr int kSimulatorPort = 2;
// The serial search probes ports 2 to 19.
constexpr int kFirstSearchedPort = 2;
constexpr int kLastSearchedPort = 19;

class Instrument {
public:
    struct Options {
        // The search probes only the simulator's port, so that it cannot report a real device.
        bool only_simulator_port = false;
    };
    // Starts the simulator when the target is simulated, then opens the session with the
    // identity check. Throws DriverFailure when the session cannot be opened.
    Instrument(const Target &target, Options options);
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
// Every entry the instrument's error queue holds, up to a bound, as "code,text" lines.
std::string drain_error_queue(ViSession vi);

}  // namespace vqd4k18::cli

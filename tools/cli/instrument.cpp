#include "instrument.h"

#include "sim/simulator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vqd4k18::cli {

namespace {

constexpr const char *kResourceVariable = "VQD4K18_RESOURCE";
constexpr const char *kSearchResource = "USB";
// A device path that cannot exist: a port mapped to it is passed over at once.
constexpr const char *kNoDevice = "/nonexistent/vqd4k18-no-port";
// The queue holds a bounded number of entries; more reads than that would only repeat 0.
constexpr int kErrorQueueReads = 32;

std::string port_variable(int port) { return "VQD4K18_ASRL" + std::to_string(port); }

}  // namespace

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

Target choose_target(const std::optional<std::string> &resource_option) {
    if (resource_option) return {*resource_option, false};
    const char *from_environment = std::getenv(kResourceVariable);
    if (from_environment && *from_environment) return {from_environment, false};
    return {kSearchResource, true};
}

std::string status_message(ViSession vi, ViStatus status) {
    ViChar message[VQD4K18_ERROR_MESSAGE_SIZE] = "";
    vqd4k18_errorMessage(vi, status, message);
    return message;
}

std::string drain_error_queue(ViSession vi) {
    std::string lines;
    for (int i = 0; i < kErrorQueueReads; ++i) {
        ViInt32 code = 0;
        ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE] = "";
        if (vqd4k18_errorQuery(vi, &code, message) < VI_SUCCESS || code == 0) break;
        lines += std::to_string(code) + "," + without_line_end(message) + "\n";
    }
    return lines;
}

Instrument::Instrument(const Target &target, Options options) : target_(target) {
    if (target_.simulated) {
        simulator_ = std::make_unique<sim::Simulator>(sim::Simulator::Options{{}, false, {}});
        if (!simulator_->start())
            throw std::runtime_error(std::string("cannot start the built-in simulator: ") + std::strerror(errno));
        // The mapping belongs to this process alone; the search finds the simulator first.
        ::setenv(port_variable(kSimulatorPort).c_str(), simulator_->device_path().c_str(), 1);
        if (options.only_simulator_port)
            for (int port = kFirstSearchedPort; port <= kLastSearchedPort; ++port)
                if (port != kSimulatorPort) ::setenv(port_variable(port).c_str(), kNoDevice, 1);
        std::fprintf(stderr,
                     "vqd4k18: no --resource or %s given: using the built-in simulator on %s "
                     "(serial port %d)\n",
                     kResourceVariable, simulator_->device_path().c_str(), kSimulatorPort);
    }
    ViSession opened = VI_NULL;
    const ViStatus status = vqd4k18_init(&target_.resource[0], VI_TRUE, &opened);
    if (status < VI_SUCCESS) {
        // Two failures leave the session open; it is of no use to us.
        if (opened != VI_NULL) vqd4k18_close(opened);
        throw DriverFailure("cannot open " + target_.resource, status);
    }
    vi_ = opened;
}

Instrument::~Instrument() {
    if (vi_ != VI_NULL) vqd4k18_close(vi_);
    if (simulator_) simulator_->stop();
}

void Instrument::check(ViStatus status, const std::string &what) const {
    if (status >= VI_SUCCESS) return;
    throw DriverFailure(what, status, status == VQD4K18_ERROR_INSTRUMENT ? drain_error_queue(vi_) : std::string());
}

}  // namespace vqd4k18::cli

// A simulated instrument served over VXI-11 with a portmapper of its own.
#include "support/lan_instrument.h"

#include <cstdlib>

namespace vqd4k18::test {

namespace {
// Serves an instrument over VXI-11 with own_portmapper forced to 0 whatever the caller passed, and
// publishes the resulting portmapper port in an environment variable from a successful start until
// the destructor has stopped the server.
server::Vxi11Server::Options with_own_portmapper(server::Vxi11Server::Options options) {
    options.own_portmapper = 0;
    return options;
}
}  // namespace

LanServer::LanServer(server::ServedInstrument &instrument, server::Vxi11Server::Options options)
    : server(instrument, with_own_portmapper(std::move(options))) {
    started_ = server.start();
    // The port is published only after start has succeeded; otherwise the variable is left as it
    // was and started() reports false.
    if (started_) ::setenv("VQD4K18_PORTMAPPER_PORT", std::to_string(server.portmapper_port()).c_str(), 1);
}

LanServer::~LanServer() {
    server.stop();
    ::unsetenv("VQD4K18_PORTMAPPER_PORT");
}

std::string LanServer::resource(const std::string &device) const {
    return device.empty() ? "TCPIP::127.0.0.1::INSTR" : "TCPIP::127.0.0.1::" + device + "::INSTR";
}

// Member order matters: sim is built before lan_, which serves it, and destroyed after it. server
// is a reference into lan_, so it must be declared after lan_.
LanInstrument::LanInstrument(server::Vxi11Server::Options options, sim::Simulator::Options instrument)
    : sim(std::move(instrument)), lan_(sim, std::move(options)), server(lan_.server) {}

}  // namespace vqd4k18::test

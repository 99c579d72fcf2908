// Simulated instruments served over VXI-11 on the loopback address, with a portmapper of their
// own on a free port that this process's VXI-11 look-ups ask (no port 111, no system service).
#pragma once

#include "sim/simulator.h"
#include "server/vxi11_server.h"

#include <memory>
#include <string>

namespace vqd4k18::test {

// An instrument (the simulator, a replay) served over VXI-11; $VQD4K18_PORTMAPPER_PORT names its
// portmapper while it lives.
class LanServer {
public:
    explicit LanServer(server::ServedInstrument &instrument, server::Vxi11Server::Options options = {});
    explicit LanServer(sim::Simulator &simulator, server::Vxi11Server::Options options = {})
        : LanServer(simulator.served(), std::move(options)) {}
    ~LanServer();
    LanServer(const LanServer &) = delete;
    LanServer &operator=(const LanServer &) = delete;

    bool started() const { return started_; }
    // "TCPIP::127.0.0.1::INSTR", or with another LAN device name.
    std::string resource(const std::string &device = "") const;

    server::Vxi11Server server;

private:
    bool started_ = false;
};

// An instrument of its own, served over VXI-11.
class LanInstrument {
public:
    explicit LanInstrument(server::Vxi11Server::Options options = {}, sim::Simulator::Options instrument = {});

    bool started() const { return lan_.started(); }
    std::string resource(const std::string &device = "") const { return lan_.resource(device); }

    sim::Simulator sim;

private:
    LanServer lan_;

public:
    server::Vxi11Server &server;
};

}  // namespace vqd4k18::test

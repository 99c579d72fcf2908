// A simulated instrument served over VXI-11 on the loopback address, with a portmapper of its
// own on a free port that this process's VXI-11 look-ups ask (no port 111, no system service).
#pragma once

#include "sim/simulator.h"
#include "sim/vxi11_server.h"

#include <memory>
#include <string>

namespace vqd4k18::test {

class LanInstrument {
public:
    explicit LanInstrument(sim::Vxi11Server::Options options = {}, sim::Simulator::Options instrument = {});
    ~LanInstrument();
    LanInstrument(const LanInstrument &) = delete;
    LanInstrument &operator=(const LanInstrument &) = delete;

    bool started() const { return started_; }
    // "TCPIP::127.0.0.1::INSTR", or with another LAN device name.
    std::string resource(const std::string &device = "") const;

    sim::Simulator sim;
    sim::Vxi11Server server;

private:
    bool started_ = false;
};

}  // namespace vqd4k18::test

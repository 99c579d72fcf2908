// A trace recorded once and served over VXI-11 for every TRACe? query, with a portmapper of its
// own on port 111: clients are timed on reading the same bytes, not on the simulator making
// them. Prints "ready" once it serves, and serves until its standard input ends.
#include "sim/commands.h"
#include "sim/simulator.h"
#include "server/vxi11_server.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

std::string recorded;

void answer_recorded(vqd4k18::sim::Context &c) { c.answer_bytes(recorded); }

}  // namespace

int main() {
    using vqd4k18::sim::Simulator;
    {
        Simulator maker;
        recorded = maker.exchange({}, "TRAC? INT1", std::chrono::steady_clock::now()).bytes;
        if (recorded.empty()) return 1;
    }
    Simulator::Options options;
    options.record = false;
    options.extra_rows = {vqd4k18::sim::query_row("TRACe", answer_recorded)};
    Simulator instrument(std::move(options));
    vqd4k18::server::Vxi11Server::Options serving;
    serving.own_portmapper = 111;
    vqd4k18::server::Vxi11Server server(instrument.served(), serving);
    if (!server.start()) return 1;
    std::printf("ready %zu\n", recorded.size());
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    server.stop();
    return 0;
}

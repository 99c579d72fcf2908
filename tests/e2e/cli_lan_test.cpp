// vqd4k18 over the network: find --lan asks one host's portmapper, and the resource name it
// prints opens the instrument.
#include "support/cli_runner.h"
#include "support/lan_instrument.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

using namespace vqd4k18::test;

namespace {

TEST(CliLan, FindAsksTheHostsPortmapperAndTheNameItPrintsOpens) {
    LanInstrument lan;
    ASSERT_TRUE(lan.started());
    const CliRun found = run_cli({"find", "--lan", "127.0.0.1"});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(lines_of(found.out).at(0), "found:      TCPIP::127.0.0.1::INSTR");
    EXPECT_TRUE(contains(found.out, "port " + std::to_string(lan.server.core_port()))) << found.out;

    const CliRun idn = run_cli({"--resource", "TCPIP::127.0.0.1::INSTR", "idn"});
    ASSERT_EQ(idn.exit_code, 0) << idn.err;
    EXPECT_TRUE(contains(idn.out, "VQD4k18 Simulator")) << idn.out;
    EXPECT_TRUE(lan.server.wait_links_destroyed(2000));
    EXPECT_EQ(lan.server.links_destroyed(), lan.server.links_created());
}

TEST(CliLan, FindSaysSoWhenTheHostServesNoVxi11) {
    RefusingPort nothing;
    CliOptions options;
    options.environment["VQD4K18_PORTMAPPER_PORT"] = std::to_string(nothing.port());
    const CliRun run = run_cli({"find", "--lan", "127.0.0.1"}, options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(contains(run.err, "no VXI-11 service on 127.0.0.1")) << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace

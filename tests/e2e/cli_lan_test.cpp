// vqd4k18 over the network: find --lan asks one host's portmapper, and the resource name it
// prints opens the instrument.
#include "support/cli_runner.h"
#include "support/lan_instrument.h"
#include "support/loopback.h"
#include "support/stalled_resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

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

// A host name the resolver never answers for: find --lan gives up at its --timeout and says that
// the name is what it waited for; the servers give up on such a --listen name within their bound
// (both at once, for the test's time).
TEST(CliLan, AStalledResolverHoldsFindAndTheServersOnlyForTheirTimeOut) {
    const auto skipped = run_with_stalled_resolver([] {
        using Clock = std::chrono::steady_clock;
        const auto timed = [](const char *program, std::vector<std::string> arguments) {
            return std::async(std::launch::async, [=] {
                CliOptions options;
                options.timeout_ms = 10000;
                // Under ThreadSanitizer a program that ends beside a thread still waiting for the
                // resolver would sleep a second first.
                const char *tsan = std::getenv("TSAN_OPTIONS");
                options.environment["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":atexit_sleep_ms=0";
                const Clock::time_point start = Clock::now();
                CliRun run = run_program(program, arguments, options);
                return std::make_pair(run, Clock::now() - start);
            });
        };
        auto sim = timed(sim_path(), {"--listen", "stalled.example", "--vxi11"});
        auto gateway = timed(gateway_path(), {"--listen", "stalled.example", "ASRL1::INSTR"});
        const auto [find, find_took] = timed(cli_path(), {"find", "--lan", "stalled.example", "--timeout", "0.5"}).get();
        if (contains(find.err, "host name not found")) nothing_to_stall();
        EXPECT_EQ(find.exit_code, 1);
        EXPECT_TRUE(contains(find.err, "no VXI-11 service on stalled.example: no answer from the resolver")) << find.err;
        EXPECT_LT(find_took, std::chrono::milliseconds(500 + 900));
        for (auto *server : {&sim, &gateway}) {
            const auto [run, took] = server->get();
            EXPECT_EQ(run.exit_code, 1) << run.err;
            EXPECT_TRUE(contains(run.err, "--listen: the resolver gave no address for stalled.example within 2 s"))
                << run.err;
            EXPECT_LT(took, std::chrono::milliseconds(2000 + 900));
        }
    });
    if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

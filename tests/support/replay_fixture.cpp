// Replays for the tests.
#include "support/replay_fixture.h"

#include <gtest/gtest.h>

namespace vqd4k18::test {

namespace {

// Loads a capture into a script, builds a replay service from it and starts that on a
// pseudo-terminal; the pace is applied while loading, whereas match and loop go into the service's
// options.
sim::ReplayScript loaded(const std::string &capture, sim::ReplayPace pace) {
    sim::ReplayScript script;
    std::string error;
    EXPECT_TRUE(sim::ReplayScript::load(capture, pace, script, error)) << error;
    return script;
}

sim::ReplayService::Options service_options(const ReplayOptions &options) {
    sim::ReplayService::Options o;
    o.match = options.match;
    o.loop = options.loop;
    return o;
}

}  // namespace

StartedReplay::StartedReplay(const std::string &capture, ReplayOptions options)
    : service(loaded(capture, options.pace), service_options(options)) {
    // EXPECT_TRUE is used because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. The failure is recorded and construction goes on.
    EXPECT_TRUE(service.start_terminal()) << "cannot open a pseudo-terminal";
}

}  // namespace vqd4k18::test

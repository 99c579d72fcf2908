// A resolver that takes every question and never answers, for tests of how long a host name's
// look-up may hold its caller: in a network and mount namespace of its own, /etc/resolv.conf
// names a server on 127.0.0.1 that takes the question and stays silent (and would be waited for
// 30 s). The test runs itself again in there.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vqd4k18::test {

// Runs body in a copy of the current test's process inside such a namespace; the copy's
// failures fail this test. Here it returns, once the copy has ended, why it could not run (to
// skip the test) or nullopt; in the copy it runs body and ends the process.
std::optional<std::string> run_with_stalled_resolver(const std::function<void()> &body);

// For a body that finds that host names are not asked of DNS here at all: nothing can stall,
// and the test is skipped.
[[noreturn]] void nothing_to_stall();

}  // namespace vqd4k18::test

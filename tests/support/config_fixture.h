// Ground of the configuration tests: proof that a refused call sent nothing, and sessions whose
// n-th write finds the instrument unplugged.
#pragma once

#include "support/scope_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqd4k18::test {

class ConfigTest : public ScopeTest {
protected:
    // Exactly these bytes have been sent since the last clear: a marker written now follows them.
    void expect_sent_and_no_more(const std::string &expected);
    void expect_nothing_sent() { expect_sent_and_no_more(""); }

    // The call makes `writes` writes: when the n-th of them fails (n = 1..writes) the call returns
    // that failure having tried no further write, and with none failing it makes no more.
    void expect_stops_at_failing_write(int writes, const std::function<ViStatus(ViSession)> &call);
};

// A second session to the simulator over its pseudo-terminal, with the line settings of an
// opened session. Just before its n-th write the simulator hangs up (once it has taken every
// byte written until then), so that write fails as a real unplugged line fails it.
class HangUpAtWrite {
public:
    // failing_write counts from 1; 0 never hangs up.
    HangUpAtWrite(sim::Simulator &simulator, int failing_write);
    ~HangUpAtWrite();
    HangUpAtWrite(const HangUpAtWrite &) = delete;
    HangUpAtWrite &operator=(const HangUpAtWrite &) = delete;

    // Counts writes from now on; the caller clears the simulator's record at the same time.
    void arm(int failing_write);

    // Writes the session tried, the failing one included, since opening or arming.
    int writes_attempted() const;
    const std::vector<std::string> &writes() const;
    // Messages (each ended by a carriage return) the simulator took before it hung up.
    static int messages_received(const sim::Simulator &simulator);

    ViSession vi = VI_NULL;

    struct Count;

private:
    void open(sim::Simulator &simulator);

    ViSession rm_ = VI_NULL;
    std::shared_ptr<Count> count_;
};

}  // namespace vqd4k18::test

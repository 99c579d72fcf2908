// Shared ground of the end-to-end tests: simulated instruments on pseudo-terminals, the serial
// port mapping of this test process, and a driver session to an instrument.
#pragma once

#include "platform/visa.h"
#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vqd4k18::test {

constexpr unsigned kLastMappedPort = 20;

// Serial port numbers of this process. Every port starts out missing, so no test ever touches
// a real serial device of the machine; assign() puts a device on one.
class PortMap {
public:
    PortMap();
    ~PortMap();
    PortMap(const PortMap &) = delete;
    PortMap &operator=(const PortMap &) = delete;
    void assign(unsigned port, const std::string &device);
    void remove(unsigned port);
};

// A started simulator; fails the test when the pseudo-terminal cannot be made.
std::unique_ptr<sim::Simulator> start_simulator(sim::Simulator::Options options = {});

// Misbehaviours of the simulator, by name.
sim::Fault silent();
sim::Fault garbage();
sim::Fault answers_as(const std::string &identity);
sim::Fault next_answer_is(const std::string &bytes);

// Pauses the driver asks for, recorded instead of taken while a PauseRecorder lives.
class PauseRecorder {
public:
    struct Pause {
        double seconds;
        std::string received_before;  // what the watched simulator had received by then
    };
    PauseRecorder();
    ~PauseRecorder();
    PauseRecorder(const PauseRecorder &) = delete;
    PauseRecorder &operator=(const PauseRecorder &) = delete;
    // From now on each pause also keeps what `simulator` has received, once it has `bytes` of it.
    void watch(sim::Simulator &simulator, std::size_t bytes);
    void clear();
    std::vector<double> pauses() const;
    std::vector<Pause> taken() const;
};

// The driver's block-transfer time-out shortened while one lives: a block cut short fails once it
// has passed, and each test of one would otherwise wait the real 20 s.
class ShortTransferTimeout {
public:
    explicit ShortTransferTimeout(ViUInt32 ms = 1000);
    ~ShortTransferTimeout();
    ShortTransferTimeout(const ShortTransferTimeout &) = delete;
    ShortTransferTimeout &operator=(const ShortTransferTimeout &) = delete;
};

// A setting of the simulated instrument as its query answers it, "<unset>" when it has none.
std::string setting_of(sim::Simulator &simulator, const std::string &key);

// The error query reads the simulator's "no error" answer whole: the session reads normal
// answers (the error queue is emptied first).
void expect_error_query_answers(sim::Simulator &simulator, ViSession vi);

// Open sessions (resource managers included) and open file descriptors of this process.
std::size_t open_sessions();
std::size_t open_descriptors();

// One instrument on serial port kPort and a session to it opened by name with the identity
// check, the recording cleared once the session is open.
class ScopeTest : public ::testing::Test {
protected:
    static constexpr unsigned kPort = 7;

    void SetUp() override;
    void TearDown() override;

    // Waits until the simulator has received at least expected.size() bytes, then compares all
    // it received since the last clear.
    void expect_sent(const std::string &expected);
    // The commands the simulator parsed since the last clear.
    std::vector<std::string> commands() { return sim->commands(); }
    std::string setting(const std::string &key) { return setting_of(*sim, key); }
    ViUInt32 timeout() const;
    ViUInt16 end_in() const;
    // The session has its usual time-out and end-of-read mode and reads a normal answer.
    void expect_session_reads_answers();
    void clear() { sim->clear_received(); }

    PortMap ports;
    std::unique_ptr<sim::Simulator> sim;
    ViSession vi = VI_NULL;
};

}  // namespace vqd4k18::test

// The end-to-end tests' ground: port mapping, simulators, faults, pauses and a session.
#include "support/scope_fixture.h"

#include "platform/runtime.h"
#include "platform/transport.h"
#include "transfer/transfer.h"

#include <cstdlib>
#include <dirent.h>
#include <mutex>

namespace vqd4k18::test {

namespace {

// Gives each end-to-end test a simulator on a pseudo-terminal and a driver session on it.
// Environment variables map serial port numbers to device paths, so SetUp must start the simulator
// and assign its path before it opens the session, and TearDown closes the session before stopping
// the simulator. Pauses reach record_pause through a process-wide hook and are kept in file-level
// state that all PauseRecorder objects share. The remaining functions build faults and check what
// the session sent or read.
std::string port_variable(unsigned port) { return "VQD4K18_ASRL" + std::to_string(port); }

constexpr char kMissingDevice[] = "/nonexistent/vqd4k18-no-such-port";

// Guards the three variables below, which both the hook and the PauseRecorder methods use.
std::mutex pause_mutex;
std::vector<PauseRecorder::Pause> recorded_pauses;
sim::Simulator *watched_simulator = nullptr;
std::size_t bytes_before_pause = 0;

void record_pause(double seconds) {
    std::lock_guard<std::mutex> lock(pause_mutex);
    std::string received;
    if (watched_simulator) {
        // Written bytes can still be on their way when the pause begins, so the hook waits up to 3
        // seconds for the expected total before it copies what was received. The mutex is held
        // meanwhile, so the recorder's methods block until the wait ends.
        watched_simulator->wait_for_bytes(bytes_before_pause, 3000);
        received = watched_simulator->received();
    }
    recorded_pauses.push_back({seconds, std::move(received)});
}

}  // namespace

PortMap::PortMap() {
    // Each port is pointed at a path that does not exist, not merely left unset, so a port has no
    // device to open until assign names one.
    for (unsigned port = 0; port <= kLastMappedPort; ++port) remove(port);
}

PortMap::~PortMap() {
    for (unsigned port = 0; port <= kLastMappedPort; ++port) ::unsetenv(port_variable(port).c_str());
}

void PortMap::assign(unsigned port, const std::string &device) {
    ::setenv(port_variable(port).c_str(), device.c_str(), 1);
}

void PortMap::remove(unsigned port) { assign(port, kMissingDevice); }

std::unique_ptr<sim::Simulator> start_simulator(sim::Simulator::Options options) {
    auto simulator = std::make_unique<sim::Simulator>(std::move(options));
    // A failed start is recorded but the simulator is still returned, so callers never get a null
    // pointer from here.
    EXPECT_TRUE(simulator->start()) << "cannot open a pseudo-terminal";
    return simulator;
}

sim::Fault silent() {
    sim::Fault fault;
    fault.silent = true;
    return fault;
}

sim::Fault garbage() {
    sim::Fault fault;
    fault.garbage = true;
    return fault;
}

sim::Fault answers_as(const std::string &identity) {
    sim::Fault fault;
    fault.identity = identity;
    return fault;
}

sim::Fault next_answer_is(const std::string &bytes) {
    sim::Fault fault;
    // bytes is captured by value because the function is called after this one has returned. The
    // answer passed in is ignored.
    fault.rewrite_next = [bytes](std::string) { return bytes; };
    return fault;
}

PauseRecorder::PauseRecorder() {
    // The list outlives any one recorder, so pauses left by an earlier test are dropped before the
    // hook is installed.
    clear();
    rt::set_delay_hook(record_pause);
}

PauseRecorder::~PauseRecorder() {
    // The hook goes first, then the pointer, so that a later pause neither gets recorded nor
    // reaches a simulator that may be gone.
    rt::set_delay_hook(nullptr);
    std::lock_guard<std::mutex> lock(pause_mutex);
    watched_simulator = nullptr;
}

void PauseRecorder::watch(sim::Simulator &simulator, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(pause_mutex);
    // The simulator is not owned. It must live until the recorder ends or another simulator is
    // watched.
    watched_simulator = &simulator;
    bytes_before_pause = bytes;
}

void PauseRecorder::clear() {
    std::lock_guard<std::mutex> lock(pause_mutex);
    recorded_pauses.clear();
}

std::vector<double> PauseRecorder::pauses() const {
    std::lock_guard<std::mutex> lock(pause_mutex);
    std::vector<double> seconds;
    for (const Pause &pause : recorded_pauses) seconds.push_back(pause.seconds);
    return seconds;
}

std::vector<PauseRecorder::Pause> PauseRecorder::taken() const {
    std::lock_guard<std::mutex> lock(pause_mutex);
    return recorded_pauses;
}

ShortTransferTimeout::ShortTransferTimeout(ViUInt32 ms) { transfer::set_transfer_timeout_ms(ms); }

// This restores the default constant, not the value found at construction, so when two of these
// nest, the inner one's end also cancels the outer one's time-out.
ShortTransferTimeout::~ShortTransferTimeout() { transfer::set_transfer_timeout_ms(transfer::kTransferTimeoutMs); }

std::size_t open_sessions() { return platform::open_session_count(); }

std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
        // With descriptors 0, 1 and 2 open, opendir adds a fourth, so four entries are counted and
        // 3 is returned.
        --count;  // the directory stream itself
    }
    return count;
}

void ScopeTest::SetUp() {
    sim = start_simulator();
    ports.assign(kPort, sim->device_path());
    const std::string resource = "ASRL" + std::to_string(kPort) + "::INSTR";
    // If this fails, gtest skips the test body but still runs TearDown, which is why TearDown
    // checks vi before closing it.
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi), VI_SUCCESS);
    // Opening the session sends commands of its own; dropping them lets expect_sent compare only
    // what the test causes.
    sim->clear_received();
}

void ScopeTest::TearDown() {
    if (vi != VI_NULL) vqd4k18_close(vi);
    vi = VI_NULL;
    sim->stop();
}

ViUInt32 ScopeTest::timeout() const {
    ViUInt32 value = 0;
    viGetAttribute(vi, VI_ATTR_TMO_VALUE, &value);
    return value;
}

ViUInt16 ScopeTest::end_in() const {
    // 99 is none of the VI_ASRL_END values, so a failed attribute read cannot pass for a real
    // setting.
    ViUInt16 value = 99;
    viGetAttribute(vi, VI_ATTR_ASRL_END_IN, &value);
    return value;
}

void expect_error_query_answers(sim::Simulator &simulator, ViSession vi) {
    // Errors queued earlier in the test would be answered first, so the queue is emptied to make
    // "No error" the expected reply.
    simulator.with_state([](sim::State &s) { s.errors.clear(); });
    // Starting from a value other than 0 proves that the call really stored the code.
    ViInt32 code = 99;
    ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE] = "";
    EXPECT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message, "\"No error\"\r");
}

void ScopeTest::expect_session_reads_answers() {
    EXPECT_EQ(timeout(), 4000u);
    EXPECT_EQ(end_in(), VI_ASRL_END_TERMCHAR);
    expect_error_query_answers(*sim, vi);
}

void ScopeTest::expect_sent(const std::string &expected) {
    // The wait ends once enough bytes have come or after 3 seconds. The whole record is then
    // compared, so missing, different and already received extra bytes all fail.
    sim->wait_for_bytes(expected.size(), 3000);
    EXPECT_EQ(sim->received(), expected);
}

std::string setting_of(sim::Simulator &simulator, const std::string &key) {
    return simulator.with_state([&](sim::State &state) {
        const auto it = state.settings.find(key);
        // Both branches yield a std::string by value, so the result does not refer to the
        // simulator's state after with_state returns. The marker tells a missing key from one set
        // to an empty value.
        return it == state.settings.end() ? std::string("<unset>") : it->second;
    });
}

}  // namespace vqd4k18::test

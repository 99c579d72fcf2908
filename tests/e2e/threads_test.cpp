// Sessions on different instruments driven from several threads at once give exactly what each
// gives alone: configuration, trace reads, trace files, file transfers both ways and setups.
// Each instrument is set up differently, so a buffer shared between threads would show. One
// session shared by several threads runs their calls one after the other, each whole.
#include "platform/runtime.h"
#include "support/files_support.h"
#include "support/helpers.h"
#include "support/scope_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

namespace fs = std::filesystem;

// Runs the same set of driver calls against several simulated instruments, first one session after
// another and then with a thread per session, and compares the two outcomes whole. The fixture
// gives each instrument its own port, session, signal and folder, so data that strayed between
// threads would alter a result. Two further tests stop a call half-way, one in the driver's pause
// and one waiting for a late answer. They check that a call on the same session waits while a call
// on another session goes through.
constexpr int kInstruments = 4;
constexpr int kRounds = 2;
// Instrument i sits on port 3 + i, so four instruments take ASRL3::INSTR to ASRL6::INSTR.
constexpr unsigned kFirstPort = 3;

// What one workload run yields. The count and increment are those of the direct channel read; the
// ones from reading the trace file back are not kept.
struct Results {
    std::vector<ViStatus> statuses;
    std::vector<ViReal64> channel;
    ViInt32 count = 0;
    ViReal64 x_increment = 0;
    std::vector<ViReal64> from_file;
    std::string trace_file;
    std::string copied_back;
    std::string setup_file;

    // Samples are compared exactly, with no tolerance, because a repeated run has to give the very
    // same values.
    bool operator==(const Results &o) const {
        return statuses == o.statuses && channel == o.channel && count == o.count && x_increment == o.x_increment &&
               from_file == o.from_file && trace_file == o.trace_file && copied_back == o.copied_back &&
               setup_file == o.setup_file;
    }
};

// Everything one instrument is asked, in its own folder; files copied back from the instrument
// land in the shared current folder under a name of this instrument's own.
Results workload(ViSession vi, int instrument, const fs::path &folder) {
    Results r;
    ViReal64 x_start = 0;
    // The driver gets a bare pointer and no length, so the buffers must hold a full trace before
    // the call. Elements it leaves unwritten stay 0 and are compared too.
    r.channel.resize(VQD4K18_TRACE_SAMPLES);
    r.from_file.resize(VQD4K18_TRACE_SAMPLES);
    const std::string trace = (folder / "CH2.TRC").string();
    // Used with the folder for the file sent and alone for the copy that comes back. The number
    // keeps threads from writing the same file in the current folder.
    const std::string note = "NOTE" + std::to_string(instrument) + ".TXT";
    const std::string setup = (folder / "SETUP.CFG").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the transfer reads it.
    std::ofstream((folder / note), std::ios::binary) << "note of instrument " << instrument << std::string(500, 'n');

    // Gives 0, 3, 6 and 9 for the four instruments, so each has another time base setting.
    r.statuses.push_back(vqd4k18_horizontalSetup(vi, static_cast<ViInt16>(3 * instrument), 0.0));
    r.statuses.push_back(vqd4k18_readChToArr(vi, 0, r.channel.data(), &r.count, &x_start, &r.x_increment));
    r.statuses.push_back(vqd4k18_readChToFile(vi, 1, 0, const_cast<ViString>(trace.c_str()), 1));
    ViInt32 count = 0;
    ViReal64 x_increment = 0;
    r.statuses.push_back(vqd4k18_readFileToArr(vi, 0, const_cast<ViString>(trace.c_str()), r.from_file.data(), &count,
                                               &x_start, &x_increment));
    // The temporary path string lives until the call returns, so the pointer stays valid
    // throughout the transfer.
    r.statuses.push_back(
        vqd4k18_fileTransfer(vi, const_cast<ViString>((folder / note).string().c_str()), 0, 1));
    r.statuses.push_back(vqd4k18_fileTransfer(vi, const_cast<ViString>(note.c_str()), 1, 1));
    r.statuses.push_back(vqd4k18_saveSetup(vi, 1, 0, const_cast<ViString>(setup.c_str()), 1));
    r.trace_file = read_whole_file(trace);
    r.copied_back = read_whole_file(note);
    r.setup_file = read_whole_file(setup);
    return r;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path();
        for (int i = 0; i < kInstruments; ++i) {
            sims.push_back(start_simulator());
            const unsigned port = kFirstPort + static_cast<unsigned>(i);
            // The resource name carries only the port number, so the port must lead to the
            // simulator before the session is opened.
            ports.assign(port, sims.back()->device_path());
            const std::string resource = "ASRL" + std::to_string(port) + "::INSTR";
            ViSession vi = VI_NULL;
            ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi), VI_SUCCESS);
            // Reached only when the session opened, so TearDown closes just the sessions that
            // exist.
            sessions.push_back(vi);
            // A different signal on each instrument.
            sims.back()->with_state([i](sim::State &s) { s.inputs[0].frequency_hz = 1000.0 * (i + 1); });
            // The workload's output stream creates no folders, so this one has to be there first.
            fs::create_directories(folder(i));
        }
    }

    void TearDown() override {
        // Sessions are closed while their simulators still run; only then are the simulators
        // stopped.
        for (ViSession vi : sessions) vqd4k18_close(vi);
        for (auto &sim : sims) sim->stop();
    }

    fs::path folder(int instrument) const { return root / ("instrument" + std::to_string(instrument)); }

    TempFolder temp;  // the current folder while the test runs
    PortMap ports;
    PauseRecorder pauses;  // the pause after a file sent is not what this test is about
    std::vector<std::unique_ptr<sim::Simulator>> sims;
    std::vector<ViSession> sessions;
    fs::path root;
};

}  // namespace

TEST_F(Threads, SessionsOnSeveralThreadsGiveWhatEachGivesAlone) {
    std::vector<Results> alone;
    for (int i = 0; i < kInstruments; ++i) {
        alone.push_back(workload(sessions[static_cast<std::size_t>(i)], i, folder(i)));
        // All seven calls must succeed here, or two runs that failed alike would later pass as
        // equal.
        ASSERT_EQ(alone.back().statuses, std::vector<ViStatus>(alone.back().statuses.size(), VI_SUCCESS)) << i;
    }
    // The instruments really answer differently.
    for (int i = 1; i < kInstruments; ++i) EXPECT_NE(alone[0].channel, alone[static_cast<std::size_t>(i)].channel);

    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<Results>> together(kInstruments);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstruments; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round)
                together[static_cast<std::size_t>(i)].push_back(
                    workload(sessions[static_cast<std::size_t>(i)], i, folder(i)));
        });
    }
    for (std::thread &t : threads) t.join();

    for (int i = 0; i < kInstruments; ++i) {
        for (int round = 0; round < kRounds; ++round) {
            const Results &r = together[static_cast<std::size_t>(i)][static_cast<std::size_t>(round)];
            // Compared apart from the rest so that a failure prints the status values; the whole
            // comparison below only says that something differs.
            EXPECT_EQ(r.statuses, alone[static_cast<std::size_t>(i)].statuses) << i << " round " << round;
            EXPECT_TRUE(r == alone[static_cast<std::size_t>(i)]) << "instrument " << i << " round " << round;
        }
    }
}

namespace {

// A pause of the driver that lasts until the test lets it go: an operation caught half-way.
struct HeldPause {
    // The hook is a plain function without an object, so what it shares with the test is static.
    // Neither flag is set back, so only one pause per process is held.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool entered = false;
    static inline bool released = false;

    // Ignores the length asked for. Waiting gives up the mutex, which lets the test see the entry
    // and release it; after five seconds the pause ends anyway.
    static void pause(double) {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [] { return released; });
    }
    // Also succeeds if the pause began before this call, since the flag is tested before waiting.
    // False means no pause came within five seconds.
    static bool wait_entered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [] { return entered; });
    }
    static void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

}  // namespace

TEST_F(Threads, ACallOnASessionWaitsUntilAnotherThreadsCallOnItIsWhole) {
    rt::set_delay_hook(HeldPause::pause);
    ViStatus display_status = VI_ERROR_SYSTEM_ERROR, query_status = VI_ERROR_SYSTEM_ERROR;
    std::thread display([&] { display_status = vqd4k18_setOptionDisplay(sessions[0], 0, 0, 0, 0, 0, 0, 0, 0); });
    // Without this wait the query might reach the session first, and the test would show nothing.
    ASSERT_TRUE(HeldPause::wait_entered());
    std::thread query([&] {
        ViInt32 code = -1;
        ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
        query_status = vqd4k18_errorQuery(sessions[0], &code, message);
    });
    // Nothing of the second call reaches the instrument while the first is half-way.
    EXPECT_FALSE(sims[0]->wait_for_command("SYST:ERR", 300));
    HeldPause::release();
    display.join();
    query.join();
    rt::set_delay_hook(nullptr);
    EXPECT_EQ(display_status, VI_SUCCESS);
    EXPECT_EQ(query_status, VI_SUCCESS);
    const std::vector<std::string> commands = sims[0]->commands();
    // Keeps size() - 2 below from wrapping round.
    ASSERT_GE(commands.size(), 2u);
    // The first call's closing status query comes right before the second call's only command, so
    // the two did not mix.
    EXPECT_EQ(commands[commands.size() - 2], "*ESR?");
    EXPECT_EQ(commands.back(), "SYST:ERR?");
}

TEST_F(Threads, ASessionWaitingForItsAnswerHoldsUpNoOtherSession) {
    sim::Fault late;
    late.delay_ms = 1500;
    sims[1]->set_fault(late);
    // Atomic because it is read while the thread may still write it; the status is read only after
    // the join.
    std::atomic<bool> slow_done{false};
    ViStatus slow_status = VI_ERROR_SYSTEM_ERROR;
    std::thread slow([&] {
        ViChar driver[256], instrument[256];
        slow_status = vqd4k18_revisionQuery(sessions[1], driver, instrument);
        slow_done = true;
    });
    // Once the identification query has arrived, the slow call is surely under way, with its
    // answer 1500 ms off.
    ASSERT_TRUE(sims[1]->wait_for_command("*IDN", 2000));
    ViInt32 code = -1;
    ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
    EXPECT_EQ(vqd4k18_errorQuery(sessions[2], &code, message), VI_SUCCESS);
    EXPECT_FALSE(slow_done) << "the other session's call waited for the slow one";
    slow.join();
    EXPECT_EQ(slow_status, VI_SUCCESS);
}

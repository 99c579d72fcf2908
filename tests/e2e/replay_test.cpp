// A session captured against the simulator and served again by the replay: the driver gets the
// same results byte for byte, a session that departs from the capture fails at once and loudly,
// and captures edited by hand reach fault paths the simulator never takes.
#include "server/socket_server.h"
#include "sim/replay_service.h"
#include "support/files_support.h"
#include "support/lan_instrument.h"
#include "support/replay_fixture.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr ViInt16 kFrequency = 15;
// The explicit length keeps the NUL in the middle and also takes in the literal's own closing one:
// 11 characters written, 12 bytes in all. Line ends, a quote and a "#9" that looks like a block
// header are there to upset careless quoting or framing.
const std::string kNote = std::string("notes\r\n\0\"#9", 12);

// statuses holds one entry per driver call in the order of the calls, so two sessions can be
// compared as whole lists.
struct Results {
    std::vector<ViStatus> statuses;
    std::string identity;
    std::vector<ViReal64> volts = std::vector<ViReal64>(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0, frequency = 0;
    std::string file;
};

// A configuration, a trace read, a measurement and a file copied both ways, in the current folder.
Results run_session(const std::string &resource) {
    // The live run and the replayed run both go through this function, which is what makes their
    // traffic the same. No step may depend on the time or on an earlier run.
    Results r;
    ViSession vi = VI_NULL;
    r.statuses.push_back(vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi));
    // A failed open leaves a single status, so the comparison with a full session fails on the
    // list's length as well.
    if (vi == VI_NULL) return r;
    ViChar driver[256] = {}, instrument[256] = {};
    r.statuses.push_back(vqd4k18_revisionQuery(vi, driver, instrument));
    r.identity = instrument;
    r.statuses.push_back(vqd4k18_verticalSetup(vi, 1, 1, 1, 10, 5, 0.5, 0.0));
    r.statuses.push_back(vqd4k18_readChToArr(vi, 0, r.volts.data(), &r.samples, &r.start, &r.interval));
    r.statuses.push_back(vqd4k18_readMeasurement(vi, kFrequency, 1, &r.frequency));
    write_bytes("NOTE.TXT", kNote);
    r.statuses.push_back(vqd4k18_fileTransfer(vi, const_cast<ViString>("NOTE.TXT"), 0, VI_TRUE));
    // The local copy is deleted between sending and fetching, so the bytes read afterwards can
    // only have come from the instrument.
    std::remove("NOTE.TXT");
    r.statuses.push_back(vqd4k18_fileTransfer(vi, const_cast<ViString>("NOTE.TXT"), 1, VI_FALSE));
    r.file = read_bytes("NOTE.TXT");
    std::remove("NOTE.TXT");
    r.statuses.push_back(vqd4k18_close(vi));
    return r;
}

class CaptureVariable {
public:
    // Has to exist before the driver opens the session to be captured, and to be gone before a
    // replay is opened, or the replayed session would be captured too.
    explicit CaptureVariable(const std::string &path) { ::setenv("VQD4K18_CAPTURE", path.c_str(), 1); }
    ~CaptureVariable() { ::unsetenv("VQD4K18_CAPTURE"); }
};

enum class Transport { serial, socket, vxi11 };

// An instrument (the simulator or a replay) reached over one transport.
class Reached {
public:
    // All three ways lead to the same instrument object; only the resource string differs. The
    // servers work on the reference they are given, so the instrument must outlive this object.
    Reached(Transport transport, server::ServedInstrument &instrument, const std::string &line, PortMap &ports) {
        switch (transport) {
        case Transport::serial:
            ports.assign(7, line);
            resource = "ASRL7::INSTR";
            break;
        case Transport::socket: {
            server::SocketServer::Options options;
            socket = std::make_unique<server::SocketServer>(instrument, options);
            EXPECT_TRUE(socket->start());
            // The port is asked for after start(), once the server is listening.
            resource = "TCPIP::127.0.0.1::" + std::to_string(socket->port()) + "::SOCKET";
            break;
        }
        case Transport::vxi11:
            lan = std::make_unique<LanServer>(instrument);
            EXPECT_TRUE(lan->started());
            resource = lan->resource();
            break;
        }
    }
    ~Reached() {
        if (socket) socket->stop();
    }
    std::string resource;

private:
    std::unique_ptr<server::SocketServer> socket;
    std::unique_ptr<LanServer> lan;
};

// A capture served again over one transport.
struct Replaying {
    // Members are built in the order they are declared, and reached uses replay.served. replay
    // must therefore stay declared above reached, which also makes it the last to be destroyed.
    Replaying(Transport transport, PortMap &ports, const std::string &capture, ReplayOptions options = {})
        : replay(capture, options), reached(transport, replay.served, replay.device_path(), ports) {}
    std::string departure() const { return replay.departure(); }
    const std::string &resource() const { return reached.resource; }

    StartedReplay replay;
    Reached reached;
};

class Replayed : public ::testing::TestWithParam<Transport> {
protected:
    // The live session, captured, over the transport the test replays on.
    void SetUp() override {
        // These locals go in reverse order at the end of SetUp: first the variable, then the
        // transport, then the simulator. Only the capture file and the live results are left for
        // the test.
        auto simulator = start_simulator();
        const Reached reached(GetParam(), simulator->served(), simulator->device_path(), ports);
        const CaptureVariable variable(folder / "live.cap");
        live = run_session(reached.resource);
    }

    TempFolder folder;
    PortMap ports;
    PauseRecorder pauses;  // the driver's pauses around a file copy, not taken
    Results live;
};

TEST_P(Replayed, TheReplayGivesTheDriverWhatTheLiveSessionGave) {
    // Checked first, because two sessions that fail in the same way would also compare equal.
    for (const ViStatus status : live.statuses) ASSERT_EQ(status, VI_SUCCESS);
    ASSERT_EQ(live.file, kNote);

    Replaying replay(GetParam(), ports, folder / "live.cap");
    const Results replayed = run_session(replay.resource());
    EXPECT_EQ(replay.departure(), "");
    EXPECT_EQ(replayed.statuses, live.statuses);
    EXPECT_EQ(replayed.identity, live.identity);
    EXPECT_EQ(replayed.samples, live.samples);
    // Exact comparison of floating-point values is right here: the same answer bytes go through
    // the same decoding.
    EXPECT_EQ(replayed.start, live.start);
    EXPECT_EQ(replayed.interval, live.interval);
    EXPECT_EQ(replayed.volts, live.volts);
    EXPECT_EQ(replayed.frequency, live.frequency);
    EXPECT_EQ(replayed.file, kNote);
    EXPECT_TRUE(replay.replay.service.served_whole()) << replay.replay.service.summary();
}

TEST_P(Replayed, ASessionThatSendsSomethingElseGetsAnErrorAtOnceAndTheReportSaysWhere) {
    Replaying replay(GetParam(), ports, folder / "live.cap");
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(replay.resource().c_str()), VI_TRUE, &vi), VI_SUCCESS);
    ViChar driver[256] = {}, instrument[256] = {};
    ASSERT_EQ(vqd4k18_revisionQuery(vi, driver, instrument), VI_SUCCESS);
    // The clock starts after the calls that still match, so it times only the departing one.
    const auto before = std::chrono::steady_clock::now();
    // Channel 2 where the capture has channel 1.
    EXPECT_LT(vqd4k18_verticalSetup(vi, 2, 1, 1, 10, 5, 0.5, 0.0), VI_SUCCESS);
    // Far less than waiting for an answer would take: the replay has to make the call fail instead
    // of staying silent.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    vqd4k18_close(vi);
    // The space after PDIV1 closes the header, so the text must show channel 1 as expected and,
    // below, channel 2 as received.
    EXPECT_NE(replay.departure().find("expected \"DISP:TRAC:Y:PDIV1 "), std::string::npos) << replay.departure();
    EXPECT_NE(replay.departure().find("received \"DISP:TRAC:Y:PDIV2"), std::string::npos) << replay.departure();
    EXPECT_NE(replay.departure().find("(capture line "), std::string::npos) << replay.departure();
    EXPECT_TRUE(replay.replay.service.departed());
}

TEST_P(Replayed, RecordedPaceKeepsTheGapsOfTheCapture) {
    // The identity's answer moved 300 ms after its query, by hand.
    std::ifstream in(folder / "live.cap");
    std::ofstream out(folder / "late.cap");
    std::string line;
    int identity_answers = 0;
    while (std::getline(in, line)) {
        // The increment comes last in the condition, so it counts identity answers only, and just
        // the first one is moved.
        if (line.find("] read ") != std::string::npos && line.find("\"VQD4k18") != std::string::npos &&
            identity_answers++ == 0) {
            // In a capture line the seconds stand at columns 17 and 18 and the microseconds at 20
            // to 25, counted from 0. With the dot that makes the nine characters replaced below:
            // 12.800000 becomes 13.100000.
            const int micro = std::stoi(line.substr(20, 6));
            const int second = std::stoi(line.substr(17, 2));
            char stamp[16];
            std::snprintf(stamp, sizeof stamp, "%02d.%06d", (second + (micro + 300000) / 1000000) % 60,
                          (micro + 300000) % 1000000);
            line.replace(17, 9, stamp);
        }
        out << line << '\n';
    }
    // The replay reads this file next, so everything buffered has to be written out first.
    out.close();
    // One answer belongs to the open and one to the revision query. The first is the one delayed,
    // which is why timing the open alone is enough.
    ASSERT_EQ(identity_answers, 2);
    Replaying replay(GetParam(), ports, folder / "late.cap", {sim::ReplayPace::recorded});
    const auto before = std::chrono::steady_clock::now();
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(replay.resource().c_str()), VI_TRUE, &vi), VI_SUCCESS);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    vqd4k18_close(vi);
    std::printf("open with a 300 ms answer at recorded pace: %.1f ms\n", took * 1000);
    EXPECT_EQ(replay.departure(), "");
    // Slightly below the 300 ms that were added, to allow for small differences in timing.
    EXPECT_GT(took, 0.29);
    EXPECT_LT(took, 5.0);  // a loaded machine opens a VXI-11 link slowly; the gap is the lower bound
}

// The name becomes part of the test's name, where googletest allows only letters, digits and
// underscores.
std::string transport_name(const ::testing::TestParamInfo<Transport> &info) {
    switch (info.param) {
    case Transport::serial: return "Serial";
    case Transport::socket: return "Socket";
    case Transport::vxi11: return "Vxi11";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(EveryTransport, Replayed,
                         ::testing::Values(Transport::serial, Transport::socket, Transport::vxi11), transport_name);

}  // namespace

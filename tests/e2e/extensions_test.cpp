// The documented extensions over every transport: the resource a session opened, its time-out,
// raw binary-safe I/O, block answers read by their header, device clear, the owner of a line and
// copies of instrument files to a path the caller names.
#include "vqd4k18_ext.h"

#include "support/files_support.h"
#include "support/lan_instrument.h"
#include "support/scope_fixture.h"

#include <unistd.h>

#include <chrono>

#include <string>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Must match the number in the ASRL7 resource name that SetUp opens.
constexpr unsigned kPort = 7;
// The carriage return is part of the text because the raw write sends just the bytes it is given.
constexpr char kIdentityQuery[] = "*IDN?\r";

enum class Kind { serial, socket, vxi11 };

// One simulated instrument, reached over the transport of the test's parameter.
class Extensions : public ::testing::TestWithParam<Kind> {
protected:
    // Builds the instrument for the transport under test and opens a session on it. The instrument
    // and, for the serial line, the port mapping must be in place before init resolves the
    // resource name.
    void SetUp() override {
        std::string resource = "ASRL7::INSTR";
        sim::Simulator *instrument = nullptr;
        // LanInstrument brings its own simulator, so serial stays null on this path; TearDown
        // tests for that.
        if (GetParam() == Kind::vxi11) {
            lan = std::make_unique<LanInstrument>();
            ASSERT_TRUE(lan->started());
            resource = lan->resource();
            instrument = &lan->sim;
        } else {
            serial = start_simulator();
            ports.assign(kPort, serial->device_path());
            if (GetParam() == Kind::socket) {
                // The socket case uses the same simulator as the serial one, with a TCP listener
                // added. Port 0 lets the system choose a free port, which tcp_port() then reports
                // for the resource name.
                ASSERT_TRUE(serial->listen_tcp("127.0.0.1", 0));
                resource = "TCPIP::127.0.0.1::" + std::to_string(serial->tcp_port()) + "::SOCKET";
            }
            instrument = serial.get();
        }
        sim = instrument;
        resource_name = resource;
        ASSERT_EQ(vqd4k18_init(&resource[0], VI_TRUE, &vi), VI_SUCCESS);
        // Drops what opening the session sent, so that a test sees its own traffic alone.
        sim->clear_received();
    }
    // The session closes while its instrument is still running. A test that closed its session and
    // could not open another leaves VI_NULL here, and there is nothing to close.
    void TearDown() override {
        if (vi != VI_NULL) vqd4k18_close(vi);
        if (serial) serial->stop();
    }

    // The length comes from the string's size, so NUL bytes inside it are sent too. The count may
    // be left out by callers that don't need it.
    ViStatus write(const std::string &bytes, ViUInt32 *written = nullptr) {
        return vqd4k18ext_write(vi, reinterpret_cast<const ViByte *>(bytes.data()), static_cast<ViUInt32>(bytes.size()),
                                written);
    }
    // One text answer through the raw read.
    std::string text_answer(ViInt32 *reason = nullptr) {
        ViByte buffer[512];
        ViUInt32 got = 0;
        // VISA warnings are positive and errors negative, so this accepts a read that merely
        // filled its buffer and still fails on an error.
        EXPECT_GE(vqd4k18ext_read(vi, buffer, sizeof buffer, VI_FALSE, &got, reason), VI_SUCCESS);
        return std::string(reinterpret_cast<char *>(buffer), got);
    }
    // The session still holds its own conversation: the identity query gets the identity.
    void expect_identity_next() {
        ASSERT_EQ(write(kIdentityQuery), VI_SUCCESS);
        // The identity has to stand at position 0: a byte left over from an earlier answer would
        // come first and fail this check. That is why other tests end with this helper.
        EXPECT_EQ(text_answer().find("VQD4k18"), 0u);
    }

    PortMap ports;
    std::unique_ptr<sim::Simulator> serial;
    std::unique_ptr<LanInstrument> lan;
    // Points into serial or lan, whichever SetUp created, and owns nothing.
    sim::Simulator *sim = nullptr;
    std::string resource_name;
    ViSession vi = VI_NULL;
};

TEST_P(Extensions, ResourceNameOpensTheSameInstrumentAgain) {
    ViChar name[256] = "";
    ASSERT_EQ(vqd4k18ext_resourceName(vi, name, sizeof name), VI_SUCCESS);
    // Filled beforehand to show that a buffer too small for the name is emptied rather than left
    // alone or given a truncated name.
    ViChar tiny[4] = "xyz";
    EXPECT_EQ(vqd4k18ext_resourceName(vi, tiny, sizeof tiny), VI_ERROR_PARAMETER3);
    EXPECT_STREQ(tiny, "");
    vqd4k18_close(vi);
    // Keeps TearDown from closing the old handle a second time if the init below fails.
    vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(name, VI_TRUE, &vi), VI_SUCCESS) << name;
}

TEST_P(Extensions, TimeoutRoundTripsAndSurvivesATraceRead) {
    ViUInt32 timeout = 0;
    ASSERT_EQ(vqd4k18ext_getTimeout(vi, &timeout), VI_SUCCESS);
    EXPECT_EQ(timeout, 4000u);
    ASSERT_EQ(vqd4k18ext_setTimeout(vi, 1234), VI_SUCCESS);
    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    // The time-out set by the caller has to be back in force afterwards, whatever the trace read
    // uses while it runs.
    ASSERT_EQ(vqd4k18_readChToArr(vi, 0, volts.data(), &samples, &start, &interval), VI_SUCCESS);
    ASSERT_EQ(vqd4k18ext_getTimeout(vi, &timeout), VI_SUCCESS);
    EXPECT_EQ(timeout, 1234u);
}

TEST_P(Extensions, OpeningWithATimeoutKeepsIt) {
    vqd4k18_close(vi);
    vi = VI_NULL;
    // An arbitrary mark: the refused calls must leave the output untouched, so it has to be 77
    // still.
    ViSession refused = 77;
    EXPECT_EQ(vqd4k18ext_initWithTimeout(&resource_name[0], VI_TRUE, 0, &refused), VI_ERROR_PARAMETER3);
    EXPECT_EQ(vqd4k18ext_initWithTimeout(&resource_name[0], 2, 6000, &refused), VI_ERROR_PARAMETER2);
    EXPECT_EQ(vqd4k18ext_initWithTimeout(&resource_name[0], VI_TRUE, 6000, nullptr), VI_ERROR_PARAMETER4);
    EXPECT_EQ(refused, 77u);
    ASSERT_EQ(vqd4k18ext_initWithTimeout(&resource_name[0], VI_TRUE, 6000, &vi), VI_SUCCESS);
    ViUInt32 timeout = 0;
    ASSERT_EQ(vqd4k18ext_getTimeout(vi, &timeout), VI_SUCCESS);
    EXPECT_EQ(timeout, 6000u);
    expect_identity_next();
}

TEST_P(Extensions, RawWriteSendsEveryByteAndTheTextReadSaysWhyItStopped) {
    ViUInt32 written = 0;
    // The explicit length is needed, since a string built from the literal alone would end at the
    // NUL and lose the last two bytes.
    const std::string with_nul("*CLS\r\0\r", 7);
    ASSERT_EQ(write(with_nul, &written), VI_SUCCESS);
    EXPECT_EQ(written, 7u);
    // The write can return before the simulator has read the bytes, so the comparison has to wait
    // for all seven.
    ASSERT_TRUE(sim->wait_for_bytes(7, 2000));
    EXPECT_EQ(sim->received(), with_nul);

    ASSERT_EQ(write(kIdentityQuery), VI_SUCCESS);
    ViInt32 reason = 0;
    const std::string answer = text_answer(&reason);
    EXPECT_EQ(answer.find("VQD4k18"), 0u) << answer;
    EXPECT_EQ(reason, VQD4K18EXT_READ_END);

    // A read that fills its count says so, and the rest waits for the next read.
    ASSERT_EQ(write(kIdentityQuery), VI_SUCCESS);
    // Smaller than the identity on purpose. The four bytes joined with what the next read returns
    // must equal the complete answer, so nothing is lost or repeated between reads.
    ViByte four[4];
    ViUInt32 got = 0;
    EXPECT_EQ(vqd4k18ext_read(vi, four, sizeof four, VI_FALSE, &got, &reason), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(reason, VQD4K18EXT_READ_COUNT);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(four), 4) + text_answer(), answer);

    // Nothing asked: the time-out, with its reason.
    ASSERT_EQ(vqd4k18ext_setTimeout(vi, 50), VI_SUCCESS);
    EXPECT_EQ(vqd4k18ext_read(vi, four, sizeof four, VI_TRUE, &got, &reason), VI_ERROR_TMO);
    EXPECT_EQ(reason, VQD4K18EXT_READ_TIMEOUT);
}

TEST_P(Extensions, BlockReadTakesTheDataAndDrainsTheTrailer) {
    ASSERT_EQ(write("TRAC? INT1\r"), VI_SUCCESS);
    std::vector<ViByte> trace(300000);
    ViUInt32 length = 0;
    ASSERT_EQ(vqd4k18ext_readBlock(vi, trace.data(), static_cast<ViUInt32>(trace.size()), &length), VI_SUCCESS);
    EXPECT_GT(length, 100000u);
    // If the terminator behind the block were still unread, it would be taken for the start of
    // this answer.
    expect_identity_next();

    // A setup block holds carriage returns in its data, and closes with two bytes of its own.
    const std::string setup = std::string("ab\rcd\r\n", 7);
    // Two of the seven data bytes are carriage returns, so a reader that stopped at the first one
    // would return just "ab". The length in the header has to decide where the data ends.
    sim->set_fault(next_answer_is(block_of(setup) + "\r\n"));
    ASSERT_EQ(write("SYST:SET?\r"), VI_SUCCESS);
    ViByte data[64];
    ASSERT_EQ(vqd4k18ext_readBlock(vi, data, sizeof data, &length), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), length), setup);
    expect_identity_next();
}

// Each refusal leaves the session reading its own answers next.
TEST_P(Extensions, BlockReadRefusesWhatItCannotHold) {
    struct Case {
        const char *answer;
        ViUInt32 room;
        ViStatus status;
        ViUInt32 length;
    };
    // In a block header the digit after # says how many length digits follow: #15 means one digit,
    // 5, so five bytes. With room for 4 the call fails but still reports 5, the size that was
    // needed. Where no length can be read, it reports 0.
    const Case cases[] = {
        {"#15hello\r", 4, VQD4K18_ERROR_INTERPRETING_RESPONSE, 5},  // longer than the room
        {"1.5\r", 64, VQD4K18_ERROR_INTERPRETING_RESPONSE, 0},       // no block
        {"#0abc\r", 64, VQD4K18_ERROR_INTERPRETING_RESPONSE, 0},     // no length
        {"#2x5hello\r", 64, VQD4K18_ERROR_INTERPRETING_RESPONSE, 0}, // length not digits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Replaces just the next answer, so the query sent below gets the broken block and the
        // identity query after it is answered normally.
        sim->set_fault(next_answer_is(c.answer));
        ASSERT_EQ(write(kIdentityQuery), VI_SUCCESS);
        ViByte data[64];
        // Set to 99 so that a reported 0 is known to have been written by the call.
        ViUInt32 length = 99;
        EXPECT_EQ(vqd4k18ext_readBlock(vi, data, c.room, &length), c.status);
        EXPECT_EQ(length, c.length);
        expect_identity_next();
    }
}

// Whole responses, blocks read by their lengths, bounded by the room given.
TEST_P(Extensions, ResponseReadTakesOneWholeMessage) {
    struct Case {
        std::string answer;
        ViUInt32 room;
        ViStatus status;
        std::string kept, content;  // kept "": as the transport frames it
    };
    const std::string long_text(100, 'x');
    // A message that is one block has its header and trailer left out of the content, while a
    // mixed message keeps them: in "1.5;#13a\rb,#11\r\r" the carriage returns inside the blocks
    // are data and the last one ends the message. In the final row six bytes fit, "#15ab\r", of
    // which three are header and three are content.
    const Case cases[] = {
        {"1.5\r", 64, VI_SUCCESS, "1.5\r", "1.5"},
        {"\r\n1.5\r", 64, VI_SUCCESS, "", "1.5"},  // a trailer's line ends passed over
        {"#17ab\rcd\r\n\r", 64, VI_SUCCESS, "#17ab\rcd\r\n\r", "ab\rcd\r\n"},
        {"1.5;#13a\rb,#11\r\r", 64, VI_SUCCESS, "1.5;#13a\rb,#11\r\r", "1.5;#13a\rb,#11\r"},
        {long_text + "\r", 10, VI_SUCCESS_MAX_CNT, long_text.substr(0, 10), long_text.substr(0, 10)},
        {"#15ab\rcdefgh\r", 6, VI_SUCCESS_MAX_CNT, "#15ab\r", "ab\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        sim->set_fault(next_answer_is(c.answer));
        ASSERT_EQ(write(kIdentityQuery), VI_SUCCESS);
        std::vector<ViByte> room(c.room);
        ViUInt32 got = 0;
        ViInt32 reason = 0;
        ViUInt32 offset = 99, length = 99;
        // The 0 is the number of bytes already in the buffer from an earlier call. Offset and
        // length mark the content inside the bytes kept.
        EXPECT_EQ(vqd4k18ext_readResponse(vi, room.data(), c.room, 0, &got, &reason, &offset, &length), c.status);
        const std::string bytes(reinterpret_cast<char *>(room.data()), got);
        // Leading line ends may be kept or dropped depending on the transport, so that row
        // compares the content alone.
        if (!c.kept.empty()) {
            EXPECT_EQ(bytes, c.kept);
        }
        EXPECT_EQ(bytes.substr(offset, length), c.content);
        EXPECT_EQ(reason, c.status == VI_SUCCESS ? VQD4K18EXT_READ_END : VQD4K18EXT_READ_COUNT);
        expect_identity_next();
    }
}

// An answer that keeps coming slower than it ends: the whole read ends at the session's time-out.
TEST_P(Extensions, ResponseReadEndsWithinTheTimeout) {
    sim::Fault late;
    // The answer comes after 1000 ms against a time-out of 100. Returning within 800 ms shows that
    // the read gave up by itself and was not ended by the answer.
    late.delay_ms = 1000;
    sim->set_fault(late);
    ASSERT_EQ(vqd4k18ext_setTimeout(vi, 100), VI_SUCCESS);
    ASSERT_EQ(write(kIdentityQuery), VI_SUCCESS);
    ViByte room[64];
    ViUInt32 got = 0;
    ViInt32 reason = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vqd4k18ext_readResponse(vi, room, sizeof room, 0, &got, &reason, nullptr, nullptr), VI_ERROR_TMO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(reason, VQD4K18EXT_READ_TIMEOUT);
    // Waited for in slices, the answer comes whole.
    ASSERT_EQ(vqd4k18ext_setTimeout(vi, 2000), VI_SUCCESS);
    // Continues the same response without asking again: got goes in as the count already held, by
    // value, before the call writes the new total to it.
    EXPECT_EQ(vqd4k18ext_readResponse(vi, room, sizeof room, got, &got, &reason, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(room), got).find("VQD4k18"), 0u);
}

TEST_P(Extensions, ClearDropsAnAnswerLeftUnread) {
    ASSERT_EQ(write("TRAC? INT1\r"), VI_SUCCESS);
    // Without this wait the clear could come before the query has been taken, and there would be
    // no answer to drop.
    ASSERT_TRUE(sim->wait_for_command("TRAC", 2000));
    ASSERT_EQ(vqd4k18ext_clear(vi), VI_SUCCESS);
    expect_identity_next();
}

// Runs the suite once for each transport; the lambda puts the transport's name in the test name in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Transports, Extensions, ::testing::Values(Kind::serial, Kind::socket, Kind::vxi11),
                         [](const auto &info) {
                             return info.param == Kind::serial ? "serial" : info.param == Kind::socket ? "socket" : "vxi11";
                         });

class LineExtensions : public ScopeTest {};

TEST_F(LineExtensions, SearchNamesThePortItSettledOn) {
    // The simulator's device becomes port 4 in addition to the fixture's port 7. The session
    // opened by search must then report the concrete port it found and not the word it was given.
    ports.assign(4, sim->device_path());
    vqd4k18_close(vi);
    vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("USB"), VI_TRUE, &vi), VI_SUCCESS);
    ViChar name[64] = "";
    ASSERT_EQ(vqd4k18ext_resourceName(vi, name, sizeof name), VI_SUCCESS);
    EXPECT_STREQ(name, "ASRL4::INSTR");
}

TEST_F(LineExtensions, DeviceAndOwnerOfALine) {
    ViChar device[256] = "";
    ASSERT_EQ(vqd4k18ext_serialDevice("ASRL7::INSTR", device, sizeof device), VI_SUCCESS);
    EXPECT_EQ(device, sim->device_path());
    // Three different failures: a valid name that is not a serial line, a serial port with no
    // device behind it, and text that is no resource name.
    EXPECT_EQ(vqd4k18ext_serialDevice("TCPIP::127.0.0.1::5025::SOCKET", device, sizeof device), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(vqd4k18ext_serialDevice("ASRL21::INSTR", device, sizeof device), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vqd4k18ext_serialDevice("no such name", device, sizeof device), VI_ERROR_INV_RSRC_NAME);

    ViInt32 pid = 0;
    ViChar program[64] = "";
    ASSERT_EQ(vqd4k18ext_lineOwner("ASRL7::INSTR", &pid, program, sizeof program), VI_SUCCESS);
    // The session that holds the line lives in this process, so the owner is the test itself.
    EXPECT_EQ(pid, ::getpid());
    EXPECT_STRNE(program, "");
    vqd4k18_close(vi);
    vi = VI_NULL;
    // A line nobody holds is not an error: the call succeeds with pid 0 and an empty program name.
    ASSERT_EQ(vqd4k18ext_lineOwner("ASRL7::INSTR", &pid, program, sizeof program), VI_SUCCESS);
    EXPECT_EQ(pid, 0);
    EXPECT_STREQ(program, "");
}

TEST_F(LineExtensions, FileGoesToThePathNamedAndNowhereElse) {
    TempFolder folder;
    put_instrument_file(*sim, "NOTE.TXT", "hello\r\nworld");
    const std::string path = folder / "copy.txt";
    ASSERT_EQ(vqd4k18ext_fileToPath(vi, "NOTE.TXT", path.c_str(), VI_FALSE), VI_SUCCESS);
    EXPECT_EQ(read_bytes(path), "hello\r\nworld");
    // The last argument allows overwriting. With VI_FALSE the copy made above blocks a second one.
    EXPECT_EQ(vqd4k18ext_fileToPath(vi, "NOTE.TXT", path.c_str(), VI_FALSE), VQD4K18_ERROR_FILENAME_USED);
    // Overwriting is allowed here, so the refusal comes from the file missing on the instrument;
    // the folder listing at the end shows that no "gone" was left behind.
    EXPECT_EQ(vqd4k18ext_fileToPath(vi, "GONE.TXT", (folder / "gone").c_str(), VI_TRUE), VQD4K18_ERROR_FILE_NOT_AVAILABLE);

    sim->clear_received();
    // Names with path parts, a backslash or a quote, and one with more than eight characters
    // before the dot. All must be refused before any command goes out, which the empty received
    // text confirms.
    for (const char *name : {"../NOTE.TXT", "/etc/NOTE", "A\\B.TXT", "..", "A\"B.TXT", "TOOLONGNAME.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(vqd4k18ext_fileToPath(vi, name, (folder / "x").c_str(), VI_TRUE), VI_ERROR_PARAMETER2);
    }
    EXPECT_EQ(vqd4k18ext_fileToPath(vi, "NOTE.TXT", "", VI_TRUE), VI_ERROR_PARAMETER3);
    EXPECT_EQ(sim->received(), "");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"copy.txt"}));
}

}  // namespace

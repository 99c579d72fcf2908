// TCPIP resource names and raw-socket sessions of the VISA layer, against listeners on loopback.
#include "platform/visa.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using vqd4k18::test::LoopbackListener;
using vqd4k18::test::RefusingPort;
using namespace std::chrono_literals;

// Gives each test its own resource manager. Closing it in TearDown also closes socket sessions
// that a failed assertion left open.
class VisaSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
    void TearDown() override { viClose(rm); }

    // Takes the name by value so that viOpen gets a modifiable buffer of its own. The status is
    // returned unchecked, because many tests here expect the open to fail. The time-out is in
    // milliseconds.
    ViStatus open(std::string name, ViSession *vi, ViUInt32 open_timeout = 0) {
        return viOpen(rm, name.data(), 0, open_timeout, vi);
    }

    // Reads a string attribute for direct use in EXPECT_EQ. A failure comes back as text such as
    // "status -1073807331", so the comparison fails and its message shows the code.
    static std::string text_attribute(ViSession vi, ViAttr attribute) {
        char text[256] = {};
        const ViStatus status = viGetAttribute(vi, attribute, text);
        return status == VI_SUCCESS ? text : "status " + std::to_string(status);
    }

    ViSession rm = VI_NULL;
};

// Names that break the form must give VI_ERROR_INV_RSRC_NAME, and names that parse but lead
// nowhere VI_ERROR_RSRC_NFOUND. Ports run from 1 to 65535, so 0 and 65536 are refused as names,
// without a connection attempt deciding the result.
TEST_F(VisaSocketTest, NamesTheTableDoesNotReadOrFindNothingBehind) {
    // Kept alive for the whole test, since the first two rows need its port to go on refusing
    // connections.
    RefusingPort refusing;
    const std::string refused = std::to_string(refusing.port());
    const struct {
        std::string name;
        ViStatus status;
    } cases[] = {
        {"TCPIP::127.0.0.1::" + refused + "::SOCKET", VI_ERROR_RSRC_NFOUND},  // connection refused
        {"tcpip0::127.0.0.1::" + refused + "::socket", VI_ERROR_RSRC_NFOUND},
        {"TCPIP::vqd4k18-no-such-host.invalid::5025::SOCKET", VI_ERROR_RSRC_NFOUND},
        {"TCPIP::127.0.0.1::0::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::127.0.0.1::65536::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::127.0.0.1::50x::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::127.0.0.1::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::127.0.0.1::5025::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::host name::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIPx::127.0.0.1::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::[::1::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::[not:v6]::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::[::1]x::5025::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::127.0.0.1::inst0::extra::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::127.0.0.1::in st0::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP::127.0.0.1::::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"USB0::0x1234::0x5678::SN::INSTR", VI_ERROR_RSRC_NFOUND},
    };
    for (const auto &c : cases) {
        // The odd starting value shows that each failed open sets the handle to VI_NULL.
        ViSession vi = 0x5A5A;
        EXPECT_EQ(open(c.name, &vi), c.status) << c.name;
        EXPECT_EQ(vi, VI_NULL) << c.name;
    }
}

// Opens real connections and checks that the attributes describe the peer. In the second row,
// "tcpip3::localhost" must come back as "TCPIP3::localhost" with board 3, while the address
// attribute gives the resolved 127.0.0.1.
TEST_F(VisaSocketTest, ASocketSessionReportsWhereItIsConnected) {
    const struct {
        const char *address;
        std::string name_form;  // %p stands for the port
        const char *canonical;  // %p again
        const char *host_name;
        ViUInt16 board;
    } cases[] = {
        {"127.0.0.1", "TCPIP::127.0.0.1::%p::SOCKET", "TCPIP0::127.0.0.1::%p::SOCKET", "", 0},
        {"127.0.0.1", "tcpip3::localhost::%p::socket", "TCPIP3::localhost::%p::SOCKET", "localhost", 3},
        {"::1", "TCPIP::[::1]::%p::SOCKET", "TCPIP0::[::1]::%p::SOCKET", "", 0},
    };
    for (const auto &c : cases) {
        LoopbackListener listener(c.address);
        // A machine without IPv6 loopback cannot listen on ::1, so that case is passed over and
        // does not fail the test.
        if (!listener.ok()) {
            std::printf("no %s on this machine: case skipped\n", c.address);
            continue;
        }
        auto with_port = [&](std::string text) {
            text.replace(text.find("%p"), 2, std::to_string(listener.port()));
            return text;
        };
        ViSession vi = VI_NULL;
        ASSERT_EQ(open(with_port(c.name_form), &vi), VI_SUCCESS) << c.name_form;
        // Most of these start at a value other than the one expected, such as keep_alive at 1
        // where VI_FALSE must be read, so an attribute that was never written is noticed.
        ViUInt16 type = 0, number = 0xFFFF, port = 0, no_delay = 0, keep_alive = 1;
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
        EXPECT_EQ(type, VI_INTF_TCPIP);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &number), VI_SUCCESS);
        EXPECT_EQ(number, c.board);
        EXPECT_EQ(text_attribute(vi, VI_ATTR_INTF_INST_NAME), with_port(c.canonical));
        EXPECT_EQ(text_attribute(vi, VI_ATTR_RSRC_CLASS), "SOCKET");
        EXPECT_EQ(text_attribute(vi, VI_ATTR_TCPIP_ADDR), c.address);
        EXPECT_EQ(text_attribute(vi, VI_ATTR_TCPIP_HOSTNAME), c.host_name);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_PORT, &port), VI_SUCCESS);
        EXPECT_EQ(port, listener.port());
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &no_delay), VI_SUCCESS);
        EXPECT_EQ(no_delay, VI_TRUE);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, &keep_alive), VI_SUCCESS);
        EXPECT_EQ(keep_alive, VI_FALSE);

        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE), VI_SUCCESS);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, VI_FALSE), VI_SUCCESS);
        // Comes after the valid set to VI_FALSE, so the read below also shows that the refused 2
        // did not replace it.
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_NODELAY, 2), VI_ERROR_NSUP_ATTR_STATE);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, &keep_alive), VI_SUCCESS);
        EXPECT_EQ(keep_alive, VI_TRUE);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_NODELAY, &no_delay), VI_SUCCESS);
        EXPECT_EQ(no_delay, VI_FALSE);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_PORT, 1), VI_ERROR_ATTR_READONLY);
        EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TCPIP_ADDR, 0), VI_ERROR_ATTR_READONLY);

        char text[256];
        ViUInt32 value = 0;
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TCPIP_DEVICE_NAME, text), VI_ERROR_NSUP_ATTR) << "an INSTR attribute";
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &value), VI_ERROR_NSUP_ATTR);
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_END_IN, &value), VI_ERROR_NSUP_ATTR);
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
}

// One connection is taken through the ways a read can end: count reached, time-out, termination
// character and loss of the peer. The steps build on each other, as each read must leave nothing
// behind for the next.
TEST_F(VisaSocketTest, AReadEndsAtTheTerminationCharacterOnlyWhenItIsEnabled) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    ViSession vi = VI_NULL;
    ASSERT_EQ(open(listener.resource_name(), &vi), VI_SUCCESS);
    ASSERT_GE(listener.accept_peer(), 0);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);

    unsigned char command[] = "*IDN?\r";
    ViUInt32 count = 0;
    // Six bytes are the command and its carriage return, without the string's closing zero.
    ASSERT_EQ(viWrite(vi, command, 6, &count), VI_SUCCESS);
    EXPECT_EQ(listener.receive(6), "*IDN?\r") << "nothing added to what the caller writes";

    // Off (as a session opens): the termination character is data, the read runs to its count.
    ASSERT_TRUE(listener.send("ab\rcd"));
    unsigned char buffer[16] = {};
    // The count of 5 is exactly what was sent. The carriage return in third place does not stop
    // the read, which ends with VI_SUCCESS_MAX_CNT.
    EXPECT_EQ(viRead(vi, buffer, 5, &count), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), count), "ab\rcd");
    // There is no END on a byte stream: without the character only the time-out ends a read.
    ASSERT_TRUE(listener.send("ef"));
    // A read that times out still hands over the bytes that came in and sets the count, so the
    // caller must look at both.
    EXPECT_EQ(viRead(vi, buffer, sizeof buffer, &count), VI_ERROR_TMO);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), count), "ef");

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_TRUE(listener.send("one\rtwo\r"));
    // Eight bytes may arrive together, but the read gives back only the first four. The others
    // have to be held by the session, as they may already have been taken from the socket.
    EXPECT_EQ(viRead(vi, buffer, sizeof buffer, &count), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), count), "one\r");
    EXPECT_EQ(viRead(vi, buffer, sizeof buffer, &count), VI_SUCCESS_TERM_CHAR) << "the rest kept for the next read";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), count), "two\r");

    // The peer goes: the connection is lost, and says so at once rather than at the time-out.
    ASSERT_TRUE(listener.send("th"));
    // Closed after the send, so the two bytes are still delivered ahead of the end of the stream
    // and are returned along with VI_ERROR_CONN_LOST.
    listener.close_peer();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(viRead(vi, buffer, sizeof buffer, &count), VI_ERROR_CONN_LOST);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), count), "th");
    // The limit is below the 100 ms time-out set above, so a read that simply waited it out would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
}

TEST_F(VisaSocketTest, AHostThatTakesNoConnectionFailsWithinTheOpenTimeOut) {
    // A listener whose queue is full and that never accepts drops further connection requests:
    // to the caller it looks like a host that does not answer.
    LoopbackListener listener("127.0.0.1", 0);
    ASSERT_TRUE(listener.ok());
    ViSession filling[4] = {};
    // These opens only fill the queue. How many get through depends on the system, so their
    // statuses are ignored, and the 200 ms limit keeps the ones that hang short.
    for (ViSession &vi : filling) open(listener.resource_name(), &vi, 200);

    const auto start = std::chrono::steady_clock::now();
    ViSession vi = 0x5A5A;
    EXPECT_EQ(open(listener.resource_name(), &vi, 300), VI_ERROR_RSRC_NFOUND);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(vi, VI_NULL);
    // The lower bound shows that the open really waited and was not refused at once; it is a
    // little under 300 ms to allow for timer differences. The upper bound shows that the given
    // time-out was used and not a much longer system one.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1500ms);
    for (ViSession open_one : filling)
        if (open_one != VI_NULL) viClose(open_one);
}

}  // namespace

namespace {

// A formatted read ends within the session's time-out, whatever the peer streams: blanks that
// never reach a number, or a number that never ends.
TEST_F(VisaSocketTest, AFormattedReadOfAnEndlessStreamEndsAtTheTimeOut) {
    // A blank is skipped before a number and a digit extends it, so with either stream %hd never
    // finds its end and only the time-out can stop the read.
    for (const char *stream : {" ", "7"}) {
        SCOPED_TRACE(std::string("streaming '") + stream + "'");
        LoopbackListener listener;
        ASSERT_TRUE(listener.ok());
        // Written by the test and read by the peer thread, hence atomic.
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            if (listener.accept_peer() < 0) return;
            // Bounds the stream at five seconds, so the thread ends even if the read under test
            // never returns.
            const auto end = std::chrono::steady_clock::now() + 5s;
            const std::string chunk(65536, *stream);
            while (!stop && std::chrono::steady_clock::now() < end && listener.send(chunk)) {
            }
        });
        ViSession vi = VI_NULL;
        ASSERT_EQ(open(listener.resource_name(), &vi), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
        short value = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(viScanf(vi, const_cast<ViString>("%hd"), &value), VI_ERROR_TMO);
        // Well under the five seconds of streaming, so the read must have ended by its own
        // time-out and not because the data stopped.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // The order matters. The flag stops the next round, and closing the session breaks the
        // connection so that a send blocked on a full socket can return. Joining first could wait
        // on that send.
        stop = true;
        viClose(vi);
        peer.join();
    }
}

}  // namespace

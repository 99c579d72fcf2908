// Resource managers, sessions, resource names, port mapping, attributes and status texts of the
// VISA layer, over real pseudo-terminals.
#include "platform/serial_transport.h"
#include "platform/transport.h"
#include "platform/visa.h"
#include "support/memory_transport.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

namespace {

using vqd4k18::platform::open_session_count;
using vqd4k18::platform::serial_device_for_port;
using vqd4k18::test::MemorySession;
using vqd4k18::test::PtyPair;

// Builds the name of the environment variable that is read for a port. The number goes in without
// padding, so port 17 gives "VQD4K18_ASRL17".
std::string port_variable(unsigned port) { return "VQD4K18_ASRL" + std::to_string(port); }

// Each test starts with a fresh resource manager in rm and closes it afterwards. Closing a manager
// closes the sessions opened under it, so tests may leave instrument sessions open. A PtyPair
// local to a test body is destroyed before TearDown runs, while such a session may still be open.
class VisaSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS); }
    void TearDown() override { viClose(rm); }

    // Opens a session on the pair's device under rm. The name is held in a local string because
    // viOpen takes a modifiable character pointer. EXPECT is used since ASSERT cannot appear in a
    // function that returns a value, so after a failure the caller goes on with whatever viOpen
    // left in vi.
    ViSession open_pty(const PtyPair &pty) {
        ViSession vi = VI_NULL;
        std::string name = pty.resource_name();
        EXPECT_EQ(viOpen(rm, name.data(), 0, 0, &vi), VI_SUCCESS) << name;
        return vi;
    }

    ViSession rm = VI_NULL;
};

// Handles are tested in the order open, close, open: second is closed before third is made, so a
// table that handed the freed value straight out again would give third equal to second.
TEST_F(VisaSessionTest, EveryResourceManagerIsNewAndHandlesAreNotReused) {
    ViSession second = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&second), VI_SUCCESS);
    EXPECT_NE(second, VI_NULL);
    EXPECT_NE(second, rm);
    ASSERT_EQ(viClose(second), VI_SUCCESS);

    ViSession third = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&third), VI_SUCCESS);
    EXPECT_NE(third, second) << "a closed handle named a new session at once";
    ViSession owner = VI_NULL;
    // The closed handle has to stay invalid even though a new session now exists, for an attribute
    // read as well as for a second close.
    EXPECT_EQ(viGetAttribute(second, VI_ATTR_RM_SESSION, &owner), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(second), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(third), VI_SUCCESS);
    EXPECT_EQ(viClose(0x7FFFFFF0u), VI_ERROR_INV_OBJECT);
}

// Two sessions hang off rm and one off other_rm. After rm is closed the test checks both the
// session count and whether each handle can still write.
TEST_F(VisaSessionTest, ClosingTheResourceManagerClosesItsSessionsOnly) {
    PtyPair a, b, c;
    ViSession other_rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&other_rm), VI_SUCCESS);
    // Taken once both resource managers are open, so the later figures count relative to it and do
    // not depend on how many sessions existed earlier in the process.
    const std::size_t before = open_session_count();
    const ViSession va = open_pty(a);
    const ViSession vb = open_pty(b);
    ViSession vc = VI_NULL;
    std::string name_c = c.resource_name();
    ASSERT_EQ(viOpen(other_rm, name_c.data(), 0, 0, &vc), VI_SUCCESS);
    EXPECT_EQ(open_session_count(), before + 3);

    ASSERT_EQ(viClose(rm), VI_SUCCESS);
    // The three that go are rm, va and vb, while other_rm and vc stay. With only the two managers
    // open at the start, the count runs 2, then 5, then 2 again.
    EXPECT_EQ(open_session_count(), before + 3 - 3) << "the resource manager and its two sessions should be gone";
    unsigned char byte = 'x';
    EXPECT_EQ(viWrite(va, &byte, 1, nullptr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viWrite(vb, &byte, 1, nullptr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viWrite(vc, &byte, 1, nullptr), VI_SUCCESS) << "a session of another resource manager closed";
    EXPECT_EQ(c.receive(1), "x");
    // The handle in rm is already closed. Putting other_rm in its place lets TearDown close it
    // together with vc; otherwise both would stay open after this test.
    rm = other_rm;  // closed by TearDown
}

TEST_F(VisaSessionTest, ClosingASessionSendsNothingAndReleasesTheDevice) {
    PtyPair pty;
    const ViSession vi = open_pty(pty);
    // This count includes vi itself, so closing it must bring the figure down by exactly one.
    const std::size_t open = open_session_count();
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    EXPECT_EQ(open_session_count(), open - 1);
    // Nothing is expected here, so the short limit keeps the check from holding up the test for a
    // byte that should not come.
    EXPECT_EQ(pty.receive(1, std::chrono::milliseconds(50)), "");
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
}

// One resource name and the status viOpen must give for it. The %s is not a printf format: the
// loop in the test finds it and replaces it by hand.
struct NameCase {
    const char *name;  // %s stands for the pty slave's path
    ViStatus status;
};

// Separates two kinds of failure. A name that cannot be read gives VI_ERROR_INV_RSRC_NAME, while a
// well-formed name with no usable device behind it gives VI_ERROR_RSRC_NFOUND. Letter case does
// not matter, and a device given by path needs the ::INSTR ending.
TEST_F(VisaSessionTest, ResourceNames) {
    PtyPair pty;
    const NameCase cases[] = {
        {"ASRL%s::INSTR", VI_SUCCESS},
        {"asrl%s::instr", VI_SUCCESS},
        {"AsRl%s::InStR", VI_SUCCESS},
        {"ASRL%s", VI_ERROR_INV_RSRC_NAME},
        {"ASRL%s::RAW", VI_ERROR_INV_RSRC_NAME},
        {"ASRL", VI_ERROR_INV_RSRC_NAME},
        {"ASRL::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"ASRLx::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"ASRL-1", VI_ERROR_INV_RSRC_NAME},
        {"ASRL 1", VI_ERROR_INV_RSRC_NAME},
        {"ASRL1::RAW", VI_ERROR_INV_RSRC_NAME},
        {"ASRL99999999", VI_ERROR_INV_RSRC_NAME},
        {"", VI_ERROR_INV_RSRC_NAME},
        {"FOO", VI_ERROR_INV_RSRC_NAME},
        {"TCPIP0::192.0.2.1::INSTR", VI_ERROR_RSRC_NFOUND},
        {"GPIB0::7::INSTR", VI_ERROR_RSRC_NFOUND},
        {"ASRL/nonexistent/vqd4k18-tty::INSTR", VI_ERROR_RSRC_NFOUND},
        {"ASRL/dev/null::INSTR", VI_ERROR_RSRC_NFOUND},  // not a terminal
    };
    for (const NameCase &c : cases) {
        std::string name = c.name;
        // With a slave path of /dev/pts/3, "ASRL%s::INSTR" becomes "ASRL/dev/pts/3::INSTR". Names
        // without the mark are passed on as they stand.
        if (const auto at = name.find("%s"); at != std::string::npos) name.replace(at, 2, pty.slave_path());
        // Starts as a value that is not VI_NULL, so the check in the failure branch proves that a
        // failed viOpen overwrites the caller's handle.
        ViSession vi = 0x5A5A;
        EXPECT_EQ(viOpen(rm, name.data(), 0, 0, &vi), c.status) << name;
        if (c.status == VI_SUCCESS) {
            ViUInt16 number = 0xFFFF;
            EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &number), VI_SUCCESS);
            EXPECT_EQ(number, 0) << "a device given by path has no port number";
            // Closed inside the loop, so the next spelling opens the same device afresh and not
            // beside a session that still holds it.
            EXPECT_EQ(viClose(vi), VI_SUCCESS);
        } else {
            EXPECT_EQ(vi, VI_NULL) << name;
        }
    }
    ViSession vi = VI_NULL;
    EXPECT_EQ(viOpen(rm, nullptr, 0, 0, &vi), VI_ERROR_INV_RSRC_NAME);
    char name[] = "ASRL1";
    // The name is well formed, so the error has to come from the unknown resource manager handle,
    // whether or not port 1 has a device.
    EXPECT_EQ(viOpen(0x7FFFFFF0u, name, 0, 0, &vi), VI_ERROR_INV_OBJECT);
}

// Ties a port number to a pseudo-terminal through the environment, then changes the variable
// between two opens to show that the mapping is not remembered from the first.
TEST_F(VisaSessionTest, PortNumbersMapThroughTheVariableAtEachOpen) {
    PtyPair first, second;
    // Port 17 lies between 13 and 20, whose default devices are the ttyACM ones, so reaching the
    // pseudo-terminal also shows that the variable goes before the default.
    const unsigned port = 17;
    ASSERT_EQ(::setenv(port_variable(port).c_str(), first.slave_path().c_str(), 1), 0);
    // Four spellings of the same port: with and without the class, in lower case, and with a
    // leading zero. All must report port 17 and the one full name "ASRL17::INSTR".
    for (const char *name : {"ASRL17", "ASRL17::INSTR", "asrl17::instr", "ASRL017"}) {
        std::string text = name;
        ViSession vi = VI_NULL;
        ASSERT_EQ(viOpen(rm, text.data(), 0, 0, &vi), VI_SUCCESS) << name;
        ViUInt16 number = 0;
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &number), VI_SUCCESS);
        EXPECT_EQ(number, port);
        // viGetAttribute is given no buffer length, so the caller has to provide enough room for a
        // string attribute.
        char instance[256];
        EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, instance), VI_SUCCESS);
        EXPECT_STREQ(instance, "ASRL17::INSTR");
        viClose(vi);
    }

    // Read again at the next open.
    ASSERT_EQ(::setenv(port_variable(port).c_str(), second.slave_path().c_str(), 1), 0);
    std::string name = "ASRL17";
    ViSession vi = VI_NULL;
    ASSERT_EQ(viOpen(rm, name.data(), 0, 0, &vi), VI_SUCCESS);
    unsigned char byte = 'z';
    ASSERT_EQ(viWrite(vi, &byte, 1, nullptr), VI_SUCCESS);
    // The byte has to arrive at the second pair and not at the first, which shows which device the
    // new session really opened.
    EXPECT_EQ(second.receive(1), "z");
    EXPECT_EQ(first.receive(1, std::chrono::milliseconds(20)), "");
    viClose(vi);
    ::unsetenv(port_variable(port).c_str());
}

// Checks the port-to-device function by itself, without opening anything, so the devices named
// here need not exist on the machine.
TEST(VisaPortMapping, DefaultDevicesAndTheVariable) {
    struct Case {
        unsigned port;
        const char *device;
    };
    // The rows sit at the ends of each range: 1 to 4 map to ttyS0 to ttyS3, 5 to 12 to ttyUSB0 to
    // ttyUSB7, and 13 to 20 to ttyACM0 to ttyACM7. Port 12, for example, is 12 - 5 = 7 within the
    // USB range. Ports 0 and 21 lie just outside.
    const Case defaults[] = {
        {0, ""},           {1, "/dev/ttyS0"},    {4, "/dev/ttyS3"},    {5, "/dev/ttyUSB0"},
        {12, "/dev/ttyUSB7"}, {13, "/dev/ttyACM0"}, {20, "/dev/ttyACM7"}, {21, ""},
    };
    // The variable is removed before each lookup, since one set in the developer's environment
    // would replace the default under test.
    for (const Case &c : defaults) {
        ::unsetenv(port_variable(c.port).c_str());
        EXPECT_EQ(serial_device_for_port(c.port), c.device) << c.port;
    }
    ::setenv(port_variable(5).c_str(), "/dev/pts/42", 1);
    EXPECT_EQ(serial_device_for_port(5), "/dev/pts/42");
    ::setenv(port_variable(5).c_str(), "", 1);
    EXPECT_EQ(serial_device_for_port(5), "") << "an empty variable hides the port";
    ::setenv(port_variable(33).c_str(), "/dev/pts/7", 1);
    // Port 33 is beyond the default ranges, so a variable can add a port as well as redirect one.
    EXPECT_EQ(serial_device_for_port(33), "/dev/pts/7");
    ::unsetenv(port_variable(5).c_str());
    ::unsetenv(port_variable(33).c_str());
}

// Covers a port whose variable names a missing path, ports 10 and 40, and a missing path written
// directly in the name. The variables are removed at the end because the environment is shared by
// the whole process and would affect later tests.
TEST_F(VisaSessionTest, AMissingDeviceFailsAtOnce) {
    ::setenv(port_variable(9).c_str(), "/nonexistent/vqd4k18-missing", 1);
    ::setenv(port_variable(10).c_str(), "", 1);
    ::unsetenv(port_variable(40).c_str());
    for (const char *name : {"ASRL9::INSTR", "ASRL10", "ASRL40", "ASRL/nonexistent/vqd4k18-missing::INSTR"}) {
        std::string text = name;
        ViSession vi = VI_NULL;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(viOpen(rm, text.data(), 0, 0, &vi), VI_ERROR_RSRC_NFOUND) << name;
        // An open that retried or waited for the device to appear would exceed 50 ms, even if it
        // returned the right status in the end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << name;
    }
    ::unsetenv(port_variable(9).c_str());
    ::unsetenv(port_variable(10).c_str());
}

// viGetAttribute writes the attribute's own width: the bytes past it keep the sentinel.
struct AttributeCase {
    ViAttr attribute;
    unsigned long long value;
    // Number of bytes viGetAttribute is expected to write for this attribute.
    std::size_t width;
};

// Reads each attribute of a newly opened session into an oversized buffer, and checks the default
// value and the number of bytes written together.
TEST_F(VisaSessionTest, AttributesOpenWithTheirDefaultsAndTheirWidths) {
    PtyPair pty;
    const ViSession vi = open_pty(pty);
    const AttributeCase cases[] = {
        {VI_ATTR_RM_SESSION, rm, 4},
        {VI_ATTR_USER_DATA, 0, sizeof(ViAttrState)},
        {VI_ATTR_INTF_TYPE, VI_INTF_ASRL, 2},
        {VI_ATTR_INTF_NUM, 0, 2},
        {VI_ATTR_TERMCHAR, 0x0A, 1},
        {VI_ATTR_TERMCHAR_EN, VI_FALSE, 2},
        {VI_ATTR_SEND_END_EN, VI_TRUE, 2},
        {VI_ATTR_SUPPRESS_END_EN, VI_FALSE, 2},
        {VI_ATTR_TMO_VALUE, 2000, 4},
        {VI_ATTR_IO_PROT, VI_PROT_NORMAL, 2},
        {VI_ATTR_ASRL_BAUD, 9600, 4},
        {VI_ATTR_ASRL_DATA_BITS, 8, 2},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE, 2},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE, 2},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE, 2},
        {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR, 2},
        {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE, 2},
        {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_DISABLE, 2},
        {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL, 2},
        {VI_ATTR_ASRL_AVAIL_NUM, 0, 4},
    };
    for (const AttributeCase &c : cases) {
        unsigned char bytes[16];
        // The fill lets an untouched byte be told from a written one. A 2-byte attribute must
        // leave bytes 2 to 15 at 0xA5.
        std::memset(bytes, 0xA5, sizeof bytes);
        ASSERT_EQ(viGetAttribute(vi, c.attribute, bytes), VI_SUCCESS) << std::hex << c.attribute;
        unsigned long long value = 0;
        // Only the attribute's own bytes are copied into a zeroed integer, low byte first. A baud
        // rate of 9600 is 0x2580, arrives as 80 25 00 00, and compares equal to 9600.
        std::memcpy(&value, bytes, c.width);  // little-endian host
        EXPECT_EQ(value, c.value) << std::hex << c.attribute;
        for (std::size_t i = c.width; i < sizeof bytes; ++i)
            EXPECT_EQ(bytes[i], 0xA5) << std::hex << c.attribute << " wrote byte " << i;
    }
    char instance[256];
    // Read apart from the table because a string has no fixed width to check.
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_INTF_INST_NAME, instance), VI_SUCCESS);
    EXPECT_EQ(std::string(instance), pty.resource_name());
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_USER_BUF);
}

// Tries sets that must be refused for one of three reasons: the attribute is read-only, it is
// unknown, or the value is not supported. After each one the attribute is read again, since the
// right status alone would not show that the old value survived.
TEST_F(VisaSessionTest, AttributesThatCannotBeSetLeaveTheValue) {
    PtyPair pty;
    const ViSession vi = open_pty(pty);
    // Some values test the check before narrowing. 0x100000000 cut to 32 bits is 0, which as a
    // time-out would pass for VI_TMO_IMMEDIATE, and 256 cut to one byte is 0, a valid termination
    // character. The range therefore has to be checked on the full ViAttrState.
    const struct {
        ViAttr attribute;
        ViAttrState value;
        ViStatus status;
    } cases[] = {
        {VI_ATTR_INTF_TYPE, VI_INTF_TCPIP, VI_ERROR_ATTR_READONLY},
        {VI_ATTR_INTF_NUM, 3, VI_ERROR_ATTR_READONLY},
        {VI_ATTR_RM_SESSION, 1, VI_ERROR_ATTR_READONLY},
        {VI_ATTR_ASRL_AVAIL_NUM, 0, VI_ERROR_ATTR_READONLY},
        {VI_ATTR_INTF_INST_NAME, 0, VI_ERROR_ATTR_READONLY},
        {0x3FFF0FFF, 0, VI_ERROR_NSUP_ATTR},
        {VI_ATTR_ASRL_DATA_BITS, 9, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_DATA_BITS, 4, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_PARITY, 5, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_STOP_BITS, 11, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_FLOW_CNTRL, 8, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_BAUD, 12345, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_BAUD, 0, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_BAUD, 0x100000000ULL, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_TERMCHAR, 256, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_END_IN, VI_ASRL_END_LAST_BIT, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_BREAK, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_IO_PROT, 4, VI_ERROR_NSUP_ATTR_STATE},
        {VI_ATTR_TMO_VALUE, 0x100000000ULL, VI_ERROR_NSUP_ATTR_STATE},
    };
    for (const auto &c : cases) {
        // Both buffers start zeroed, so the bytes past a short attribute are equal and the whole
        // arrays can be compared whatever its width.
        unsigned char before[256] = {}, after[256] = {};  // room for a string attribute
        // The unknown attribute 0x3FFF0FFF cannot be read either, so for that row only the status
        // of the set is checked.
        const bool readable = viGetAttribute(vi, c.attribute, before) == VI_SUCCESS;
        EXPECT_EQ(viSetAttribute(vi, c.attribute, c.value), c.status) << std::hex << c.attribute << " " << c.value;
        if (readable) {
            viGetAttribute(vi, c.attribute, after);
            EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << std::hex << c.attribute;
        }
    }
}

// Compares what the session reports with what the terminal driver holds. Terminal settings belong
// to the device and not to a descriptor, so tcgetattr on the pair's slave descriptor sees changes
// made through the session.
TEST_F(VisaSessionTest, SerialSettingsReachTheLineAtOnce) {
    PtyPair pty;
    const ViSession vi = open_pty(pty);
    termios line{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u) << "raw mode";

    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 921600), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
    // The flow control value is a set of bits: both methods can be on at once, and each has its
    // own flag to check below.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS | VI_ASRL_FLOW_XON_XOFF),
              VI_SUCCESS);
    // The structure is a snapshot, so it has to be fetched again after each group of changes.
    ASSERT_EQ(::tcgetattr(pty.slave(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B921600));
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(line.c_iflag & IXON, 0u);
    // CLOCAL makes the driver ignore the modem status lines, and it must still be set after the
    // other flags were changed.
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);

    // A pseudo-terminal keeps 8 data bits and no parity: the setting either reaches the line or is
    // refused, and the attribute then keeps its value.
    const struct {
        ViAttr attribute;
        ViAttrState value;
        // The mask picks the flags that matter and bits is what they must equal. Even parity needs
        // PARENB set and PARODD clear, so both are in the mask but only PARENB is expected.
        tcflag_t mask, bits;
        // Value the attribute must still report if the new one is refused, which here is the
        // default.
        ViUInt16 previous;
    } framing[] = {
        {VI_ATTR_ASRL_DATA_BITS, 7, CSIZE, CS7, 8},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN, PARENB | PARODD, PARENB, VI_ASRL_PAR_NONE},
    };
    for (const auto &f : framing) {
        const ViStatus status = viSetAttribute(vi, f.attribute, f.value);
        ViUInt16 value = 0;
        ASSERT_EQ(viGetAttribute(vi, f.attribute, &value), VI_SUCCESS);
        ASSERT_EQ(::tcgetattr(pty.slave(), &line), 0);
        if (status == VI_SUCCESS) {
            EXPECT_EQ(value, f.value);
            EXPECT_EQ(line.c_cflag & f.mask, f.bits);
        } else {
            EXPECT_EQ(status, VI_ERROR_NSUP_ATTR_STATE);
            EXPECT_EQ(value, f.previous);
        }
    }

    // Going back down from 921600 and turning flow control off shows that old flags are cleared,
    // not merely that new ones are added.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 115200), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE), VI_SUCCESS);
    ASSERT_EQ(::tcgetattr(pty.slave(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    ViUInt32 baud = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    EXPECT_EQ(baud, 115200u);
}

TEST_F(VisaSessionTest, TimeOutTakesImmediateAndInfinite) {
    PtyPair pty;
    const ViSession vi = open_pty(pty);
    // The casts give the list a single element type. VI_TMO_INFINITE is 0xFFFFFFFF, the largest
    // value that fits in 32 bits, so it must pass where 0x100000000 is refused.
    for (ViUInt32 value : {static_cast<ViUInt32>(VI_TMO_IMMEDIATE), static_cast<ViUInt32>(VI_TMO_INFINITE), 4000u}) {
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, value), VI_SUCCESS);
        // Starts at 1, which is none of the three values, so a read that wrote nothing could not
        // pass.
        ViUInt32 read_back = 1;
        ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &read_back), VI_SUCCESS);
        EXPECT_EQ(read_back, value);
    }
}

// A resource manager is a valid object of another kind. It carries its own session and user data,
// while instrument attributes and operations are refused as not supported, not as an invalid
// handle.
TEST_F(VisaSessionTest, TheResourceManagerHasNoInstrumentAttributesOrOperations) {
    ViSession owner = VI_NULL;
    ASSERT_EQ(viGetAttribute(rm, VI_ATTR_RM_SESSION, &owner), VI_SUCCESS);
    EXPECT_EQ(owner, rm);
    ASSERT_EQ(viSetAttribute(rm, VI_ATTR_USER_DATA, 0x1234), VI_SUCCESS);
    ViAttrState user = 0;
    ASSERT_EQ(viGetAttribute(rm, VI_ATTR_USER_DATA, &user), VI_SUCCESS);
    EXPECT_EQ(user, 0x1234u);
    ViUInt32 value = 0;
    // VI_ATTR_INTF_TYPE is read-only on an instrument session, but here the set must report that
    // the attribute is not supported at all.
    for (ViAttr attribute : {VI_ATTR_TMO_VALUE, VI_ATTR_INTF_TYPE, VI_ATTR_ASRL_BAUD, VI_ATTR_TERMCHAR}) {
        EXPECT_EQ(viGetAttribute(rm, attribute, &value), VI_ERROR_NSUP_ATTR) << std::hex << attribute;
        EXPECT_EQ(viSetAttribute(rm, attribute, 1), VI_ERROR_NSUP_ATTR) << std::hex << attribute;
    }
    unsigned char byte = 0;
    EXPECT_EQ(viWrite(rm, &byte, 1, nullptr), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viRead(rm, &byte, 1, nullptr), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viSetBuf(rm, VI_READ_BUF, 100), VI_ERROR_NSUP_OPER);
    char text[] = "x";
    EXPECT_EQ(viPrintf(rm, text), VI_ERROR_NSUP_OPER);
    ViSession nested = VI_NULL;
    PtyPair pty;
    const ViSession vi = open_pty(pty);
    std::string name = pty.resource_name();
    // The name does open under rm, as the line above shows, so the refusal can only come from vi
    // not being a resource manager.
    EXPECT_EQ(viOpen(vi, name.data(), 0, 0, &nested), VI_ERROR_NSUP_OPER) << "opened under an instrument session";
}

TEST(VisaInterfaces, SerialAttributesBelongToSerialSessionsOnly) {
    MemorySession lan(VI_INTF_TCPIP);
    ViUInt16 type = 0;
    ASSERT_EQ(viGetAttribute(lan.vi, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_TCPIP);
    ViUInt32 value = 0;
    // VI_ATTR_ASRL_AVAIL_NUM is read-only on a serial session; on another interface the missing
    // attribute has to be reported first.
    for (ViAttr attribute : {VI_ATTR_ASRL_BAUD, VI_ATTR_ASRL_END_IN, VI_ATTR_ASRL_AVAIL_NUM}) {
        EXPECT_EQ(viGetAttribute(lan.vi, attribute, &value), VI_ERROR_NSUP_ATTR) << std::hex << attribute;
        EXPECT_EQ(viSetAttribute(lan.vi, attribute, 0), VI_ERROR_NSUP_ATTR) << std::hex << attribute;
    }
    // The refused sets must not have touched the line underneath either.
    EXPECT_EQ(lan.line->serial_applied, 0);
}

TEST_F(VisaSessionTest, BufferMasks) {
    PtyPair pty;
    const ViSession vi = open_pty(pty);
    // 0x33 is all four buffer flags together: 0x01, 0x02, 0x10 and 0x20.
    for (ViUInt16 mask : {VI_READ_BUF | VI_WRITE_BUF, VI_IO_IN_BUF | VI_IO_OUT_BUF, 0x33, VI_READ_BUF})
        EXPECT_EQ(viSetBuf(vi, mask, 5000), VI_SUCCESS) << mask;
    // 0x37 is the full valid mask 0x33 plus the unknown bit 0x04. One unknown bit refuses the
    // whole call, even beside valid ones.
    for (ViUInt16 mask : {0x04, 0x08, 0x40, 0x100, 0x37})
        EXPECT_EQ(viSetBuf(vi, mask, 5000), VI_ERROR_INV_MASK) << mask;
}

// Texts are looked up with VI_NULL as the session, so a status can be described when no session
// could be opened. The known texts are compared word for word.
TEST(VisaStatusDesc, StandardTextsAndUnknownCodes) {
    const struct {
        ViStatus status;
        const char *text;
    } known[] = {
        {VI_SUCCESS, "Operation completed successfully."},
        {VI_SUCCESS_MAX_CNT,
         "The number of bytes transferred is equal to the requested input count. More data may be available."},
        {VI_ERROR_TMO, "Timeout expired before operation completed."},
        {VI_ERROR_INV_OBJECT, "The given session or object reference is invalid."},
        {VI_ERROR_RSRC_NFOUND,
         "Insufficient location information or the requested device or resource is not present in the system."},
        {VI_ERROR_CONN_LOST, "The connection for the given session has been lost."},
        {VI_ERROR_ASRL_OVERRUN, "An overrun error occurred during transfer. A character was not read from the "
                                "hardware before the next character arrived."},
    };
    for (const auto &c : known) {
        char text[256] = {};
        EXPECT_EQ(viStatusDesc(VI_NULL, c.status, text), VI_SUCCESS) << std::hex << c.status;
        EXPECT_STREQ(text, c.text);
    }
    // A code without a text of its own gives a warning, but still fills the buffer, so a caller
    // that ignores the status has something to print.
    for (ViStatus unknown : {static_cast<ViStatus>(0xBFFC0906), VI_ERROR_PARAMETER1, VI_ERROR_FAIL_ID_QUERY,
                             static_cast<ViStatus>(0x1234)}) {
        char text[256] = {};
        EXPECT_EQ(viStatusDesc(VI_NULL, unknown, text), VI_WARN_UNKNOWN_STATUS) << std::hex << unknown;
        EXPECT_GT(std::strlen(text), 0u);
    }
}

// Two reads wait on silent lines with 400 ms time-outs. Side by side they end after about 400 ms;
// behind a shared lock they would need about 800 ms, which is over the 700 ms limit.
TEST_F(VisaSessionTest, SessionsOnDifferentHandlesWaitConcurrently) {
    PtyPair a, b;
    const ViSession sessions[] = {open_pty(a), open_pty(b)};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    ViStatus statuses[2] = {};
    for (int i = 0; i < 2; ++i) {
        viSetAttribute(sessions[i], VI_ATTR_TMO_VALUE, 400);
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread writes only its own element of statuses.
        readers.emplace_back([&, i] {
            unsigned char buffer[8];
            statuses[i] = viRead(sessions[i], buffer, sizeof buffer, nullptr);
        });
    }
    // Both threads have to finish before the statuses are read, and before the locals they refer
    // to go out of scope.
    for (std::thread &reader : readers) reader.join();
    EXPECT_EQ(statuses[0], VI_ERROR_TMO);
    EXPECT_EQ(statuses[1], VI_ERROR_TMO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700))
        << "one session's wait held up the other";
}

}  // namespace

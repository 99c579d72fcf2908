// Opening and closing sessions: the serial search, the direct open, the identity check and
// what every way of failing leaves behind.
#include "core/driver.h"
#include "support/memory_transport.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// The bytes of a direct open with the identity check: "\r*IDN?\r" followed by the same text as
// kInitTail. A change to the setup commands has to be made in both constants.
constexpr char kInitDirectId[] = "\r*IDN?\r*CLS;:FORM INT;:FORM:DINT OFF\rFORM INT;FORM:DINT 1\r*ESR?\r";
constexpr char kInitTail[] = "*CLS;:FORM INT;:FORM:DINT OFF\rFORM INT;FORM:DINT 1\r*ESR?\r";

// T must have the width VISA defines for the attribute, since viGetAttribute writes through an
// untyped pointer and would overrun a smaller variable. A failed read is recorded by EXPECT_EQ and
// the test goes on with the returned value, which starts at zero.
template <typename T>
T attribute(ViSession vi, ViAttr attr) {
    T value{};
    EXPECT_EQ(viGetAttribute(vi, attr, &value), VI_SUCCESS) << std::hex << attr;
    return value;
}

// Filled by position in read_settings, so the order of the members here and of the reads there
// must change together.
struct SessionSettings {
    ViUInt32 baud;
    ViUInt16 data_bits, stop_bits, parity, flow, end_in, end_out;
    ViUInt8 termchar;
    ViBoolean termchar_en;
    ViUInt32 timeout;
    ViUInt16 wr_mode, rd_mode;
};

// Takes a snapshot while the session is open; the values can still be compared after it is closed.
SessionSettings read_settings(ViSession vi) {
    return {attribute<ViUInt32>(vi, VI_ATTR_ASRL_BAUD),     attribute<ViUInt16>(vi, VI_ATTR_ASRL_DATA_BITS),
            attribute<ViUInt16>(vi, VI_ATTR_ASRL_STOP_BITS), attribute<ViUInt16>(vi, VI_ATTR_ASRL_PARITY),
            attribute<ViUInt16>(vi, VI_ATTR_ASRL_FLOW_CNTRL), attribute<ViUInt16>(vi, VI_ATTR_ASRL_END_IN),
            attribute<ViUInt16>(vi, VI_ATTR_ASRL_END_OUT),  attribute<ViUInt8>(vi, VI_ATTR_TERMCHAR),
            attribute<ViBoolean>(vi, VI_ATTR_TERMCHAR_EN),  attribute<ViUInt32>(vi, VI_ATTR_TMO_VALUE),
            attribute<ViUInt16>(vi, VI_ATTR_WR_BUF_OPER_MODE), attribute<ViUInt16>(vi, VI_ATTR_RD_BUF_OPER_MODE)};
}

// How many descriptors of this process refer to the device (the simulator keeps one itself).
std::size_t descriptors_on(const std::string &device) {
    // Each number below 1024 is looked up under /proc/self/fd and its link target compared with
    // the device path, so a descriptor numbered 1024 or higher would go uncounted.
    std::size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[256];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink does not terminate its result: one byte of the buffer is kept back for the NUL
        // written below. A number that is not open gives -1 and is passed over.
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (device == target) ++count;
    }
    return count;
}

// For opens by a name that starts with USB, which make the driver probe serial ports for the
// instrument. The tests find it on port 2 and on port 19, and see nothing sent to port 20. Numbers
// not assigned in the port map act as missing ports.
class Search : public ::testing::Test {
protected:
    PortMap ports;
};

}  // namespace

TEST_F(Search, ProbesPortsInOrderPassingOverMissingSilentAndForeignOnes) {
    auto mute = start_simulator();
    mute->set_fault(silent());
    auto foreign = start_simulator();
    foreign->set_fault(answers_as("OTHER INSTRUMENT,MODEL 9,0,1.0"));
    auto scope = start_simulator();
    // Port 2 stays missing; 3 is silent, 4 another device, 5 the instrument.
    ports.assign(3, mute->device_path());
    ports.assign(4, foreign->device_path());
    ports.assign(5, scope->device_path());
    // Baseline for the counts below, which are compared as differences.
    const std::size_t sessions_before = open_sessions();

    ViSession vi = VI_NULL;
    const auto start = std::chrono::steady_clock::now();
    // Only the first three letters matter for choosing the search; the rest of the name matches no
    // real resource.
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("USB0::whatever"), VI_FALSE, &vi), VI_SUCCESS);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(mute->received(), "\r*IDN?\r");
    EXPECT_EQ(foreign->received(), "\r*IDN?\r");
    // The probe, then the setup. With VI_FALSE there is no second *IDN?, unlike the search with
    // the check on in FindsTheInstrumentOnTheLastPort.
    EXPECT_EQ(scope->received(), std::string("\r*IDN?\r") + kInitTail);
    // The silent port costs its 200 ms probe time-out, the missing one nothing.
    EXPECT_GE(elapsed, std::chrono::milliseconds(190));
    // A silent port waited on with the session's normal 4000 ms time-out instead of the probe's
    // would break this limit.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    // Only the instrument's session (and its resource manager) stays open.
    EXPECT_EQ(open_sessions(), sessions_before + 2);
    // The one left is the simulator's own descriptor, so the driver has closed the ports it
    // rejected. The instrument's device shows two: the simulator's and the open session's.
    EXPECT_EQ(descriptors_on(mute->device_path()), 1u);
    EXPECT_EQ(descriptors_on(foreign->device_path()), 1u);
    EXPECT_EQ(descriptors_on(scope->device_path()), 2u);

    const SessionSettings s = read_settings(vi);
    // The search leaves the port at 921600 baud, a direct open at 115200. Other tests use this
    // difference to tell which way a session was opened.
    EXPECT_EQ(s.baud, 921600u);
    EXPECT_EQ(s.flow, VI_ASRL_FLOW_RTS_CTS);
    EXPECT_EQ(s.end_in, VI_ASRL_END_TERMCHAR);
    EXPECT_EQ(s.termchar, '\r');
    // Serial reads still end at the carriage return: for these sessions VISA goes by the end_in
    // setting checked above, not by this flag.
    EXPECT_EQ(s.termchar_en, VI_FALSE);
    EXPECT_EQ(s.timeout, 4000u);
    EXPECT_EQ(s.wr_mode, VI_FLUSH_ON_ACCESS);
    EXPECT_EQ(s.rd_mode, VI_FLUSH_ON_ACCESS);
    // As opened: the search does not set them.
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.stop_bits, VI_ASRL_STOP_ONE);
    EXPECT_EQ(s.parity, VI_ASRL_PAR_NONE);
    EXPECT_EQ(s.end_out, VI_ASRL_END_NONE);

    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    // Both sessions are gone although the caller passed just one handle: close also ends the
    // resource manager session that init opened.
    EXPECT_EQ(open_sessions(), sessions_before);
    EXPECT_EQ(descriptors_on(scope->device_path()), 1u);
}

TEST_F(Search, AcceptsTheModelTextInAnyCaseAndAfterANulFirstByte) {
    const char *answers[] = {"vqd4k18 lower,1,2,3", "\0VQD4k18,1"};
    for (std::size_t i = 0; i < std::size(answers); ++i) {
        sim::Simulator::Options options;
        // The second answer starts with a NUL, so its length must be given: 1 for the NUL, 7 for
        // the model and 2 for ",1" make 10. Built from the pointer alone, the string would be
        // empty.
        const std::string identity = i == 0 ? std::string(answers[0]) : std::string(answers[1], 10);
        auto scope = start_simulator();
        scope->with_state([&](sim::State &s) { s.identity = identity; });
        // Each pass starts a new simulator and points port 19 at it, in place of the one from the
        // pass before.
        ports.assign(19, scope->device_path());
        ViSession vi = VI_NULL;
        EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("usb"), VI_FALSE, &vi), VI_SUCCESS) << i;
        EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    }
}

TEST_F(Search, ResourceNamesThatSearchAndThoseOpenedDirectly) {
    auto scope = start_simulator();
    ports.assign(2, scope->device_path());
    for (const char *name : {"USB", "usb", "Usb0::0x1234::INSTR"}) {
        ViSession vi = VI_NULL;
        // One simulator serves the three names; without this the check for the leading probe would
        // look at the bytes of the first open each time.
        scope->clear_received();
        ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(name), VI_FALSE, &vi), VI_SUCCESS) << name;
        // rfind with position 0 can match only at the start, so a result of 0 means the traffic
        // begins with the probe.
        EXPECT_EQ(scope->received().rfind("\r*IDN?\r", 0), 0u) << name;
        EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_ASRL_BAUD), 921600u) << name;
        vqd4k18_close(vi);
    }
    // "USB" from the second character on is a name like any other, opened directly.
    ViSession vi = 7;
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("XUSB"), VI_FALSE, &vi), VI_ERROR_INV_RSRC_NAME);
}

TEST_F(Search, NoInstrumentFoundClosesEverything) {
    auto mute = start_simulator();
    mute->set_fault(silent());
    // Ports 19 and 20 lead to the same simulator, so a probe of port 20 would show up as a second
    // "\r*IDN?\r" in the bytes compared at the end.
    ports.assign(19, mute->device_path());
    ports.assign(20, mute->device_path());  // never probed
    const std::size_t sessions_before = open_sessions();
    const std::size_t fds_before = open_descriptors();
    // A value that is not VI_NULL, to show that a failed search overwrites the caller's handle.
    ViSession vi = 1234;
    // The caller gets the silent port's time-out, not the not-found error of the missing ports
    // tried before it.
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("USB"), VI_TRUE, &vi), VI_ERROR_TMO);
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(open_sessions(), sessions_before);
    EXPECT_EQ(open_descriptors(), fds_before);
    EXPECT_EQ(mute->received(), "\r*IDN?\r");  // port 19 once, port 20 never
}

TEST_F(Search, FindsTheInstrumentOnTheLastPort) {
    auto scope = start_simulator();
    ports.assign(1, scope->device_path());  // never probed
    ports.assign(19, scope->device_path());
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("USB"), VI_TRUE, &vi), VI_SUCCESS);
    // Two identity queries: the search's probe, with its leading carriage return, and then the
    // check asked for with VI_TRUE, sent on the session already found.
    EXPECT_EQ(scope->received(), std::string("\r*IDN?\r*IDN?\r") + kInitTail);
    vqd4k18_close(vi);
}

// For opens by an explicit serial name, with a simulator on port 6. GoogleTest builds a new
// fixture for each test, so faults, received bytes and vi do not carry over from one to the next.
class DirectOpen : public ::testing::Test {
protected:
    void SetUp() override {
        scope = start_simulator();
        ports.assign(6, scope->device_path());
    }
    PortMap ports;
    std::unique_ptr<sim::Simulator> scope;
    ViSession vi = VI_NULL;
};

TEST_F(DirectOpen, SerialResourceGetsItsSettingsAndTheExactBytes) {
    for (ViBoolean id_query : {VI_FALSE, VI_TRUE}) {
        // Both passes use the same simulator, and the comparison below is with the whole of what
        // it received.
        scope->clear_received();
        ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), id_query, &vi), VI_SUCCESS);
        EXPECT_EQ(scope->received(), id_query ? std::string(kInitDirectId) : std::string("\r") + kInitTail);
        const SessionSettings s = read_settings(vi);
        EXPECT_EQ(s.baud, 115200u);
        EXPECT_EQ(s.data_bits, 8);
        EXPECT_EQ(s.stop_bits, VI_ASRL_STOP_ONE);
        EXPECT_EQ(s.parity, VI_ASRL_PAR_NONE);
        EXPECT_EQ(s.flow, VI_ASRL_FLOW_RTS_CTS);
        EXPECT_EQ(s.end_in, VI_ASRL_END_TERMCHAR);
        EXPECT_EQ(s.end_out, VI_ASRL_END_NONE);
        EXPECT_EQ(s.termchar, '\r');
        EXPECT_EQ(s.termchar_en, VI_FALSE);
        EXPECT_EQ(s.timeout, 4000u);
        // The setup sends FORM:DINT OFF first and FORM:DINT 1 after it, so the instrument must end
        // up at 1.
        EXPECT_EQ(setting_of(*scope, "FORM:DINT"), "1");
        EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    }
}

TEST_F(DirectOpen, IdentityCheckIsCaseSensitive) {
    // Differs from an accepted model text only in the case of its letters. The search takes such
    // an answer, as "vqd4k18 lower" shows above; the direct open's check does not.
    scope->with_state([](sim::State &s) { s.identity = "Maker,vqd4K18,1,1"; });
    const std::size_t sessions_before = open_sessions();
    vi = 99;
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_TRUE, &vi), VI_ERROR_FAIL_ID_QUERY);
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(open_sessions(), sessions_before);
    // Without the check the same instrument opens.
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_FALSE, &vi), VI_SUCCESS);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
}

TEST_F(DirectOpen, EarlyFailuresCloseBothSessionsAnUnreadIdentityOrFinalCheckLeavesThemOpen) {
    const std::size_t before = open_sessions();

    // A bad id_query is refused before the handle is written, so 77 must survive. This differs
    // from a failed identity check, which sets the handle to VI_NULL.
    vi = 77;
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), 2, &vi), VI_ERROR_PARAMETER2);
    EXPECT_EQ(vi, 77u);
    EXPECT_EQ(open_sessions(), before);

    // A missing device fails at once with the resource manager closed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL9::INSTR"), VI_TRUE, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(open_sessions(), before);

    // An identity answer that never comes: both sessions stay open for the caller to close.
    scope->set_fault(silent());
    // Reset first, so that the non-null value afterwards can only have come from this call.
    // Without that handle the caller could not close what stays open.
    vi = VI_NULL;
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_TRUE, &vi), VI_ERROR_TMO);
    EXPECT_NE(vi, VI_NULL);
    // Two more than before: the instrument session and its resource manager. One close of vi
    // releases both.
    EXPECT_EQ(open_sessions(), before + 2);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    EXPECT_EQ(open_sessions(), before);

    // A final status check that fails also leaves the session open.
    scope->clear_fault();
    scope->set_fault(garbage());
    vi = VI_NULL;
    // VI_FALSE skips the identity query, so the first answer read is the one to the closing *ESR?.
    // With the check on, the garbage would meet the identity query first.
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_FALSE, &vi),
              VQD4K18_ERROR_INTERPRETING_RESPONSE);
    EXPECT_NE(vi, VI_NULL);
    EXPECT_EQ(open_sessions(), before + 2);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    EXPECT_EQ(open_sessions(), before);
}

TEST_F(DirectOpen, CloseOfAnUnknownSessionClosesNothing) {
    EXPECT_EQ(vqd4k18_close(0xDEAD), VI_ERROR_INV_OBJECT);
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_FALSE, &vi), VI_SUCCESS);
    ASSERT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    // Closing ends the handle's validity: a second close reports the same error as a number that
    // was not a session at all.
    EXPECT_EQ(vqd4k18_close(vi), VI_ERROR_INV_OBJECT);
}

TEST_F(DirectOpen, CloseWithoutSessionBlockStillClosesBoth) {
    const std::size_t before = open_sessions();
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_FALSE, &vi), VI_SUCCESS);
    // The user data attribute holds the address of the driver's block for this session, as an
    // integer.
    ViAttrState block = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &block), VI_SUCCESS);
    ASSERT_NE(block, 0u);
    // Reset runs the default setup again on the same block.
    ASSERT_EQ(vqd4k18_reset(vi), VI_SUCCESS);
    ViAttrState again = 0;
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &again), VI_SUCCESS);
    // The address must not change: a new block on each reset would leave the old one without an
    // owner.
    EXPECT_EQ(again, block);
    // Three ViInt16 fields of 2 bytes each come first, so the text starts at byte 6 of the block.
    // The test depends on this layout and has to follow if fields are added before it.
    EXPECT_STREQ(reinterpret_cast<const char *>(block) + 3 * sizeof(ViInt16), "Rev 1.0, 07/2007,CVI 7.0");
    // A caller who takes the block out frees it; close then frees nothing.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, 0), VI_SUCCESS);
    ::operator delete(reinterpret_cast<void *>(block));
    // The attribute was set to 0 before the block was freed, so close finds no address to free
    // again. It still has to end the resource manager session as well.
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    EXPECT_EQ(open_sessions(), before);
}

TEST_F(DirectOpen, SessionsToTwoInstrumentsAreIndependent) {
    auto second = start_simulator();
    ports.assign(8, second->device_path());
    ViSession a = VI_NULL, b = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_TRUE, &a), VI_SUCCESS);
    // The short form without ::INSTR names a serial port just as well.
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL8"), VI_TRUE, &b), VI_SUCCESS);
    ViSession rm_a = 0, rm_b = 0;
    viGetAttribute(a, VI_ATTR_RM_SESSION, &rm_a);
    viGetAttribute(b, VI_ATTR_RM_SESSION, &rm_b);
    // Each open has its own resource manager. That matters because closing one in VISA also closes
    // the sessions opened through it: with a shared one, closing a would end b.
    EXPECT_NE(rm_a, rm_b);
    EXPECT_EQ(vqd4k18_close(a), VI_SUCCESS);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    ViInt32 code = 1;
    ViChar message[512];
    EXPECT_EQ(vqd4k18_errorQuery(b, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vqd4k18_close(b), VI_SUCCESS);
}

TEST_F(DirectOpen, AnAnswerLeftUnreadByAnEarlierSessionDoesNotReachTheNextOne) {
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_TRUE, &vi), VI_SUCCESS);
    // The query is sent and its answer deliberately not read, so that it is left over when the
    // session closes.
    ASSERT_EQ(vqd4k18_writeInstrData(vi, const_cast<ViString>("*IDN?\r")), VI_SUCCESS);
    ASSERT_TRUE(scope->wait_for_command("*IDN", 2000));
    // Closing before the simulator has answered would leave nothing unread, and the test would
    // pass without testing anything.
    ASSERT_TRUE(scope->wait_idle(2000));
    // The answer has left the simulator; give the terminal a moment to hand it to the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    // A leftover identity would satisfy this check and shift the later answers by one: the new
    // identity would then be read as the reply to *ESR?. The status and error queries bring that
    // to light.
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL6::INSTR"), VI_TRUE, &vi), VI_SUCCESS);
    ViInt32 code = 1;
    ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
    EXPECT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
}

// A failure after the default setup closes a session that holds its block: the block goes with
// it (LeakSanitizer reports it otherwise).
TEST(InitCleanUp, FreesTheSessionBlockOfTheSessionItCloses) {
    // Runs against a session in memory, so the clean-up can be called directly without making an
    // open fail at the right moment.
    MemorySession memory;
    ASSERT_EQ(vqd4k18_defaultInstrSetup(memory.vi), VI_SUCCESS);
    ViAttrState block = 0;
    ASSERT_EQ(viGetAttribute(memory.vi, VI_ATTR_USER_DATA, &block), VI_SUCCESS);
    ASSERT_NE(block, 0u);
    // initCleanUp sets the handle it is given to VI_NULL. Working on a copy keeps the old number
    // in memory.vi, which is needed below to show that the session is really closed.
    ViSession vi = memory.vi;
    // The status passed in comes back unchanged, so the caller sees the original failure rather
    // than the result of the closing.
    EXPECT_EQ(vqd4k18_initCleanUp(memory.rm, &vi, VI_ERROR_IO), VI_ERROR_IO);
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(viGetAttribute(memory.vi, VI_ATTR_USER_DATA, &block), VI_ERROR_INV_OBJECT);
}

// VXI-11 when the host, the server or the instrument fails: each failure a clear status, in
// bounded time, and the link usable after wherever the connection still stands.
#include "support/lan_instrument.h"
#include "support/loopback.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <cstdlib>
#include <string>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr ViUInt32 kTimeoutMs = 300;
// VXI-11 procedure numbers of the core channel.
constexpr unsigned long kCreateLink = 10, kDeviceWrite = 11, kDeviceRead = 12, kReadStb = 13, kDeviceClear = 15,
                        kDestroyLink = 23;

class Vxi11Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lan.started());
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }
    void TearDown() override {
        viClose(rm);
        if (!every_link_destroyed) return;
        EXPECT_TRUE(lan.server.wait_links_destroyed(2000));
        EXPECT_EQ(lan.server.links_destroyed(), lan.server.links_created());
    }

    ViStatus open() {
        const ViStatus status = viOpen(rm, const_cast<ViRsrc>(lan.resource().c_str()), 0, 0, &vi);
        if (status >= VI_SUCCESS) viSetAttribute(vi, VI_ATTR_TMO_VALUE, kTimeoutMs);
        return status;
    }
    ViStatus write(const std::string &text) {
        ViUInt32 sent = 0;
        return viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(text.data())), text.size(), &sent);
    }
    ViStatus read(std::string *answer, std::size_t size = 512) {
        answer->assign(size, '\0');
        ViUInt32 got = 0;
        const ViStatus status = viRead(vi, reinterpret_cast<ViBuf>(answer->data()), size, &got);
        answer->resize(got);
        return status;
    }
    // The server answers this procedure with a VXI-11 error from now on.
    void fail_procedure(unsigned long procedure, long error) {
        server::Vxi11Fault fault;
        fault.failing_procedure = procedure;
        fault.error_code = error;
        lan.server.set_fault(fault);
    }
    // The link answers a query again.
    void expect_link_answers() {
        std::string answer;
        ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
        ASSERT_EQ(read(&answer), VI_SUCCESS);
        EXPECT_NE(answer.find("VQD4k18"), std::string::npos) << answer;
    }

    LanInstrument lan;
    bool every_link_destroyed = true;  // false where a connection goes, or destroy_link fails
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
};

TEST_F(Vxi11Faults, AHostWithoutTheServiceIsNotFoundAtOnce) {
    RefusingPort refusing;
    ::setenv("VQD4K18_PORTMAPPER_PORT", std::to_string(refusing.port()).c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open(), VI_ERROR_RSRC_NFOUND);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    // A portmapper that takes the connection and never answers: bounded by the open time-out.
    LoopbackListener mute;
    ::setenv("VQD4K18_PORTMAPPER_PORT", std::to_string(mute.port()).c_str(), 1);
    EXPECT_EQ(viOpen(rm, const_cast<ViRsrc>(lan.resource().c_str()), 0, 400, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(lan.server.links_created(), 0u);
}

TEST_F(Vxi11Faults, ASilentInstrumentTimesOutAndTheLinkReadsTheNextAnswer) {
    ASSERT_EQ(open(), VI_SUCCESS);
    lan.sim.set_fault(silent());
    std::string answer;
    ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(&answer), VI_ERROR_TMO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs + 500));
    lan.sim.clear_fault();
    expect_link_answers();
    EXPECT_EQ(lan.server.aborts_received(), 0u);  // the server answered the time-out itself
}

TEST_F(Vxi11Faults, AServerThatNeverAnswersIsAbortedAndTheLinkServesAfter) {
    ASSERT_EQ(open(), VI_SUCCESS);
    lan.sim.set_fault(silent());
    server::Vxi11Fault stuck;
    stuck.hold_reads = true;
    lan.server.set_fault(stuck);
    std::string answer;
    ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(&answer), VI_ERROR_TMO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs + 1500));
    EXPECT_EQ(lan.server.aborts_received(), 1u);

    lan.server.set_fault({});
    lan.sim.clear_fault();
    expect_link_answers();
}

TEST_F(Vxi11Faults, APeerThatGoesInTheMiddleOfABlockLosesTheConnection) {
    ASSERT_EQ(open(), VI_SUCCESS);
    sim::Fault cut;
    cut.hang_up_next_after = 1000;
    lan.sim.set_fault(cut);
    ASSERT_EQ(write("TRAC? INT1\n"), VI_SUCCESS);
    std::string block;
    EXPECT_EQ(read(&block, 300000), VI_ERROR_CONN_LOST);
    EXPECT_EQ(block.size(), 1000u);  // what did arrive is reported
    EXPECT_EQ(write("*IDN?\n"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
    // The link went with its connection: there was nothing left to destroy.
    every_link_destroyed = false;
    EXPECT_EQ(lan.server.links_created(), 1u);
    EXPECT_EQ(lan.server.links_destroyed(), 0u);
    lan.server.hang_up();
    EXPECT_EQ(open(), VI_ERROR_RSRC_NFOUND);
}

// Each procedure answering a VXI-11 error: the status it becomes, and the link usable after.
TEST_F(Vxi11Faults, ErrorsOfEachCallBecomeTheirStatus) {
    struct Case {
        unsigned long procedure;
        long error;
        ViStatus status;
    };
    const Case cases[] = {
        {kDeviceWrite, 17, VI_ERROR_IO},       {kDeviceWrite, 11, VI_ERROR_RSRC_LOCKED},
        {kDeviceWrite, 15, VI_ERROR_TMO},      {kDeviceRead, 17, VI_ERROR_IO},
        {kDeviceRead, 15, VI_ERROR_TMO},       {kDeviceRead, 23, VI_ERROR_ABORT},
        {kDeviceRead, 4, VI_ERROR_CONN_LOST},  {kReadStb, 8, VI_ERROR_NSUP_OPER},
        {kDeviceClear, 17, VI_ERROR_IO},       {kDeviceClear, 11, VI_ERROR_RSRC_LOCKED},
    };
    ASSERT_EQ(open(), VI_SUCCESS);
    for (const Case &c : cases) {
        SCOPED_TRACE("procedure " + std::to_string(c.procedure) + " error " + std::to_string(c.error));
        fail_procedure(c.procedure, c.error);
        std::string answer;
        ViUInt16 status_byte = 0;
        switch (c.procedure) {
        case kDeviceWrite: EXPECT_EQ(write("*IDN?\n"), c.status); break;
        case kDeviceRead:
            ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
            EXPECT_EQ(read(&answer), c.status);
            break;
        case kReadStb: EXPECT_EQ(viReadSTB(vi, &status_byte), c.status); break;
        default: EXPECT_EQ(viClear(vi), c.status); break;
        }
        lan.server.set_fault({});
        ASSERT_EQ(viClear(vi), VI_SUCCESS);  // what the failed call left is dropped
        expect_link_answers();
    }

    // Refused links: the open fails with the status of the refusal and leaves nothing behind.
    const Case refusals[] = {{kCreateLink, 3, VI_ERROR_RSRC_NFOUND},
                             {kCreateLink, 11, VI_ERROR_RSRC_LOCKED},
                             {kCreateLink, 9, VI_ERROR_RSRC_BUSY}};
    ViSession first = vi;
    for (const Case &c : refusals) {
        fail_procedure(c.procedure, c.error);
        EXPECT_EQ(open(), c.status) << c.error;
    }
    // A destroy_link the server refuses still closes the session.
    fail_procedure(kDestroyLink, 4);
    EXPECT_EQ(viClose(first), VI_SUCCESS);
    lan.server.set_fault({});
    every_link_destroyed = false;
    EXPECT_EQ(lan.server.links_created(), 1u);
    EXPECT_EQ(lan.server.links_destroyed(), 0u);
}

// A reply with more data than the read asked for is refused whole: nothing lands past the
// caller's buffer, and the link serves the next call.
TEST_F(Vxi11Faults, AReplyLargerThanAskedForIsRefusedAndTheLinkServesAfter) {
    ASSERT_EQ(open(), VI_SUCCESS);
    server::Vxi11Fault fault;
    fault.overfill_reads = 16;
    lan.server.set_fault(fault);
    ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
    unsigned char small[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0x5A};
    ViUInt32 got = 99;
    EXPECT_EQ(viRead(vi, small, 8, &got), VI_ERROR_IO);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(small[8], 0x5A);
    lan.server.set_fault({});
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    expect_link_answers();
}

TEST_F(Vxi11Faults, TheStatusByteAndTheDeviceClearReachTheInstrument) {
    ASSERT_EQ(open(), VI_SUCCESS);
    ViUInt16 status_byte = 0xFF;
    ASSERT_EQ(viReadSTB(vi, &status_byte), VI_SUCCESS);
    EXPECT_EQ(status_byte & 0x10, 0);
    ASSERT_EQ(write("*IDN?\n"), VI_SUCCESS);
    ASSERT_TRUE(lan.sim.wait_for_command("*IDN", 2000));
    ASSERT_EQ(viReadSTB(vi, &status_byte), VI_SUCCESS);
    EXPECT_EQ(status_byte & 0x10, 0x10);  // an answer waits
    ASSERT_EQ(viClear(vi), VI_SUCCESS);
    ASSERT_EQ(viReadSTB(vi, &status_byte), VI_SUCCESS);
    EXPECT_EQ(status_byte & 0x10, 0);
    std::string answer;
    EXPECT_EQ(read(&answer), VI_ERROR_TMO);
    expect_link_answers();
}

}  // namespace

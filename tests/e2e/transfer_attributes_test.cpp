// A block transfer changes only what it needs of a session and leaves every attribute as it found
// it, on success and on failure, whatever the session held before: the driver's own settings, a
// caller's time-out, or a time-out already the transfer's.
#include "support/files_support.h"
#include "support/scope_fixture.h"

#include <array>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr ViUInt32 kTransferMs = 150;

// The attributes a transfer may touch, and the one that only a serial line has.
std::array<ViAttrState, 4> attributes(ViSession vi) {
    ViUInt32 timeout = 0;
    ViBoolean termchar_enabled = VI_FALSE;
    ViUInt8 termchar = 0;
    ViUInt16 end_in = 0;
    viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout);
    viGetAttribute(vi, VI_ATTR_TERMCHAR_EN, &termchar_enabled);
    viGetAttribute(vi, VI_ATTR_TERMCHAR, &termchar);
    viGetAttribute(vi, VI_ATTR_ASRL_END_IN, &end_in);
    return {timeout, termchar_enabled, termchar, end_in};
}

ViStatus read_trace(ViSession vi) {
    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    return vqd4k18_readChToArr(vi, 0, volts.data(), &samples, &start, &interval);
}

TEST(TransferAttributes, EveryPathLeavesTheSessionAsItFoundIt) {
    const ShortTransferTimeout short_transfers(kTransferMs);
    TempFolder folder;
    PortMap ports;
    auto sim = start_simulator();
    ports.assign(7, sim->device_path());
    ASSERT_TRUE(sim->listen_tcp("127.0.0.1", 0));
    const std::string socket = "TCPIP::127.0.0.1::" + std::to_string(sim->tcp_port()) + "::SOCKET";

    struct Start {
        const char *name;
        ViUInt32 timeout_ms;  // 0: as the driver set the session up
    };
    const Start starts[] = {{"driver's settings", 0}, {"caller's time-out", 1234}, {"the transfer's time-out", kTransferMs}};
    for (const std::string &resource : {std::string("ASRL7::INSTR"), socket}) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, &vi), VI_SUCCESS) << resource;
        for (const Start &start : starts) {
            if (start.timeout_ms) {
                ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, start.timeout_ms), VI_SUCCESS);
            }
            const auto before = attributes(vi);
            const std::string where = resource + ", " + start.name;

            EXPECT_EQ(read_trace(vi), VI_SUCCESS) << where;
            EXPECT_EQ(attributes(vi), before) << where << ": a trace read";

            sim::Fault cut;
            cut.cut_next_after = 3000;
            cut.next_answer_to = "TRACe";
            sim->set_fault(cut);
            EXPECT_EQ(read_trace(vi), VI_ERROR_TMO) << where;
            EXPECT_EQ(attributes(vi), before) << where << ": a trace cut short";
            sim->clear_fault();

            const std::string setup = folder / "S.CFG";
            EXPECT_EQ(vqd4k18_saveSetup(vi, VI_TRUE, 0, const_cast<ViString>(setup.c_str()), VI_TRUE), VI_SUCCESS)
                << where;
            EXPECT_EQ(attributes(vi), before) << where << ": a setup read";
        }
        EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    }
}

}  // namespace

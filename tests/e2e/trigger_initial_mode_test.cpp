// The trigger mode before any edge trigger of the process: this executable's only test, so no
// earlier call can have set it.
#include "support/trigger_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

TEST(TriggerModeAtLoad, IsContinuousSoAPulseTriggerQueriesTheRunState) {
    PortMap ports;
    auto simulator = start_simulator();
    ports.assign(7, simulator->device_path());
    ViSession vi = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL7::INSTR"), VI_TRUE, &vi), VI_SUCCESS);
    EXPECT_EQ(TrigMode.load(), 0);
    simulator->clear_received();

    EXPECT_EQ(vqd4k18_setPulsTrigger(vi, 0, 1e-6), VI_SUCCESS);
    simulator->wait_for_bytes(1, 1000);
    EXPECT_EQ(simulator->received(), "TRIG:RUN:STAT?\rINIT:CONT:NAME PUL,1\rTRIG:TYP EQU\rTRIG:SEQ2:DEL 1e-06\r*ESR?\r");
    EXPECT_EQ(TrigMode.load(), 0);
    vqd4k18_close(vi);
}

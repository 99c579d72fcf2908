// The pulse trigger: its checks, its type selection first in each trigger mode, and the trigger
// mode it shares with every session of the process.
#include "support/helpers.h"
#include "support/trigger_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Runs vqd4k18_setPulsTrigger against the simulator and checks three things: the returned status,
// the exact bytes sent and the settings they leave. The expected bytes depend on TrigMode, which
// belongs to the process and not to a session, so the tests set it with use_mode before they call
// the driver. Mode 0 asks for the run state and selects PUL with that state, mode 1 selects
// nothing, and mode 2 selects PUL by INIT:NAME.
class PulseTrigger : public TriggerTest {};

}  // namespace

TEST_F(PulseTrigger, RefusesOutOfRangeParametersAndSendsNothing) {
    use_mode(2);
    struct Case {
        ViInt16 pulsType;
        ViReal64 pulse;
        ViStatus status;
    };
    // The row with type 3 and a NaN width breaks both rules and expects the type's status, so the
    // type is checked first. The widths 5e-9 and 10.500001 lie just outside the two limits.
    const Case cases[] = {
        {-1, 1e-6, VI_ERROR_PARAMETER2},      {3, 1e-6, VI_ERROR_PARAMETER2},
        {3, kNaN, VI_ERROR_PARAMETER2},       {0, 5e-9, VI_ERROR_PARAMETER3},
        {0, 10.500001, VI_ERROR_PARAMETER3},  {0, kNaN, VI_ERROR_PARAMETER3},
        {0, -kInf, VI_ERROR_PARAMETER3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vqd4k18_setPulsTrigger(vi, c.pulsType, c.pulse), c.status) << c.pulsType << " " << c.pulse;
        EXPECT_EQ(TrigMode.load(), 2);
    }
    // Both limits are themselves accepted: 1e-8 is sent as 1e-08, and 10.5 as it stands.
    ASSERT_EQ(vqd4k18_setPulsTrigger(vi, 1, 1e-8), VI_SUCCESS);
    ASSERT_EQ(vqd4k18_setPulsTrigger(vi, 2, 10.5), VI_SUCCESS);
    expect_sent("INIT:NAME PUL\rTRIG:TYP SUP\rTRIG:SEQ2:DEL 1e-08\r*ESR?\r"
                "INIT:NAME PUL\rTRIG:TYP INF\rTRIG:SEQ2:DEL 10.5\r*ESR?\r");
    sim->wait_idle(1000);
    EXPECT_EQ(setting("TRIG:TYP"), "INF");
    EXPECT_EQ(setting("TRIG:SEQ2:DEL"), "10.5");
}

TEST_F(PulseTrigger, SelectsItsTypeFirstInTheModeTheEdgeTriggerChose) {
    struct Case {
        ViInt16 mode;
        const char *run_state;
        const char *run_state_answer;  // nullptr: the simulator's own
        const char *sent;
    };
    const Case cases[] = {
        {0, "1", nullptr, "TRIG:RUN:STAT?\rINIT:CONT:NAME PUL,1\rTRIG:TYP SUP\rTRIG:SEQ2:DEL 2e-05\r*ESR?\r"},
        {0, "0", nullptr, "TRIG:RUN:STAT?\rINIT:CONT:NAME PUL,0\rTRIG:TYP SUP\rTRIG:SEQ2:DEL 2e-05\r*ESR?\r"},
        // An answer without a number: the instrument is taken as running.
        {0, "0", "STOP\r", "TRIG:RUN:STAT?\rINIT:CONT:NAME PUL,1\rTRIG:TYP SUP\rTRIG:SEQ2:DEL 2e-05\r*ESR?\r"},
        {1, "0", nullptr, "TRIG:TYP SUP\rTRIG:SEQ2:DEL 2e-05\r*ESR?\r"},
        {2, "1", nullptr, "INIT:NAME PUL\rTRIG:TYP SUP\rTRIG:SEQ2:DEL 2e-05\r*ESR?\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        // The mode outlives a call and a test, so each pass sets its own.
        use_mode(c.mode);
        set_run_state(c.run_state);
        // Armed last, so that the answer replaced is the one to TRIG:RUN:STAT?, the first query of
        // the call, and not the one to *ESR?.
        if (c.run_state_answer) sim->set_fault(next_answer_is(c.run_state_answer));
        EXPECT_EQ(vqd4k18_setPulsTrigger(vi, 1, 2e-5), VI_SUCCESS);
        expect_sent(c.sent);
        EXPECT_EQ(TrigMode.load(), c.mode);
        // Mode 1 expects EDGE although the passes before it selected PUL, so the check relies on
        // use_mode having put the edge trigger back.
        EXPECT_EQ(setting("INIT:NAME"), c.mode == 1 ? "EDGE" : "PUL");  // automatic mode selects nothing
    }
    EXPECT_EQ(setting("INIT:CONT"), "0");  // the single acquisition came last
}

TEST_F(PulseTrigger, RunStateTimeOutEndsTheCallBeforeAnySetting) {
    use_mode(0);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
    sim->set_fault(silent());
    // Unlike an answer without a number, which counts as running, no answer at all ends the call
    // with the read's own status.
    EXPECT_EQ(vqd4k18_setPulsTrigger(vi, 0, 1e-6), VI_ERROR_TMO);
    sim->wait_idle(300);
    EXPECT_EQ(sim->received(), "TRIG:RUN:STAT?\r");
}

TEST_F(PulseTrigger, TheModeIsSharedByEverySessionOfTheProcess) {
    constexpr unsigned kOtherPort = 8;
    auto other_sim = start_simulator();
    // The port table leads ASRL8 to the second simulator, so this must come before the init call
    // below.
    ports.assign(kOtherPort, other_sim->device_path());
    ViSession other = VI_NULL;
    ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>("ASRL8::INSTR"), VI_TRUE, &other), VI_SUCCESS);

    use_mode(2);  // on the first session
    other_sim->clear_received();
    EXPECT_EQ(vqd4k18_setPulsTrigger(other, 0, 1e-3), VI_SUCCESS);
    other_sim->wait_for_bytes(1, 1000);
    EXPECT_EQ(other_sim->received(), "INIT:NAME PUL\rTRIG:TYP EQU\rTRIG:SEQ2:DEL 0.001\r*ESR?\r");

    // Made on the other session, this call puts the shared mode at 0. That is why vi, set to mode
    // 2 above, now asks for the run state and passes the answer 0 on as PUL,0.
    ASSERT_EQ(vqd4k18_setGeneralTrigger(other, 0, 1, 1, 0, 0, 0.0, 4e-8), VI_SUCCESS);
    set_run_state("0");
    EXPECT_EQ(vqd4k18_setPulsTrigger(vi, 0, 1e-3), VI_SUCCESS);
    expect_sent("TRIG:RUN:STAT?\rINIT:CONT:NAME PUL,0\rTRIG:TYP EQU\rTRIG:SEQ2:DEL 0.001\r*ESR?\r");
    vqd4k18_close(other);
}

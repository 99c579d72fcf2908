// The delayed and count triggers: the arming source, the delay or event count, and the type
// selection that comes last.
#include "support/helpers.h"
#include "support/trigger_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Puts the delayed and the count trigger through shared tables, since they differ only in their
// seventh parameter and in the name they select. Refused calls must send nothing and keep the
// trigger mode; accepted ones must send the arming settings in a fixed order, then the selection,
// then *ESR?. The selection depends on the trigger mode and, in continuous mode, on the run state
// the instrument reports. The last test reads the resulting settings from the simulator.
class ArmedTrigger : public TriggerTest {};

enum class Kind { delayed, count };

// One call of either operation; seventh is the delay or the event count.
struct ArmedCall {
    Kind kind;
    // Only 1 and 2 are accepted, sent as INT1 and INT2.
    ViInt16 auxi_source;
    ViBoolean edge;
    // 0 is sent as AC and 1 as DC coupling, 2 as the HPAS filter and 3 as the LPAS filter.
    ViInt16 coupling;
    ViInt16 noiseReject;
    ViReal64 level;
    // A double so that one field serves both kinds: a delay such as 2e-8, or a whole event count
    // up to 16384.
    double seventh;
    ViReal64 hold;
};

ViStatus call(ViSession vi, const ArmedCall &c) {
    // The count is cast to an integer, which is undefined for NaN, so the tables put NaN in the
    // seventh place only for delayed calls.
    if (c.kind == Kind::delayed)
        return vqd4k18_setDelayedTrigger(vi, c.auxi_source, c.edge, c.coupling, c.noiseReject, c.level, c.seventh,
                                         c.hold);
    return vqd4k18_setCountTrigger(vi, c.auxi_source, c.edge, c.coupling, c.noiseReject, c.level,
                                   static_cast<ViInt32>(c.seventh), c.hold);
}

}  // namespace

TEST_F(ArmedTrigger, RefusesOutOfRangeParametersInParameterOrderAndSendsNothing) {
    // A mode other than the initial 0, so that a refused call resetting it would be noticed.
    use_mode(2);
    struct Case {
        ArmedCall call;
        ViStatus status;
    };
    // The session is parameter 1, so the source is 2 and the hold-off 8. Where a row breaks two
    // rules the earlier parameter is reported: a NaN level with a count of 2 gives 6, not 7. Many
    // values lie just past a limit: counts 2 and 16385 are refused while 3 and 16384 pass, and a
    // delay of 1e-8 is refused while 2e-8 passes.
    const Case cases[] = {
        {{Kind::delayed, 0, 1, 0, 0, 0.0, 1e-6, 1e-6}, VI_ERROR_PARAMETER2},
        {{Kind::count, 3, 1, 0, 0, 0.0, 10, 1e-6}, VI_ERROR_PARAMETER2},
        {{Kind::delayed, 1, 2, 0, 0, 0.0, 1e-6, 1e-6}, VI_ERROR_PARAMETER3},
        {{Kind::count, 1, 1, 4, 0, 0.0, 10, 1e-6}, VI_ERROR_PARAMETER4},
        {{Kind::delayed, 1, 1, -1, 0, 0.0, 1e-6, 0.0}, VI_ERROR_PARAMETER4},
        {{Kind::delayed, 1, 1, 0, 4, 0.0, 1e-6, 1e-6}, VI_ERROR_PARAMETER5},
        {{Kind::count, 1, 1, 0, -1, 0.0, 10, 1e-6}, VI_ERROR_PARAMETER5},
        {{Kind::delayed, 1, 1, 0, 0, 800.1, 1e-6, 1e-6}, VI_ERROR_PARAMETER6},
        {{Kind::count, 1, 1, 0, 0, kNaN, 2, 1e-6}, VI_ERROR_PARAMETER6},
        {{Kind::delayed, 1, 1, 0, 0, 0.0, 1e-8, 1e-6}, VI_ERROR_PARAMETER7},
        {{Kind::delayed, 1, 1, 0, 0, 0.0, 10.6, 1e-6}, VI_ERROR_PARAMETER7},
        {{Kind::delayed, 1, 1, 0, 0, 0.0, kNaN, 3e-8}, VI_ERROR_PARAMETER7},
        {{Kind::count, 1, 1, 0, 0, 0.0, 2, 1e-6}, VI_ERROR_PARAMETER7},
        {{Kind::count, 1, 1, 0, 0, 0.0, 16385, 1e-6}, VI_ERROR_PARAMETER7},
        {{Kind::delayed, 1, 1, 0, 0, 0.0, 1e-6, 3e-8}, VI_ERROR_PARAMETER8},
        {{Kind::count, 1, 1, 0, 0, 0.0, 10, 10.51}, VI_ERROR_PARAMETER8},
        {{Kind::count, 1, 1, 0, 0, 0.0, 10, kNaN}, VI_ERROR_PARAMETER8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.call.kind == Kind::delayed ? "delayed" : "count") << " source "
                                        << c.call.auxi_source << " noise " << c.call.noiseReject << " seventh "
                                        << c.call.seventh << " hold " << c.call.hold);
        EXPECT_EQ(call(vi, c.call), c.status);
        EXPECT_EQ(TrigMode.load(), 2);
    }
    // A valid call with the smallest count and hold-off. Bytes sent by a refused call would stand
    // before these.
    ASSERT_EQ(vqd4k18_setCountTrigger(vi, 1, 1, 1, 0, 0.0, 3, 4e-8), VI_SUCCESS);
    expect_sent("ARM:SOUR INT1\rARM:SLOP POS\rARM:LEV 0.000000\rTRIG:ECO 3\rARM:COUP DC\rTRIG:HOLD 4e-08\r"
                "TRIG:HYST 0\rINIT:NAME EVEN\r*ESR?\r");
}

TEST_F(ArmedTrigger, SendsTheArmingSettingsThenSelectsItsTypeLast) {
    struct Case {
        ViInt16 mode;
        const char *run_state;
        const char *run_state_answer;  // nullptr: the simulator's own
        ArmedCall call;
        const char *sent;
    };
    // Mode 2 selects with INIT:NAME and asks nothing; mode 1 sends no selection. Mode 0 asks for
    // the run state and repeats it after the name, so an answer of 0 gives DEL,0. The answers "?"
    // and an empty line are taken as 1, although the simulator's own state in those rows is 0.
    const Case cases[] = {
        {2, "1", nullptr, {Kind::count, 2, 0, 1, 2, 0.25, 10, 1e-6},
         "ARM:SOUR INT2\rARM:SLOP NEG\rARM:LEV 0.250000\rTRIG:ECO 10\rARM:COUP DC\rTRIG:HOLD 1e-06\r"
         "TRIG:HYST 2\rINIT:NAME EVEN\r*ESR?\r"},
        {0, "0", nullptr, {Kind::delayed, 1, 1, 2, 3, -800.0, 2e-8, 10.5},
         "ARM:SOUR INT1\rARM:SLOP POS\rARM:LEV -800.000000\rTRIG:SEQ3:DEL 2e-08\rARM:FILT:HPAS 1\r"
         "TRIG:HOLD 10.5\rTRIG:HYST 3\rTRIG:RUN:STAT?\rINIT:CONT:NAME DEL,0\r*ESR?\r"},
        {0, "1", nullptr, {Kind::count, 1, 1, 3, 1, 800.0, 16384, 4e-8},
         "ARM:SOUR INT1\rARM:SLOP POS\rARM:LEV 800.000000\rTRIG:ECO 16384\rARM:FILT:LPAS 1\r"
         "TRIG:HOLD 4e-08\rTRIG:HYST 1\rTRIG:RUN:STAT?\rINIT:CONT:NAME EVEN,1\r*ESR?\r"},
        {0, "0", "?\r", {Kind::delayed, 2, 0, 0, 0, 1.5, 10.5, 1e-3},
         "ARM:SOUR INT2\rARM:SLOP NEG\rARM:LEV 1.500000\rTRIG:SEQ3:DEL 10.5\rARM:COUP AC\r"
         "TRIG:HOLD 0.001\rTRIG:HYST 0\rTRIG:RUN:STAT?\rINIT:CONT:NAME DEL,1\r*ESR?\r"},
        {0, "0", "\r", {Kind::count, 2, 0, 0, 0, 1.5, 7, 1e-3},
         "ARM:SOUR INT2\rARM:SLOP NEG\rARM:LEV 1.500000\rTRIG:ECO 7\rARM:COUP AC\r"
         "TRIG:HOLD 0.001\rTRIG:HYST 0\rTRIG:RUN:STAT?\rINIT:CONT:NAME EVEN,1\r*ESR?\r"},
        {1, "1", nullptr, {Kind::delayed, 1, 1, 1, 0, 0.0, 5e-6, 1e-6},
         "ARM:SOUR INT1\rARM:SLOP POS\rARM:LEV 0.000000\rTRIG:SEQ3:DEL 5e-06\rARM:COUP DC\r"
         "TRIG:HOLD 1e-06\rTRIG:HYST 0\r*ESR?\r"},
        {2, "1", nullptr, {Kind::delayed, 1, 1, 1, 0, 0.0, 5e-6, 1e-6},
         "ARM:SOUR INT1\rARM:SLOP POS\rARM:LEV 0.000000\rTRIG:SEQ3:DEL 5e-06\rARM:COUP DC\r"
         "TRIG:HOLD 1e-06\rTRIG:HYST 0\rINIT:NAME DEL\r*ESR?\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        use_mode(c.mode);
        set_run_state(c.run_state);
        // Set right before the call because it replaces the next answer, which here is the one to
        // TRIG:RUN:STAT?, the first query the call makes.
        if (c.run_state_answer) sim->set_fault(next_answer_is(c.run_state_answer));
        EXPECT_EQ(call(vi, c.call), VI_SUCCESS);
        expect_sent(c.sent);
    }
}

TEST_F(ArmedTrigger, LeavesTheInstrumentArmedAsDescribed) {
    use_mode(2);
    ASSERT_EQ(vqd4k18_setDelayedTrigger(vi, 2, 0, 3, 2, -2.5, 1e-4, 2e-6), VI_SUCCESS);
    sim->wait_idle(1000);
    EXPECT_EQ(setting("ARM:SOUR"), "INT2");
    EXPECT_EQ(setting("ARM:SLOP"), "NEG");
    // The simulator's own number form, not the bytes sent: the level travels with six decimals, as
    // the table above shows.
    EXPECT_EQ(setting("ARM:LEV"), "-2.5");
    EXPECT_EQ(setting("ARM:FILT:LPAS"), "1");
    EXPECT_EQ(setting("TRIG:SEQ3:DEL"), "1e-04");
    EXPECT_EQ(setting("TRIG:HOLD"), "2e-06");
    EXPECT_EQ(setting("TRIG:HYST"), "2");
    EXPECT_EQ(setting("INIT:NAME"), "DEL");
    // Follows the delayed trigger on the same instrument, so the selection must move from DEL to
    // EVEN.
    ASSERT_EQ(vqd4k18_setCountTrigger(vi, 1, 1, 0, 1, 0.0, 1000, 2e-6), VI_SUCCESS);
    sim->wait_idle(1000);
    EXPECT_EQ(setting("TRIG:ECO"), "1000");
    EXPECT_EQ(setting("ARM:COUP"), "AC");
    EXPECT_EQ(setting("INIT:NAME"), "EVEN");
}

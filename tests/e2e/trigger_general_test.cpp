// The edge trigger: its checks, the commands it writes for each source, coupling and mode, and
// the trigger mode it leaves for the other triggers.
#include "support/helpers.h"
#include "support/trigger_fixture.h"

#include <cmath>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Checks the edge trigger through the bytes it sends, the settings the simulator keeps and the
// process-wide TrigMode. An accepted call writes the slope, level, hold-off, noise rejection and
// coupling, and last the mode with the source; for the mains line only slope and mode are sent.
// The type it was given then stays in TrigMode and decides how the pulse and video triggers select
// themselves, which the last test follows from mode to mode.
class GeneralTrigger : public TriggerTest {};

struct EdgeCall {
    // 0 to 3 are sent as INT1 to INT4; 4 is the mains line.
    ViInt16 channel;
    ViBoolean slope;
    ViInt16 coupling;
    ViBoolean noiseReject;
    // 0 is continuous, 1 continuous with automatic triggering, and 2 selects with INIT:NAME,
    // leaving continuous mode off. A successful call stores it in TrigMode.
    ViInt16 type;
    ViReal64 level;
    ViReal64 hold;
};

ViStatus set_edge(ViSession vi, const EdgeCall &c) {
    return vqd4k18_setGeneralTrigger(vi, c.channel, c.slope, c.coupling, c.noiseReject, c.type, c.level, c.hold);
}

}  // namespace

TEST_F(GeneralTrigger, RefusesOutOfRangeParametersInParameterOrderAndSendsNothing) {
    use_mode(2);
    struct Case {
        EdgeCall call;
        ViStatus status;
    };
    // The first bad parameter in order is reported, so the row with every value wrong gives 2. The
    // level may run from -800 to 800, but for the line source only from -0.8 to 0.008, hence the
    // refusals at -0.81 and 0.0081. The hold-off runs from 4e-8 to 10.5 and is checked for the
    // line source too, although it is not sent there.
    const Case cases[] = {
        {{-1, 1, 0, 0, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER2},
        {{5, 1, 0, 0, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER2},
        {{5, 2, 9, 2, 9, kNaN, 0.0}, VI_ERROR_PARAMETER2},
        {{0, 2, 0, 0, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER3},
        {{0, 65535, 0, 0, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER3},
        {{0, 1, -1, 0, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER4},
        // No coupling or filter stands behind 4 and 5.
        {{0, 1, 4, 0, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER4},
        {{0, 1, 5, 0, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER4},
        {{0, 1, 4, 0, 3, 0.0, 4e-8}, VI_ERROR_PARAMETER4},
        {{0, 1, 0, 2, 0, 0.0, 4e-8}, VI_ERROR_PARAMETER5},
        {{0, 1, 0, 0, 3, 0.0, 4e-8}, VI_ERROR_PARAMETER6},
        {{0, 1, 0, 0, -1, 0.0, 4e-8}, VI_ERROR_PARAMETER6},
        {{0, 1, 0, 0, 0, 800.5, 4e-8}, VI_ERROR_PARAMETER7},
        {{0, 1, 0, 0, 0, -800.5, 4e-8}, VI_ERROR_PARAMETER7},
        {{0, 1, 0, 0, 0, kNaN, 4e-8}, VI_ERROR_PARAMETER7},
        {{0, 1, 0, 0, 0, kInf, 4e-8}, VI_ERROR_PARAMETER7},
        {{0, 1, 0, 0, 0, kNaN, kNaN}, VI_ERROR_PARAMETER7},
        // The line source has its own, narrow level window.
        {{4, 1, 0, 0, 0, 0.5, 4e-8}, VI_ERROR_PARAMETER7},
        {{4, 1, 0, 0, 0, 0.0081, 4e-8}, VI_ERROR_PARAMETER7},
        {{4, 1, 0, 0, 0, -0.81, 4e-8}, VI_ERROR_PARAMETER7},
        {{0, 1, 0, 0, 0, 0.0, 0.0}, VI_ERROR_PARAMETER8},
        {{0, 1, 0, 0, 0, 0.0, 3.9e-8}, VI_ERROR_PARAMETER8},
        {{0, 1, 0, 0, 0, 0.0, 10.51}, VI_ERROR_PARAMETER8},
        {{0, 1, 0, 0, 0, 0.0, kNaN}, VI_ERROR_PARAMETER8},
        {{4, 1, 0, 0, 0, 0.0, 0.0}, VI_ERROR_PARAMETER8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.call.channel << " coupling " << c.call.coupling
                                        << " type " << c.call.type << " level " << c.call.level);
        EXPECT_EQ(set_edge(vi, c.call), c.status);
        // A refused call must not store its type either; most rows carry type 0, which would show
        // against the 2 set above.
        EXPECT_EQ(TrigMode.load(), 2);
    }
    // Had a refused call sent anything, it would come before these bytes.
    ASSERT_EQ(vqd4k18_setPulsTrigger(vi, 0, 1e-6), VI_SUCCESS);
    // The pulse trigger selects with INIT:NAME and asks for no run state, which also shows that
    // mode 2 is still in force.
    expect_sent("INIT:NAME PUL\rTRIG:TYP EQU\rTRIG:SEQ2:DEL 1e-06\r*ESR?\r");
}

TEST_F(GeneralTrigger, WritesEachSettingThenTheModeAndSourceTogether) {
    use_mode(2);
    struct Case {
        EdgeCall call;
        const char *sent;
    };
    // Types 0 and 1 both select with INIT:CONT:NAME and a 1, and only type 1 adds TRIG:SEQ1:ATRIG
    // 1. Coupling 0 or 1 goes out as TRIG:COUP, 2 or 3 as a filter command instead.
    const Case cases[] = {
        {{1, 1, 2, 1, 1, 0.5, 1e-6},
         "TRIG:SEQ1:SLOP POS\rTRIG:LEV 0.5\rTRIG:HOLD 1e-06\rTRIG:HYST 1\rTRIG:FILT:HPAS 1\r"
         ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT2\rTRIG:SEQ1:ATRIG 1\r*ESR?\r"},
        {{0, 0, 0, 0, 0, -800.0, 10.5},
         "TRIG:SEQ1:SLOP NEG\rTRIG:LEV -800\rTRIG:HOLD 10.5\rTRIG:HYST 0\rTRIG:COUP AC\r"
         ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT1\r*ESR?\r"},
        {{3, 1, 1, 0, 2, 800.0, 4e-8},
         "TRIG:SEQ1:SLOP POS\rTRIG:LEV 800\rTRIG:HOLD 4e-08\rTRIG:HYST 0\rTRIG:COUP DC\r"
         ":INIT:NAME EDGE\rTRIG:SOUR INT4\r*ESR?\r"},
        {{2, 0, 3, 1, 0, -0.125, 2.5e-3},
         "TRIG:SEQ1:SLOP NEG\rTRIG:LEV -0.125\rTRIG:HOLD 0.0025\rTRIG:HYST 1\rTRIG:FILT:LPAS 1\r"
         ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT3\r*ESR?\r"},
        // The mains line: the slope and the mode alone.
        {{4, 1, 3, 1, 0, -0.8, 10.5}, "TRIG:SEQ1:SLOP POS\r:INIT:CONT:NAME LINE,1\r*ESR?\r"},
        {{4, 0, 0, 0, 1, 0.008, 4e-8}, "TRIG:SEQ1:SLOP NEG\r:INIT:CONT:NAME LINE,1\rTRIG:SEQ1:ATRIG 1\r*ESR?\r"},
        {{4, 1, 1, 0, 2, 0.0, 1.0}, "TRIG:SEQ1:SLOP POS\r:INIT:NAME LINE\r*ESR?\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        // Drops what the row before sent, so each comparison sees one call only.
        clear();
        EXPECT_EQ(set_edge(vi, c.call), VI_SUCCESS);
        expect_sent(c.sent);
        EXPECT_EQ(TrigMode.load(), c.call.type);
    }
}

TEST_F(GeneralTrigger, LeavesTheInstrumentOnTheEdgeTriggerItDescribes) {
    ASSERT_EQ(vqd4k18_setGeneralTrigger(vi, 1, 0, 2, 1, 1, -1.5, 2e-3), VI_SUCCESS);
    sim->wait_idle(1000);
    EXPECT_EQ(setting("TRIG:SEQ1:SLOP"), "NEG");
    EXPECT_EQ(setting("TRIG:LEV"), "-1.5");
    EXPECT_EQ(setting("TRIG:HOLD"), "0.002");
    EXPECT_EQ(setting("TRIG:HYST"), "1");
    EXPECT_EQ(setting("TRIG:FILT:HPAS"), "1");
    EXPECT_EQ(setting("TRIG:SOUR"), "INT2");
    EXPECT_EQ(setting("TRIG:SEQ1:ATRIG"), "1");
    EXPECT_EQ(setting("INIT:NAME"), "EDGE");
    // Set by the same command as the name: INIT:CONT:NAME EDGE,1 fills both settings.
    EXPECT_EQ(setting("INIT:CONT"), "1");

    // Type 2 on the mains line, after an edge trigger with other settings, shows both what changes
    // and what stays.
    ASSERT_EQ(vqd4k18_setGeneralTrigger(vi, 4, 1, 0, 0, 2, 0.0, 4e-8), VI_SUCCESS);
    sim->wait_idle(1000);
    EXPECT_EQ(setting("INIT:NAME"), "LINE");
    // INIT:NAME without CONT turns the continuous mode of the first call off.
    EXPECT_EQ(setting("INIT:CONT"), "0");
    EXPECT_EQ(setting("TRIG:LEV"), "-1.5");  // a line trigger sends no level
}

TEST_F(GeneralTrigger, AutomaticModeLeavesTheOtherTriggersWithoutSelection) {
    // In automatic mode the video trigger writes its settings and the status query, with no INIT
    // command among them.
    use_mode(1);
    EXPECT_EQ(vqd4k18_setVideoTrigger(vi, 1, 0, 100, 1e-3), VI_SUCCESS);
    expect_sent("TRIG:VID:LINE:SEL 100\rTRIG:VID:SSIG POS\rTRIG:HOLD 0.001\rTRIG:VID:FIEL:FORM:LPFR 625\r*ESR?\r");

    // Back to plain continuous: nothing switches automatic triggering off, and the next trigger
    // sends its continuous selection.
    clear();
    // Type 0 stores mode 0 again, so the pulse trigger below asks for the run state and selects
    // with PUL and the 1 it got.
    ASSERT_EQ(vqd4k18_setGeneralTrigger(vi, 0, 1, 1, 0, 0, 0.0, 4e-8), VI_SUCCESS);
    expect_sent("TRIG:SEQ1:SLOP POS\rTRIG:LEV 0\rTRIG:HOLD 4e-08\rTRIG:HYST 0\rTRIG:COUP DC\r"
                ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT1\r*ESR?\r");
    clear();
    ASSERT_EQ(vqd4k18_setPulsTrigger(vi, 2, 0.5), VI_SUCCESS);
    expect_sent("TRIG:RUN:STAT?\rINIT:CONT:NAME PUL,1\rTRIG:TYP INF\rTRIG:SEQ2:DEL 0.5\r*ESR?\r");
    // Still 1 from the automatic mode at the start, since type 0 sends no ATRIG command.
    EXPECT_EQ(setting("TRIG:SEQ1:ATRIG"), "1");
}

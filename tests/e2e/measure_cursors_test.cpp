// Cursors: placing them in each mode, the pause between the first two, and reading positions and
// levels back from the simulated signals.
#include "support/helpers.h"
#include "support/scope_fixture.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Outputs start at this value, so finding it again after a call shows that the driver wrote
// nothing there. Zero would not do, since it can be a real position or level.
constexpr double kUntouched = -12345.0;

// The level the simulator shows at a cursor position with its default screen: 10 divisions of
// 500 us after the trigger, 2000 positions across.
double sine_at(double position, double frequency_hz = 1000.0) {
    // The position becomes a time on the 5 ms screen, and the time a phase. Position 500 is 500 /
    // 2000 * 5 ms = 1.25 ms, which is 1.25 periods at 1 kHz, so the result is 1. Amplitude is 1 V
    // and offset 0; a test that changes either must work out its own levels.
    return std::sin(2.0 * kPi * frequency_hz * position / 2000.0 * 10 * 500e-6);
}

class Cursors : public ScopeTest {
protected:
    // The base goes first because it provides vi and sim. The recorder comes after it and from
    // then on takes the driver's pauses in place of real waiting.
    void SetUp() override {
        ScopeTest::SetUp();
        recorder.emplace();
    }
    // The reverse of SetUp: the recorder may have been told to watch sim, so it goes before the
    // base tears down.
    void TearDown() override {
        recorder.reset();
        ScopeTest::TearDown();
    }

    // Writes straight into the simulator's settings, so nothing crosses the line and the next
    // expect_sent sees only the driver's own commands. Keys must be spelled as the simulator
    // stores them, such as DISP:CURS:PHAS:STAT, even where the driver sends PHASE:STAT.
    void set(const std::string &key, const std::string &value) {
        sim->with_state([&](sim::State &s) { s.settings[key] = value; });
    }

    std::optional<PauseRecorder> recorder;  // gone where a test takes the pauses for real
};

// One set of outputs for one read. Take a fresh one for a second read, or values left by the first
// would pass for new ones.
struct Outputs {
    double t1 = kUntouched, t2 = kUntouched, dt = kUntouched, tphase = kUntouched;
    double v1 = kUntouched, v2 = kUntouched, dv = kUntouched, vphase = kUntouched;

    ViStatus read(ViSession vi, ViInt16 reference) {
        return vqd4k18_readCursors(vi, reference, &t1, &t2, &dt, &tphase, &v1, &v2, &dv, &vphase);
    }
};

}  // namespace

TEST_F(Cursors, SetCursorsChecksEveryParameterInOrderBeforeSendingAnything) {
    struct Case {
        ViInt16 cursor, reference;
        ViBoolean unattcur;
        double t1, t2, tphase;
        ViStatus expected;
    };
    // Together the rows fix the limits: cursor 0 to 2, reference 0 to 1, unattcur 0 to 1,
    // positions 0 to 2000 with both ends allowed. The last row shows the upper end: t1 and t2 of
    // 2000 pass, and only the NaN in tphase is refused.
    const Case cases[] = {
        {3, 0, 0, 0, 0, 0, VI_ERROR_PARAMETER2},
        {-1, 0, 0, 0, 0, 0, VI_ERROR_PARAMETER2},
        {3, 2, 2, 3000, 3000, 3000, VI_ERROR_PARAMETER2},  // the earliest bad one is named
        {0, 2, 0, 0, 0, 0, VI_ERROR_PARAMETER3},
        {1, -1, 0, 0, 0, 0, VI_ERROR_PARAMETER3},
        {2, 1, 2, 0, 0, 0, VI_ERROR_PARAMETER4},
        {0, 0, 65535, 0, 0, 0, VI_ERROR_PARAMETER4},
        // Positions the mode does not place are checked all the same.
        {0, 0, 0, 3000, 0, 0, VI_ERROR_PARAMETER5},
        {1, 0, 1, -0.1, 0, 0, VI_ERROR_PARAMETER5},
        {1, 0, 1, kNaN, 0, 0, VI_ERROR_PARAMETER5},
        {0, 0, 0, 0, 2000.001, 0, VI_ERROR_PARAMETER6},
        {2, 0, 0, 0, -kInf, 0, VI_ERROR_PARAMETER6},
        {0, 0, 0, 0, 0, -0.1, VI_ERROR_PARAMETER7},
        {1, 0, 0, 0, 0, -0.1, VI_ERROR_PARAMETER7},
        {2, 0, 0, 0, 0, -0.1, VI_ERROR_PARAMETER7},
        {2, 1, 1, 2000, 2000, kNaN, VI_ERROR_PARAMETER7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vqd4k18_setCursors(vi, c.cursor, c.reference, c.unattcur, c.t1, c.t2, c.tphase), c.expected)
            << "cursor " << c.cursor << " reference " << c.reference << " unattcur " << c.unattcur << " t1 " << c.t1
            << " t2 " << c.t2 << " tphase " << c.tphase;
    }
    // A command sent by mistake could still be on its way. Without this wait the empty check below
    // might pass merely because it ran too early.
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
    EXPECT_TRUE(recorder->pauses().empty());
}

TEST_F(Cursors, EachModeSendsItsCommandsAndPausesOnlyBetweenTheFirstTwoPositions) {
    // before_pause is the whole text the instrument must have received when the pause begins, so
    // it has to be an exact beginning of sent.
    struct Case {
        ViInt16 cursor, reference;
        ViBoolean unattcur;
        double t1, t2, tphase;
        const char *before_pause;  // nullptr: no pause
        const char *sent;
        const char *cursor_state, *phase_state;
    };
    // Mode 0 sends no position at all, even though 5, 3 and 7 are passed. Mode 1 sends the first
    // two and mode 2 adds the third. The pause falls between TIME1 and TIME2; none comes before
    // TIME3.
    const Case cases[] = {
        {0, 0, 1, 5, 3, 7, nullptr,
         "DISP:CURS:REF INT1\rDISP:CURS:STAT OFF;PHASE:STAT OFF\rDISP:CURS:AUTO:STAT 1\r*ESR?\r", "0", "0"},
        {1, 1, 0, 0, 2000, 0,
         "DISP:CURS:REF INT2\rDISP:CURS:STAT ON;PHASE:STAT OFF\rDISP:CURS:TIME1:POS 0.000000\r",
         "DISP:CURS:REF INT2\rDISP:CURS:STAT ON;PHASE:STAT OFF\rDISP:CURS:TIME1:POS 0.000000\r"
         "DISP:CURS:TIME2:POS 2000.000000\rDISP:CURS:AUTO:STAT 0\r*ESR?\r",
         "1", "0"},
        {2, 0, 1, 12.25, 1999.5, 1234.5,
         "DISP:CURS:REF INT1\rDISP:CURS:STAT OFF;PHASE:STAT ON\rDISP:CURS:TIME1:POS 12.250000\r",
         "DISP:CURS:REF INT1\rDISP:CURS:STAT OFF;PHASE:STAT ON\rDISP:CURS:TIME1:POS 12.250000\r"
         "DISP:CURS:TIME2:POS 1999.500000\rDISP:CURS:TIME3:POS 1234.500000\rDISP:CURS:AUTO:STAT 1\r*ESR?\r",
         "0", "1"},
    };
    // All cases share one session, so settings carry over from one to the next. Text and pauses
    // are cleared each time, but the positions stay, which the checks after the loop rely on.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cursor);
        clear();
        recorder->clear();
        // The recorder is given the number of bytes due before the pause, or 0 where no pause is
        // expected. It has to be told before the call that pauses.
        recorder->watch(*sim, c.before_pause ? std::string(c.before_pause).size() : 0);
        ASSERT_EQ(vqd4k18_setCursors(vi, c.cursor, c.reference, c.unattcur, c.t1, c.t2, c.tphase), VI_SUCCESS);
        expect_sent(c.sent);
        const std::vector<PauseRecorder::Pause> pauses = recorder->taken();
        if (c.before_pause) {
            // An ASSERT, because pauses[0] below must exist.
            ASSERT_EQ(pauses.size(), 1u);
            EXPECT_EQ(pauses[0].seconds, 1.7);
            EXPECT_EQ(pauses[0].received_before, c.before_pause);
        } else {
            EXPECT_TRUE(pauses.empty());
        }
        // The instrument took every setting.
        EXPECT_EQ(setting("DISP:CURS:REF"), c.reference == 0 ? "INT1" : "INT2");
        EXPECT_EQ(setting("DISP:CURS:STAT"), c.cursor_state);
        // The driver sends PHASE:STAT after a semicolon, without the DISP:CURS in front. Finding
        // it under the full key shows that the simulator took it as part of the same branch.
        EXPECT_EQ(setting("DISP:CURS:PHAS:STAT"), c.phase_state);
        EXPECT_EQ(setting("DISP:CURS:AUTO:STAT"), c.unattcur ? "1" : "0");
    }
    // Left by the last case, mode 2. The driver sends six decimals, 1999.500000, and the simulator
    // gives the value back as 1999.5.
    EXPECT_EQ(setting("DISP:CURS:TIME2:POS"), "1999.5");
    EXPECT_EQ(setting("DISP:CURS:TIME3:POS"), "1234.5");
}

TEST_F(Cursors, TheSecondPositionReallyWaitsAfterTheFirst) {
    // With no recorder in place the driver sleeps for real, which is what the clock below
    // measures.
    recorder.reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(vqd4k18_setCursors(vi, 1, 0, 0, 100, 200, 0), VI_SUCCESS);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(1700));
    // The limit leaves 0.9 s for a slow machine, yet a second pause of 1.7 s would bring the total
    // to 3.4 s and fail.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2600));
}

TEST_F(Cursors, ReadCursorsRefusesABadReferenceOrAMissingOutputBeforeSendingAnything) {
    Outputs o;
    EXPECT_EQ(o.read(vi, 2), VI_ERROR_PARAMETER2);
    EXPECT_EQ(o.read(vi, -1), VI_ERROR_PARAMETER2);
    double x = 0;
    struct Case {
        double *t1, *t2, *dt, *tphase, *v1, *v2, *dv, *vphase;
        ViStatus expected;
    };
    // Each row leaves out one output, and the error names its place in the call: t1 is the third
    // parameter, dv the ninth. The tenth, vphase, is reported as VI_ERROR_USER_BUF instead. All
    // the others can share x, since a refused call has no values to deliver.
    const Case cases[] = {
        {nullptr, &x, &x, &x, &x, &x, &x, &x, VI_ERROR_PARAMETER3},
        {&x, nullptr, &x, &x, &x, &x, &x, &x, VI_ERROR_PARAMETER4},
        {&x, &x, nullptr, &x, &x, &x, &x, &x, VI_ERROR_PARAMETER5},
        {&x, &x, &x, nullptr, &x, &x, &x, &x, VI_ERROR_PARAMETER6},
        {&x, &x, &x, &x, nullptr, &x, &x, &x, VI_ERROR_PARAMETER7},
        {&x, &x, &x, &x, &x, nullptr, &x, &x, VI_ERROR_PARAMETER8},
        {&x, &x, &x, &x, &x, &x, nullptr, &x, VQD4K18_ERROR_PARAMETER9},
        {&x, &x, &x, &x, &x, &x, &x, nullptr, VI_ERROR_USER_BUF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vqd4k18_readCursors(vi, 0, c.t1, c.t2, c.dt, c.tphase, c.v1, c.v2, c.dv, c.vphase), c.expected);
    }
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(Cursors, ReadCursorsAsksForThePhaseCursorOnlyInPhaseMode) {
    // Input 1: a 1 kHz sine of 1 V; input 2: a 1 kHz square of 1 V.
    set("DISP:CURS:TIME1:POS", "5");
    set("DISP:CURS:TIME2:POS", "3");
    set("DISP:CURS:TIME3:POS", "1250");
    set("DISP:CURS:PHAS:STAT", "0");
    Outputs o;
    ASSERT_EQ(o.read(vi, 0), VI_SUCCESS);
    // The driver asks for PHAS:STAT each time and decides from the answer. Here it is 0, so TIME3
    // and VOLT3 are not asked for.
    expect_sent("DISP:CURS:REF INT1\rDISP:CURS:TIME1:POS?\rDISP:CURS:TIME2:POS?\rDISP:CURS:PHAS:STAT?\r"
                "DISP:CURS1:VOLT:POS?\rDISP:CURS:VOLT2:POS?\r*ESR?\r");
    EXPECT_EQ(o.t1, 5.0);
    EXPECT_EQ(o.t2, 3.0);
    EXPECT_EQ(o.dt, -2.0);  // t2 - t1, signed
    // Position 5 is 12.5 us, a level of about 0.078 V, and position 3 is 7.5 us, about 0.047 V. So
    // dv, which is v2 - v1, is about -0.031 V.
    EXPECT_NEAR(o.v1, sine_at(5), 1e-6);
    EXPECT_NEAR(o.v2, sine_at(3), 1e-6);
    EXPECT_NEAR(o.dv, sine_at(3) - sine_at(5), 1e-6);
    EXPECT_LT(o.dv, 0.0);
    // TIME3 holds 1250 in the simulator, so an untouched output shows that the mode, not a missing
    // value, kept the phase cursor out.
    EXPECT_EQ(o.tphase, kUntouched);
    EXPECT_EQ(o.vphase, kUntouched);

    // Phase mode, on the square: 250 falls in a low half period, 100 and 1250 in high ones.
    set("DISP:CURS:TIME1:POS", "250");
    set("DISP:CURS:TIME2:POS", "100");
    set("DISP:CURS:PHAS:STAT", "1");
    clear();
    Outputs p;
    ASSERT_EQ(p.read(vi, 1), VI_SUCCESS);
    expect_sent("DISP:CURS:REF INT2\rDISP:CURS:TIME1:POS?\rDISP:CURS:TIME2:POS?\rDISP:CURS:PHAS:STAT?\r"
                "DISP:CURS:TIME3:POS?\rDISP:CURS:VOLT3:POS?\rDISP:CURS1:VOLT:POS?\rDISP:CURS:VOLT2:POS?\r*ESR?\r");
    EXPECT_EQ(p.t1, 250.0);
    EXPECT_EQ(p.t2, 100.0);
    EXPECT_EQ(p.dt, -150.0);
    EXPECT_EQ(p.tphase, 1250.0);
    // One period of the square is 400 positions. 250 lies 0.625 of the way through, in the low
    // half; 100 lies at 0.25, in the high half; 1250 is 50 past three periods, high again. Hence
    // dv = 1 - (-1) = 2.
    EXPECT_DOUBLE_EQ(p.v1, -1.0);
    EXPECT_DOUBLE_EQ(p.v2, 1.0);
    EXPECT_DOUBLE_EQ(p.dv, 2.0);
    EXPECT_DOUBLE_EQ(p.vphase, 1.0);
}

TEST_F(Cursors, CursorsPlacedBySetCursorsReadBackWithTheLevelsOfTheSignal) {
    sim->with_state([](sim::State &s) {
        s.settings["VOLT1:RANG:PTP"] = "8V";  // holds the signal whole
        s.inputs[0].amplitude_v = 2.0;
        s.inputs[0].offset_v = 0.5;
    });
    // At 400 positions to a period, 500 is 1.25 periods, the crest at 0.5 + 2 = 2.5 V; 1500 is
    // 3.75 periods, the trough at 0.5 - 2 = -1.5 V; 1000 is 2.5 periods, a crossing at the 0.5 V
    // offset.
    ASSERT_EQ(vqd4k18_setCursors(vi, 2, 0, 0, 500, 1500, 1000), VI_SUCCESS);
    Outputs o;
    ASSERT_EQ(o.read(vi, 0), VI_SUCCESS);
    EXPECT_EQ(o.t1, 500.0);
    EXPECT_EQ(o.t2, 1500.0);
    EXPECT_EQ(o.tphase, 1000.0);
    EXPECT_NEAR(o.v1, 2.5, 1e-6);  // a crest
    EXPECT_NEAR(o.v2, -1.5, 1e-6);  // a trough
    EXPECT_NEAR(o.vphase, 0.5, 1e-6);
    EXPECT_NEAR(o.dv, -4.0, 1e-6);
}

TEST_F(Cursors, AnUnreadableAnswerEndsTheReadWithNothingWritten) {
    sim->set_fault(next_answer_is("OFF\r"));
    Outputs o;
    EXPECT_EQ(o.read(vi, 0), VQD4K18_ERROR_INTERPRETING_RESPONSE);
    // The first position query already gets OFF, which holds no number, so neither the other
    // queries nor *ESR? may follow.
    expect_sent("DISP:CURS:REF INT1\rDISP:CURS:TIME1:POS?\r");
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "DISP:CURS:REF INT1\rDISP:CURS:TIME1:POS?\r");
    EXPECT_EQ(o.t1, kUntouched);
    EXPECT_EQ(o.dt, kUntouched);
    EXPECT_EQ(o.dv, kUntouched);
}

TEST_F(Cursors, ALevelOfAHiddenTraceIsAnInstrumentErrorAfterTheValuesAreRead) {
    set("DISP:TRAC:STAT2", "0");
    set("DISP:CURS:TIME1:POS", "40");
    set("DISP:CURS:TIME2:POS", "60");
    Outputs o;
    // Unlike an unreadable answer, this error comes from the status check at the end, when the
    // outputs are already filled. A caller must look at the status before using them.
    EXPECT_EQ(o.read(vi, 1), VQD4K18_ERROR_INSTRUMENT);
    EXPECT_EQ(o.dt, 20.0);
    EXPECT_EQ(o.v1, 9.91e37);  // the instrument's not-a-number
    // Both levels come back as 9.91e37, so their difference is a plain 0 that looks like a real
    // reading.
    EXPECT_EQ(o.dv, 0.0);
    ViInt32 code = 0;
    ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
    ASSERT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -221);
}

TEST_F(Cursors, ASilentInstrumentTimesOutWithNothingWritten) {
    // A short timeout keeps the test quick: the read has to wait it out in full before it can
    // fail.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
    sim->set_fault(silent());
    Outputs o;
    EXPECT_EQ(o.read(vi, 0), VI_ERROR_TMO);
    EXPECT_EQ(o.t1, kUntouched);
    EXPECT_EQ(o.dt, kUntouched);
}

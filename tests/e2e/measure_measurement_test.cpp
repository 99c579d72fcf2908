// Automatic measurements: the queries as sent, readings that follow the simulated signals, and
// answers that hold no number or come with an instrument error.
#include "support/scope_fixture.h"

#include <cmath>
#include <limits>
#include <string>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kUntouched = -12345.0;
// An ordinary finite number, so EXPECT_EQ works on it, which it would not on a real NaN.
constexpr double kInstrumentNaN = 9.91e37;

// The place in this list is the measurement number passed to the driver: 0 is MIN, 15 is FREQ, 17
// is PUL:COUN. Changing the order changes what the tests below ask for.
constexpr const char *kKeywords[] = {
    "MIN",       "MAX",   "PTP",   "LOW",  "HIGH", "AMPL", "AC",   "VOLT", "RISE:OVER",
    "FALL:OVER", "RTIME", "FTIME", "PWID", "NWID", "PER",  "FREQ", "PDUT", "PUL:COUN",
};
// The highest measurement number, one past the end of kKeywords, so it must not be used as an
// index there. Its query is built separately because it names two traces.
constexpr ViInt16 kPhase = 18;

class Measurement : public ScopeTest {
protected:
    ViStatus measure(ViInt16 measure, ViInt16 reference, double *reading) {
        return vqd4k18_readMeasurement(vi, measure, reference, reading);
    }
    void set(const std::string &key, const std::string &value) {
        sim->with_state([&](sim::State &s) { s.settings[key] = value; });
    }
    // Returns only the code; the message buffer is there because the driver call needs one. The
    // check is an EXPECT, since googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    int next_error() {
        ViInt32 code = 0;
        ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
        EXPECT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS);
        return code;
    }
};

}  // namespace

TEST_F(Measurement, RefusesABadMeasurementReferenceOrReadingBeforeSendingAnything) {
    struct Case {
        ViInt16 measure, reference;
        bool reading;
        ViStatus expected;
    };
    // Numbers run from 0 to 18: kPhase gets past the first check and fails only on its reference.
    // The row with 19, 2 and no reading is wrong in all three and must name the first.
    const Case cases[] = {
        {19, 0, true, VI_ERROR_PARAMETER2},
        {-1, 0, true, VI_ERROR_PARAMETER2},
        {19, 2, false, VI_ERROR_PARAMETER2},
        {kPhase, 2, true, VI_ERROR_PARAMETER3},
        {0, -1, true, VI_ERROR_PARAMETER3},
        {0, 0, false, VI_ERROR_PARAMETER4},
    };
    for (const Case &c : cases) {
        double reading = kUntouched;
        // A false in the reading column passes a null pointer in place of the variable.
        EXPECT_EQ(measure(c.measure, c.reference, c.reading ? &reading : nullptr), c.expected)
            << c.measure << " on " << c.reference;
        EXPECT_EQ(reading, kUntouched);
    }
    sim->wait_idle(200);
    EXPECT_EQ(sim->received(), "");
}

TEST_F(Measurement, SendsTheReferenceThenTheQueryOfEachMeasurement) {
    const char *traces[] = {"INT1", "INT2"};
    for (ViInt16 reference = 0; reference < 2; ++reference) {
        for (ViInt16 m = 0; m <= kPhase; ++m) {
            const std::string trace = traces[reference];
            // The other trace is put in as cursor reference before each call, so the last check in
            // the loop passes only if the driver itself moved it.
            const std::string other = traces[1 - reference];
            // Measurement 0 on reference 0 gives "MEAS:MIN? INT1", and the phase on reference 1
            // gives "MEAS:PHAS? INT2,INT1": the chosen trace comes first.
            const std::string query = m == kPhase ? "MEAS:PHAS? " + trace + "," + other
                                                  : std::string("MEAS:") + kKeywords[m] + "? " + trace;
            clear();
            set("DISP:CURS:REF", other);
            double reading = kUntouched;
            EXPECT_EQ(measure(m, reference, &reading), VI_SUCCESS) << query;
            expect_sent("DISP:CURS:REF " + trace + "\r" + query + "\r*ESR?\r");
            EXPECT_NE(reading, kUntouched) << query;
            // A measurement also moves the cursor reference.
            EXPECT_EQ(setting("DISP:CURS:REF"), trace);
        }
    }
}

TEST_F(Measurement, ReadingsMatchTheSimulatedSignals) {
    // Input 1: a 2 kHz sine of 2.5 V peak around 0.5 V; input 2: a 1 kHz square of 1 V peak.
    // The screen holds 10 divisions of 500 us: ten periods of the sine, five of the square. The
    // range of input 1 holds the sine whole.
    sim->with_state([](sim::State &s) {
        s.settings["VOLT1:RANG:PTP"] = "8V";
        s.inputs[0] = {sim::Waveform::sine, 2.5, 2000.0, 0.5};
        s.inputs[1] = {sim::Waveform::square, 1.0, 1000.0, 0.0};
    });
    // Between 10 % and 90 % of its height a sine runs from -0.8 to +0.8 of its peak, which is 2 *
    // asin(0.8) = 1.855 rad. At 2 kHz that takes about 147.6 us.
    const double sine_rise = 2.0 * std::asin(0.8) / (2.0 * kPi * 2000.0);  // 10 % to 90 %
    // The tolerance is in the unit of the reading and serves both signals. It is 0 for the pulse
    // count, which must match exactly.
    struct Case {
        ViInt16 measure;
        double sine, square, tolerance;
    };
    // The sine's levels follow from its offset and peak: 0.5 - 2.5 = -2 and 0.5 + 2.5 = 3, so 5
    // from peak to peak. The AC value leaves out the offset: 2.5 / sqrt(2) is about 1.77. Widths
    // are half a period, 250 us at 2 kHz and 500 us at 1 kHz.
    const Case cases[] = {
        {0, -2.0, -1.0, 1e-4},          // MIN
        {1, 3.0, 1.0, 1e-4},            // MAX
        {2, 5.0, 2.0, 1e-4},            // PTP
        {3, -2.0, -1.0, 1e-4},          // LOW
        {4, 3.0, 1.0, 1e-4},            // HIGH
        {5, 5.0, 2.0, 1e-4},            // AMPL
        {6, 2.5 / std::sqrt(2.0), 1.0, 1e-3},  // AC RMS
        {7, 0.5, 0.0, 1e-3},            // mean
        {8, 0.0, 0.0, 1e-3},            // RISE:OVER, %
        {9, 0.0, 0.0, 1e-3},            // FALL:OVER, %
        {10, sine_rise, 0.0, 1e-6},     // RTIME: the square's edge lies within one sample
        {11, sine_rise, 0.0, 1e-6},     // FTIME
        {12, 250e-6, 500e-6, 1e-6},     // PWID
        {13, 250e-6, 500e-6, 1e-6},     // NWID
        {14, 500e-6, 1e-3, 1e-6},       // PER
        {15, 2000.0, 1000.0, 1.0},      // FREQ
        {16, 50.0, 50.0, 0.1},          // PDUT, %
        {17, 9.0, 4.0, 0.0},            // PUL:COUN: every rise on screen followed by a fall
    };
    // The row's number is passed to the driver and also picks the keyword shown on failure, so
    // phase, which has no keyword, cannot be added to this table.
    for (const Case &c : cases) {
        double reading = kUntouched;
        ASSERT_EQ(measure(c.measure, 0, &reading), VI_SUCCESS) << kKeywords[c.measure];
        EXPECT_NEAR(reading, c.sine, c.tolerance) << kKeywords[c.measure] << " of the sine";
        ASSERT_EQ(measure(c.measure, 1, &reading), VI_SUCCESS) << kKeywords[c.measure];
        EXPECT_NEAR(reading, c.square, c.tolerance) << kKeywords[c.measure] << " of the square";
    }
}

TEST_F(Measurement, ReadingsFollowTheSignalAndTheTimebase) {
    double frequency = 0, period = 0, ptp = 0, rms = 0, pulses = 0;
    ASSERT_EQ(measure(15, 0, &frequency), VI_SUCCESS);
    ASSERT_EQ(measure(14, 0, &period), VI_SUCCESS);
    ASSERT_EQ(measure(2, 0, &ptp), VI_SUCCESS);
    ASSERT_EQ(measure(6, 0, &rms), VI_SUCCESS);
    // What the simulator's default sine of 1 kHz and 1 V gives: 1 / 1000 s, 2 * 1 V and 1 /
    // sqrt(2) V.
    EXPECT_NEAR(frequency, 1000.0, 0.5);
    EXPECT_NEAR(period, 0.001, 1e-6);
    EXPECT_NEAR(ptp, 2.0, 1e-4);
    EXPECT_NEAR(rms, 0.7071, 1e-3);

    // Only the signal changes, with no command sent, so the new readings show that each call
    // measures afresh: 1 / 2500 Hz is 400 us and 2 * 0.3 V is 0.6 V.
    sim->with_state([](sim::State &s) {
        s.inputs[0].frequency_hz = 2500.0;
        s.inputs[0].amplitude_v = 0.3;
    });
    ASSERT_EQ(measure(15, 0, &frequency), VI_SUCCESS);
    ASSERT_EQ(measure(14, 0, &period), VI_SUCCESS);
    ASSERT_EQ(measure(2, 0, &ptp), VI_SUCCESS);
    EXPECT_NEAR(frequency, 2500.0, 1.0);
    EXPECT_NEAR(period, 400e-6, 1e-7);
    EXPECT_NEAR(ptp, 0.6, 1e-4);

    // A screen twice as long shows twice as many pulses of the 1 kHz square.
    ASSERT_EQ(measure(17, 1, &pulses), VI_SUCCESS);
    // The count is one less than the periods on screen: 10 divisions of 500 us hold five periods
    // and give 4. At 1 ms per division there are ten, which give 9.
    EXPECT_EQ(pulses, 4.0);
    set("DISP:TRAC:X:PDIV", "1E-3");
    ASSERT_EQ(measure(17, 1, &pulses), VI_SUCCESS);
    EXPECT_EQ(pulses, 9.0);
}

TEST_F(Measurement, PhaseIsTakenFromTheChosenTraceToTheOther) {
    // Both inputs stay at 1 kHz, so the shift is a steady angle between them.
    sim->with_state([](sim::State &s) { s.inputs[1].phase_deg = -60.0; });  // input 2 lags
    double reading = kUntouched;
    ASSERT_EQ(measure(kPhase, 0, &reading), VI_SUCCESS);
    expect_sent("DISP:CURS:REF INT1\rMEAS:PHAS? INT1,INT2\r*ESR?\r");
    // A positive phase means that the second trace named lags the first. Asked the other way
    // round, the same signals give -60.
    EXPECT_NEAR(reading, 60.0, 0.5);
    clear();
    ASSERT_EQ(measure(kPhase, 1, &reading), VI_SUCCESS);
    expect_sent("DISP:CURS:REF INT2\rMEAS:PHAS? INT2,INT1\r*ESR?\r");
    EXPECT_NEAR(reading, -60.0, 0.5);
}

TEST_F(Measurement, AnAnswerIsReadUpToItsNumberAndOneWithoutIsRefusedWithoutAStatusCheck) {
    struct Case {
        std::string answer;
        ViStatus expected;
        double reading;
    };
    // Leading spaces and whatever follows the number are accepted. In the last row the explicit
    // length keeps the NUL inside the string, and the literal is split because "\012" would be
    // read as one octal escape.
    const Case cases[] = {
        {"1.5E-3\n\r", VI_SUCCESS, 1.5e-3},
        {"  -42.25 V\r", VI_SUCCESS, -42.25},
        {"\r", VQD4K18_ERROR_INTERPRETING_RESPONSE, kUntouched},
        {"OFF\r", VQD4K18_ERROR_INTERPRETING_RESPONSE, kUntouched},
        {std::string("\0" "12\r", 4), VQD4K18_ERROR_INTERPRETING_RESPONSE, kUntouched},  // ends at the NUL
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        clear();
        sim->set_fault(next_answer_is(c.answer));
        double reading = kUntouched;
        // Measurement 8 is RISE:OVER. Any reading would serve here, since the fault replaces the
        // instrument's answer with the one from the table.
        EXPECT_EQ(measure(8, 0, &reading), c.expected);
        EXPECT_EQ(reading, c.reading);
        const std::string sent = "DISP:CURS:REF INT1\rMEAS:RISE:OVER? INT1\r";
        if (c.expected == VI_SUCCESS) {
            expect_sent(sent + "*ESR?\r");
        } else {
            expect_sent(sent);
            // After a refused answer no *ESR? may follow. The wait gives a late one time to show
            // up before the text is compared again.
            sim->wait_idle(100);
            EXPECT_EQ(sim->received(), sent);
        }
    }
}

TEST_F(Measurement, AMeasurementTheInstrumentCannotTakeIsAnInstrumentErrorAfterTheReading) {
    sim->with_state([](sim::State &s) { s.inputs[0].amplitude_v = 0.0; });
    double reading = kUntouched;
    // A flat line has a peak-to-peak value but no period.
    EXPECT_EQ(measure(2, 0, &reading), VI_SUCCESS);
    EXPECT_EQ(reading, 0.0);
    // Rise time, period, frequency and duty cycle all need edges, and a flat line has none.
    for (ViInt16 m : {10, 14, 15, 16}) {
        reading = kUntouched;
        EXPECT_EQ(measure(m, 0, &reading), VQD4K18_ERROR_INSTRUMENT) << kKeywords[m];
        // The reading is written although the call fails, so only the status tells a caller that
        // the number is no measurement.
        EXPECT_EQ(reading, kInstrumentNaN) << kKeywords[m];
        EXPECT_EQ(next_error(), -230) << kKeywords[m];
    }
    // A trace that is switched off is measured by nothing, phase included.
    set("DISP:TRAC:STAT2", "0");
    // The list needs one element type. kPhase is a ViInt16, so a plain 2, an int, would not
    // compile beside it.
    for (ViInt16 m : {ViInt16{2}, kPhase}) {
        reading = kUntouched;
        EXPECT_EQ(measure(m, 1, &reading), VQD4K18_ERROR_INSTRUMENT);
        EXPECT_EQ(reading, kInstrumentNaN);
        EXPECT_EQ(next_error(), -221);
    }
}

TEST_F(Measurement, ASilentInstrumentTimesOutWithTheReadingUntouched) {
    // Set low because the call has to wait out the whole timeout before it fails.
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
    sim->set_fault(silent());
    double reading = kUntouched;
    EXPECT_EQ(measure(0, 0, &reading), VI_ERROR_TMO);
    EXPECT_EQ(reading, kUntouched);
}

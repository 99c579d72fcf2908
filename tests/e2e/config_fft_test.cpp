// FFT: calculation state, window and vertical scale.
#include "support/config_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class Fft : public ConfigTest {};

}  // namespace

// The arguments after the session are the on/off state, the window index and the scale, so (0, 2,
// 1) becomes 0, HANN and LOG. Window and scale go out even with the state at 0, and *ESR? closes
// the call.
TEST_F(Fft, SendsStateWindowAndScaleEvenWhenOff) {
    ASSERT_EQ(vqd4k18_FFT(vi, 0, 2, 1), VI_SUCCESS);
    expect_sent("CALC:TRAN:FREQ 0\rCALC:TRAN:FREQ:WIND HANN\rDISP:TRAC:Y:SPAC LOG\r*ESR?\r");
    EXPECT_EQ(setting("CALC:TRAN:FREQ"), "0");
    EXPECT_EQ(setting("CALC:TRAN:FREQ:WIND"), "HANN");
    EXPECT_EQ(setting("DISP:TRAC:Y:SPAC"), "LOG");

    const char *windows[] = {"RECT", "HAMM", "HANN", "BLAC"};
    for (ViInt16 window = 0; window < 4; ++window) {
        clear();
        ASSERT_EQ(vqd4k18_FFT(vi, 1, window, 0), VI_SUCCESS);
        expect_sent(std::string("CALC:TRAN:FREQ 1\rCALC:TRAN:FREQ:WIND ") + windows[window] +
                    "\rDISP:TRAC:Y:SPAC LIN\r*ESR?\r");
        EXPECT_EQ(setting("CALC:TRAN:FREQ:WIND"), windows[window]);
    }
    EXPECT_EQ(setting("CALC:TRAN:FREQ"), "1");
}

// The window table has four entries: 4 and 5 would send a scale keyword as the window.
TEST_F(Fft, RefusesInCheckOrderAndOnlyTheFourWindows) {
    struct Case {
        ViBoolean fftvalid;
        ViInt16 calculate;
        ViBoolean scale;
        ViStatus expected;
    };
    // Rows with several bad values pin the order: {65535, 9, 9} is refused for parameter 2 though
    // the other two are wrong as well, and {0, 6, 2} for parameter 3 before the scale counts.
    const Case cases[] = {
        {2, 0, 0, VI_ERROR_PARAMETER2}, {65535, 9, 9, VI_ERROR_PARAMETER2}, {1, 4, 0, VI_ERROR_PARAMETER3},
        {1, 5, 1, VI_ERROR_PARAMETER3}, {0, 6, 2, VI_ERROR_PARAMETER3},     {0, -1, 0, VI_ERROR_PARAMETER3},
        {0, 3, 2, VI_ERROR_PARAMETER4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vqd4k18_FFT(vi, c.fftvalid, c.calculate, c.scale), c.expected)
            << c.fftvalid << " " << c.calculate << " " << c.scale;
    expect_nothing_sent();
}

TEST_F(Fft, ReportsARejectedSettingAndStopsAtAFailingWrite) {
    // The faked answer is the one to *ESR?, and a value other than zero there becomes the
    // instrument error.
    sim->set_fault(next_answer_is("48\r"));
    EXPECT_EQ(vqd4k18_FFT(vi, 1, 1, 1), VQD4K18_ERROR_INSTRUMENT);
    // Four writes can fail here: three settings and the *ESR? query.
    expect_stops_at_failing_write(4, [](ViSession s) { return vqd4k18_FFT(s, 1, 1, 1); });
}

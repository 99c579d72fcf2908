// The video trigger: its checks, the order of its commands, and the instrument's judgement of a
// line the chosen standard does not have.
#include "support/helpers.h"
#include "support/trigger_fixture.h"

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// Runs vqd4k18_setVideoTrigger against the simulator and compares status, bytes sent and resulting
// settings. The driver checks each parameter by itself and leaves the combination of line and
// standard to the instrument, whose refusal comes back through the closing *ESR?. The selection of
// TV follows the process-wide TrigMode, as set by use_mode, and comes after the settings.
class VideoTrigger : public TriggerTest {};

}  // namespace

TEST_F(VideoTrigger, RefusesOutOfRangeParametersInParameterOrderAndSendsNothing) {
    use_mode(2);
    struct Case {
        ViBoolean standard;
        ViBoolean polarity;
        ViInt16 line;
        ViReal64 hold;
        ViStatus status;
    };
    // Rows with several bad values fix the order of the checks: {2, 0, 0, NaN} is wrong in
    // standard, line and hold, and gives the status of the standard, parameter 2. Likewise line -1
    // wins over a NaN hold.
    const Case cases[] = {
        {2, 0, 1, 1e-6, VI_ERROR_PARAMETER2},   {2, 0, 0, kNaN, VI_ERROR_PARAMETER2},
        {0, 2, 1, 1e-6, VI_ERROR_PARAMETER3},   {0, 0, 0, 1e-6, VI_ERROR_PARAMETER4},
        {1, 0, 626, 1e-6, VI_ERROR_PARAMETER4}, {1, 0, -1, kNaN, VI_ERROR_PARAMETER4},
        {0, 0, 1, 3e-8, VI_ERROR_PARAMETER5},   {0, 0, 1, 10.6, VI_ERROR_PARAMETER5},
        {0, 0, 1, kNaN, VI_ERROR_PARAMETER5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vqd4k18_setVideoTrigger(vi, c.standard, c.polarity, c.line, c.hold), c.status)
            << c.standard << " " << c.polarity << " " << c.line << " " << c.hold;
        EXPECT_EQ(TrigMode.load(), 2);
    }
    // The highest line and the shortest hold are still accepted. Standard 1 goes out as 625 and
    // polarity 1 as NEG, where 0 gives 525 and POS.
    ASSERT_EQ(vqd4k18_setVideoTrigger(vi, 1, 1, 625, 4e-8), VI_SUCCESS);
    expect_sent("TRIG:VID:LINE:SEL 625\rTRIG:VID:SSIG NEG\rTRIG:HOLD 4e-08\rTRIG:VID:FIEL:FORM:LPFR 625\r"
                "INIT:NAME TV\r*ESR?\r");
}

TEST_F(VideoTrigger, SendsTheLineFirstTheStandardLastThenItsSelection) {
    struct Case {
        ViInt16 mode;
        const char *run_state;
        const char *run_state_answer;
        const char *tail;  // after the standard
    };
    // Only the tail depends on the mode. In mode 0 the run state becomes the number after TV, and
    // an answer without a number, such as RUN, counts as 1.
    const Case cases[] = {
        {0, "0", nullptr, "TRIG:RUN:STAT?\rINIT:CONT:NAME TV,0\r*ESR?\r"},
        {0, "1", nullptr, "TRIG:RUN:STAT?\rINIT:CONT:NAME TV,1\r*ESR?\r"},
        {0, "0", "RUN\r", "TRIG:RUN:STAT?\rINIT:CONT:NAME TV,1\r*ESR?\r"},
        {1, "1", nullptr, "*ESR?\r"},
        {2, "1", nullptr, "INIT:NAME TV\r*ESR?\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        use_mode(c.mode);
        set_run_state(c.run_state);
        // The four settings sent before TRIG:RUN:STAT? are not queries, so the replaced answer is
        // still the one to the run state.
        if (c.run_state_answer) sim->set_fault(next_answer_is(c.run_state_answer));
        EXPECT_EQ(vqd4k18_setVideoTrigger(vi, 0, 0, 1, 10.5), VI_SUCCESS);
        expect_sent(std::string("TRIG:VID:LINE:SEL 1\rTRIG:VID:SSIG POS\rTRIG:HOLD 10.5\rTRIG:VID:FIEL:FORM:LPFR 525\r") +
                    c.tail);
        EXPECT_EQ(setting("TRIG:VID:FIEL:FORM:LPFR"), "525");
    }
}

TEST_F(VideoTrigger, ALineTheStandardDoesNotHaveIsTheInstrumentsToRefuse) {
    use_mode(2);
    // Line 600 exists in the 625-line standard; the 525-line standard that follows is refused.
    EXPECT_EQ(vqd4k18_setVideoTrigger(vi, 0, 0, 600, 1e-6), VQD4K18_ERROR_INSTRUMENT);
    // A refused setting does not stop the sequence: INIT:NAME TV is still sent, and the error
    // shows only when *ESR? is read at the end.
    expect_sent("TRIG:VID:LINE:SEL 600\rTRIG:VID:SSIG POS\rTRIG:HOLD 1e-06\rTRIG:VID:FIEL:FORM:LPFR 525\r"
                "INIT:NAME TV\r*ESR?\r");
    EXPECT_EQ(setting("TRIG:VID:FIEL:FORM:LPFR"), "625");

    // Now on the 525-line standard, it is the line that is refused.
    ASSERT_EQ(vqd4k18_setVideoTrigger(vi, 0, 0, 525, 1e-6), VI_SUCCESS);
    EXPECT_EQ(vqd4k18_setVideoTrigger(vi, 0, 0, 526, 1e-6), VQD4K18_ERROR_INSTRUMENT);
    // The refused 526 leaves the line of the call before it in place.
    EXPECT_EQ(setting("TRIG:VID:LINE:SEL"), "525");
    // The driver's status says only that the instrument refused something; the number of the error
    // has to be fetched from its error queue.
    ViInt32 code = 0;
    ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
    ASSERT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -221);
}

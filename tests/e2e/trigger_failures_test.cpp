// Triggers whose instrument hangs up part-way: the call returns the failed write's status,
// writes nothing more, and leaves the trigger mode as far as the call had got.
#include "support/config_fixture.h"
#include "support/trigger_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

class TriggerHangUp : public ::testing::Test {
protected:
    void SetUp() override { connect(); }
    void TearDown() override { disconnect(); }

    // A fresh instrument and session: a hung-up simulator serves no more.
    void connect() {
        sim = start_simulator();
        line = std::make_unique<HangUpAtWrite>(*sim, 0);
        vi = line->vi;
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    }
    void disconnect() {
        line.reset();
        vi = VI_NULL;
        sim->stop();
    }

    // The trigger mode as the edge trigger leaves it, then the hang-up armed for the given write.
    void prepare(ViInt16 mode, std::size_t hang_up_at) {
        ASSERT_EQ(vqd4k18_setGeneralTrigger(vi, 0, 1, 1, 0, mode, 0.0, 4e-8), VI_SUCCESS);
        sim->wait_idle(1000);
        sim->clear_received();
        line->arm(static_cast<int>(hang_up_at));
    }

    std::unique_ptr<sim::Simulator> sim;
    std::unique_ptr<HangUpAtWrite> line;
    ViSession vi = VI_NULL;
};

}  // namespace

TEST_F(TriggerHangUp, EdgeTriggerKeepsItsModeUntilTheSettingsAreWritten) {
    prepare(2, 1);
    EXPECT_EQ(vqd4k18_setGeneralTrigger(vi, 1, 1, 2, 1, 1, 0.5, 1e-6), VI_ERROR_CONN_LOST);
    EXPECT_EQ(line->writes(), std::vector<std::string>{"TRIG:SEQ1:SLOP POS\r"});
    EXPECT_EQ(sim->received(), "");
    EXPECT_EQ(TrigMode.load(), 2);
}

TEST_F(TriggerHangUp, EdgeTriggerFailingOnItsCouplingKeepsTheOldMode) {
    prepare(2, 5);
    EXPECT_EQ(vqd4k18_setGeneralTrigger(vi, 1, 1, 2, 1, 1, 0.5, 1e-6), VI_ERROR_CONN_LOST);
    EXPECT_EQ(line->writes().size(), 5u);
    EXPECT_EQ(line->writes().back(), "TRIG:FILT:HPAS 1\r");
    EXPECT_EQ(sim->received(), "TRIG:SEQ1:SLOP POS\rTRIG:LEV 0.5\rTRIG:HOLD 1e-06\rTRIG:HYST 1\r");
    EXPECT_EQ(TrigMode.load(), 2);
}

TEST_F(TriggerHangUp, EdgeTriggerFailingOnItsModeWriteHasTheNewModeAlready) {
    prepare(2, 6);
    EXPECT_EQ(vqd4k18_setGeneralTrigger(vi, 1, 1, 2, 1, 1, 0.5, 1e-6), VI_ERROR_CONN_LOST);
    // Mode, source and automatic triggering go in one write; no status query follows it.
    ASSERT_EQ(line->writes().size(), 6u);
    EXPECT_EQ(line->writes().back(), ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT2\rTRIG:SEQ1:ATRIG 1\r");
    EXPECT_EQ(TrigMode.load(), 1);
}

TEST_F(TriggerHangUp, OtherTriggersStopAtTheFailedWrite) {
    struct Case {
        const char *name;
        ViInt16 mode;
        std::size_t hang_up_at;
        std::function<ViStatus(ViSession)> call;
        const char *failed_write;
    };
    const Case cases[] = {
        {"pulse width", 2, 3, [](ViSession vi) { return vqd4k18_setPulsTrigger(vi, 0, 1e-6); },
         "TRIG:SEQ2:DEL 1e-06\r"},
        {"pulse selection", 0, 2, [](ViSession vi) { return vqd4k18_setPulsTrigger(vi, 0, 1e-6); },
         "INIT:CONT:NAME PUL,1\r"},
        {"delayed run state", 0, 8,
         [](ViSession vi) { return vqd4k18_setDelayedTrigger(vi, 1, 1, 0, 0, 0.0, 1e-6, 1e-6); },
         "TRIG:RUN:STAT?\r"},
        {"count events", 1, 4, [](ViSession vi) { return vqd4k18_setCountTrigger(vi, 1, 1, 0, 0, 0.0, 5, 1e-6); },
         "TRIG:ECO 5\r"},
        {"video standard", 2, 4, [](ViSession vi) { return vqd4k18_setVideoTrigger(vi, 1, 0, 10, 1e-6); },
         "TRIG:VID:FIEL:FORM:LPFR 625\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        disconnect();
        connect();
        prepare(c.mode, c.hang_up_at);
        EXPECT_EQ(c.call(vi), VI_ERROR_CONN_LOST);
        ASSERT_EQ(line->writes().size(), c.hang_up_at);
        EXPECT_EQ(line->writes().back(), c.failed_write);
        EXPECT_EQ(TrigMode.load(), c.mode);
    }
}

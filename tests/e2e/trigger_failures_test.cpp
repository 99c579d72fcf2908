// Triggers whose instrument hangs up part-way: the call returns the failed write's status,
// writes nothing more, and leaves the trigger mode as far as the call had got.
#include "platform/serial_transport.h"
#include "support/trigger_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

// What the session wrote, one entry per write, and the write at which the instrument hangs up.
struct WriteLog {
    std::vector<std::string> writes;
    std::size_t bytes = 0;       // in those writes
    std::size_t hang_up_at = 0;  // 1-based count of writes from arming; 0: never

    void arm(std::size_t write) {
        writes.clear();
        bytes = 0;
        hang_up_at = write;
    }
};

// The real serial line to the simulator, with the simulator told to hang up just before a chosen
// write goes out: that write then fails as a real unplugged line fails.
class HangingUpLine final : public platform::Transport {
public:
    HangingUpLine(std::unique_ptr<platform::Transport> line, sim::Simulator &simulator, std::shared_ptr<WriteLog> log)
        : line_(std::move(line)), sim_(simulator), log_(std::move(log)) {}

    ViUInt16 interface_type() const override { return line_->interface_type(); }
    ViStatus write_all(const unsigned char *data, std::size_t count) override {
        log_->writes.emplace_back(reinterpret_cast<const char *>(data), count);
        if (log_->writes.size() == log_->hang_up_at) {
            sim_.wait_for_bytes(log_->bytes, 3000);  // what went before is in the record
            sim_.hang_up();
        }
        log_->bytes += count;
        return line_->write_all(data, count);
    }
    ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got, bool *end) override {
        return line_->read_some(dst, max, timeout_ms, got, end);
    }
    ViStatus apply_serial(const platform::SerialSettings &settings) override { return line_->apply_serial(settings); }
    void set_write_timeout(int timeout_ms) override { line_->set_write_timeout(timeout_ms); }
    std::size_t bytes_available() override { return line_->bytes_available(); }

private:
    std::unique_ptr<platform::Transport> line_;
    sim::Simulator &sim_;
    std::shared_ptr<WriteLog> log_;
};

class TriggerHangUp : public ::testing::Test {
protected:
    void SetUp() override { connect(); }
    void TearDown() override { disconnect(); }

    // A fresh instrument and session: a hung-up simulator serves no more.
    void connect() {
        sim = start_simulator();
        std::unique_ptr<platform::Transport> serial;
        ASSERT_EQ(platform::open_serial_transport(sim->device_path(), &serial), VI_SUCCESS);
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(platform::open_session_on(rm, std::make_unique<HangingUpLine>(std::move(serial), *sim, log),
                                            "ASRL9::INSTR", 9, &vi),
                  VI_SUCCESS);
        // As the driver's own sessions are set: answers end at the carriage return, formatted
        // output leaves at the end of each call.
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    }
    void disconnect() {
        if (rm != VI_NULL) viClose(rm);
        rm = VI_NULL;
        vi = VI_NULL;
        sim->stop();
    }

    // The trigger mode as the edge trigger leaves it, then the hang-up armed for the given write.
    void prepare(ViInt16 mode, std::size_t hang_up_at) {
        ASSERT_EQ(vqd4k18_setGeneralTrigger(vi, 0, 1, 1, 0, mode, 0.0, 4e-8), VI_SUCCESS);
        sim->wait_idle(1000);
        sim->clear_received();
        log->arm(hang_up_at);
    }

    std::shared_ptr<WriteLog> log = std::make_shared<WriteLog>();
    std::unique_ptr<sim::Simulator> sim;
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
};

}  // namespace

TEST_F(TriggerHangUp, EdgeTriggerKeepsItsModeUntilTheSettingsAreWritten) {
    prepare(2, 1);
    EXPECT_EQ(vqd4k18_setGeneralTrigger(vi, 1, 1, 2, 1, 1, 0.5, 1e-6), VI_ERROR_CONN_LOST);
    EXPECT_EQ(log->writes, std::vector<std::string>{"TRIG:SEQ1:SLOP POS\r"});
    EXPECT_EQ(sim->received(), "");
    EXPECT_EQ(TrigMode.load(), 2);
}

TEST_F(TriggerHangUp, EdgeTriggerFailingOnItsCouplingKeepsTheOldMode) {
    prepare(2, 5);
    EXPECT_EQ(vqd4k18_setGeneralTrigger(vi, 1, 1, 2, 1, 1, 0.5, 1e-6), VI_ERROR_CONN_LOST);
    EXPECT_EQ(log->writes.size(), 5u);
    EXPECT_EQ(log->writes.back(), "TRIG:FILT:HPAS 1\r");
    EXPECT_EQ(sim->received(), "TRIG:SEQ1:SLOP POS\rTRIG:LEV 0.5\rTRIG:HOLD 1e-06\rTRIG:HYST 1\r");
    EXPECT_EQ(TrigMode.load(), 2);
}

TEST_F(TriggerHangUp, EdgeTriggerFailingOnItsModeWriteHasTheNewModeAlready) {
    prepare(2, 6);
    EXPECT_EQ(vqd4k18_setGeneralTrigger(vi, 1, 1, 2, 1, 1, 0.5, 1e-6), VI_ERROR_CONN_LOST);
    // Mode, source and automatic triggering go in one write; no status query follows it.
    ASSERT_EQ(log->writes.size(), 6u);
    EXPECT_EQ(log->writes.back(), ":INIT:CONT:NAME EDGE,1\rTRIG:SOUR INT2\rTRIG:SEQ1:ATRIG 1\r");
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
        ASSERT_EQ(log->writes.size(), c.hang_up_at);
        EXPECT_EQ(log->writes.back(), c.failed_write);
        EXPECT_EQ(TrigMode.load(), c.mode);
    }
}

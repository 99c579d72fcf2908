// The configuration tests' ground: the proof that nothing more was sent, and failing writes.
#include "support/config_fixture.h"

#include "platform/serial_transport.h"
#include "platform/transport.h"

#include <algorithm>

namespace vqd4k18::test {

namespace {

// Compares the bytes a session sent with those expected, and makes a chosen write of a call fail.
// The marker is written after the call under test, so stray bytes before it spoil the comparison.
// For failures, HangUpAtWrite opens its session over a HangingLine, which passes everything on to
// the real serial transport but counts writes and hangs the simulator up at the chosen one. The
// two share one Count, so the figures stay readable here while the session owns the line.
constexpr char kMarker[] = "*CLS\r";

}  // namespace

void ConfigTest::expect_sent_and_no_more(const std::string &expected) {
    ViUInt32 written = 0;
    // The size less one leaves out the terminating null: five bytes go out.
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(kMarker)), sizeof kMarker - 1, &written),
              VI_SUCCESS);
    expect_sent(expected + kMarker);
}

void ConfigTest::expect_stops_at_failing_write(int writes, const std::function<ViStatus(ViSession)> &call) {
    // With writes = 2 the rounds fail write 1, write 2, then write 3, which a correct call never
    // reaches; that last round shows it succeeds with exactly 2 writes. Each round needs a new
    // simulator, as the one before may have hung up.
    for (int failing = 1; failing <= writes + 1; ++failing) {
        sim = start_simulator();
        HangUpAtWrite line(*sim, failing);
        const ViStatus status = call(line.vi);
        if (failing <= writes) {
            EXPECT_EQ(status, VI_ERROR_CONN_LOST) << "write " << failing << " failing";
            EXPECT_EQ(line.writes_attempted(), failing) << "write " << failing << " failing";
            // Holds when each write carries one whole message: with the third failing, two
            // carriage returns have arrived.
            EXPECT_EQ(HangUpAtWrite::messages_received(*sim), failing - 1) << "write " << failing << " failing";
        } else {
            EXPECT_GE(status, VI_SUCCESS) << "no write failing";
            EXPECT_EQ(line.writes_attempted(), writes) << "no write failing";
        }
    }
}

struct HangUpAtWrite::Count {
    int failing_write = 0;
    int attempted = 0;
    std::size_t bytes = 0;
    std::vector<std::string> writes;
};

namespace {

class HangingLine final : public platform::Transport {
public:
    HangingLine(std::unique_ptr<platform::Transport> line, sim::Simulator &simulator,
                std::shared_ptr<HangUpAtWrite::Count> count)
        : line_(std::move(line)), simulator_(simulator), count_(std::move(count)) {}

    ViUInt16 interface_type() const override { return line_->interface_type(); }
    ViStatus write_all(const unsigned char *data, std::size_t count, bool end) override {
        count_->writes.emplace_back(reinterpret_cast<const char *>(data), count);
        // The attempt is counted first, so numbering starts at 1 and a failing_write of 0 never
        // matches. bytes does not yet include this write: after writes of 5 and 7 bytes, the third
        // waits for 12 to arrive, so the hang-up cannot swallow earlier messages.
        if (++count_->attempted == count_->failing_write) {
            simulator_.wait_for_bytes(count_->bytes, 3000);
            simulator_.hang_up();
        }
        count_->bytes += count;
        // The failing write is passed on as well, so its status comes from the real transport and
        // is not made up here.
        return line_->write_all(data, count, end);
    }
    ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got, bool *end) override {
        return line_->read_some(dst, max, timeout_ms, got, end);
    }
    ViStatus apply_serial(const platform::SerialSettings &settings) override { return line_->apply_serial(settings); }
    void set_write_timeout(int timeout_ms) override { line_->set_write_timeout(timeout_ms); }
    std::size_t bytes_available() override { return line_->bytes_available(); }

private:
    std::unique_ptr<platform::Transport> line_;
    sim::Simulator &simulator_;
    std::shared_ptr<HangUpAtWrite::Count> count_;
};

}  // namespace

HangUpAtWrite::HangUpAtWrite(sim::Simulator &simulator, int failing_write) : count_(std::make_shared<Count>()) {
    count_->failing_write = failing_write;
    open(simulator);
}

// Overwrites the Count in place, because the HangingLine inside the session holds the same one; a
// new object would leave it counting in the old.
void HangUpAtWrite::arm(int failing_write) {
    *count_ = Count{};
    count_->failing_write = failing_write;
}

// Kept out of the constructor because ASSERT_EQ returns from the function on failure, which
// googletest does not allow in a constructor.
void HangUpAtWrite::open(sim::Simulator &simulator) {
    std::unique_ptr<platform::Transport> line;
    ASSERT_EQ(platform::open_serial_transport(simulator.device_path(), &line), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    auto hanging = std::make_unique<HangingLine>(std::move(line), simulator, count_);
    ASSERT_EQ(platform::open_session_on(rm_, std::move(hanging), "ASRL7::INSTR", 7, &vi), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 4000), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
}

HangUpAtWrite::~HangUpAtWrite() {
    if (rm_ != VI_NULL) viClose(rm_);
}

int HangUpAtWrite::writes_attempted() const { return count_->attempted; }

const std::vector<std::string> &HangUpAtWrite::writes() const { return count_->writes; }

int HangUpAtWrite::messages_received(const sim::Simulator &simulator) {
    const std::string received = simulator.received();
    return static_cast<int>(std::count(received.begin(), received.end(), '\r'));
}

}  // namespace vqd4k18::test

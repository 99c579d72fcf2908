// What the fuzz harnesses share: a transport that replays the fuzzer's bytes as the
// instrument's answers, buffers fenced by inaccessible pages, input splitting and the failure
// report. Everything here builds with g++ too, so the normal test suite replays the same harnesses.
#pragma once

#include "platform/transport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::fuzz {

// Ends the run with a message: the invariant that broke and where.
[[noreturn]] void fail(const char *target, const char *what);
#define FUZZ_CHECK(target, condition) \
    ((condition) ? (void)0 : ::vqd4k18::fuzz::fail(target, #condition))

// Takes the input apart front to back; once it is used up every read gives zeros.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint32_t u16() { return static_cast<std::uint32_t>(byte()) << 8 | byte(); }
    std::uint32_t u24() { return u16() << 8 | byte(); }
    // Bytes up to (not including) the next separator, or the rest.
    std::string_view until(std::uint8_t separator);
    std::string_view rest();
    bool empty() const { return pos_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A writable region of exactly `size` bytes whose first byte follows an inaccessible page and
// whose last byte precedes one: any access outside it faults at once.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    unsigned char *data() { return data_; }
    std::size_t size() const { return size_; }

private:
    void *map_ = nullptr;
    std::size_t map_size_ = 0;
    unsigned char *data_ = nullptr;
    std::size_t size_;
};

// What the replayed instrument does.
struct Script {
    std::string answer;              // every byte it sends, in order
    std::vector<std::size_t> pieces;  // sizes in which the bytes arrive (cycled); empty: all at once
    bool hang_up_at_end = false;      // after the last byte the line is gone, rather than silent
    bool end_after_answer = false;    // the last byte carries the END indicator (not a serial line)
    std::size_t fail_write_after = SIZE_MAX;  // bytes the line takes before writes fail
};

// Replays a Script. Waiting costs no time: an empty line times out at once, so a harness keeps
// the session's time-out at 0 or lets the VISA layer's deadline pass on a line that stays silent.
class ReplayTransport final : public platform::Transport {
public:
    ReplayTransport(Script script, ViUInt16 interface_type, std::string *written)
        : script_(std::move(script)), interface_type_(interface_type), written_(written) {}

    ViUInt16 interface_type() const override { return interface_type_; }
    ViStatus write_all(const unsigned char *data, std::size_t count, bool end) override;
    ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got, bool *end) override;
    ViStatus apply_serial(const platform::SerialSettings &) override { return VI_SUCCESS; }
    void set_write_timeout(int) override {}
    std::size_t bytes_available() override { return script_.answer.size() - sent_; }

private:
    Script script_;
    ViUInt16 interface_type_;
    std::string *written_;
    std::size_t sent_ = 0;
    std::size_t piece_ = 0;
};

// The size of a ReplaySession's formatted read and write buffers.
constexpr std::size_t kReplayBufferSize = 4000;

// A resource manager and one session over a ReplayTransport, both closed with the object. The
// session has the settings vqd4k18_init leaves on a serial line (on a raw socket, raw_socket with
// VI_INTF_TCPIP: answers ended by the carriage return), with a time-out of 0.
class ReplaySession {
public:
    ReplaySession(Script script, ViUInt16 interface_type = VI_INTF_ASRL, bool raw_socket = false);
    ~ReplaySession();
    ReplaySession(const ReplaySession &) = delete;
    ReplaySession &operator=(const ReplaySession &) = delete;

    bool ok() const { return vi != VI_NULL; }
    ViUInt32 timeout() const;
    ViUInt16 end_in() const;

    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    std::string written;  // every byte the driver sent
};

// Splits data into pieces whose sizes come from a seed (1..max_piece each).
std::vector<std::size_t> piece_sizes(std::uint8_t seed, std::size_t max_piece);

}  // namespace vqd4k18::fuzz

// An in-memory Transport: what a session writes is recorded call by call, what it reads comes
// from a string. A read of an empty line waits out its time-out.
#pragma once

#include "platform/transport.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vqd4k18::test {

struct MemoryLine {
    std::string input;                 // bytes still to be read
    bool end_after_input = false;      // the last input byte carries the END indicator
    std::size_t largest_read = 65536;  // most bytes one read hands over
    std::vector<std::string> writes;   // one entry per write_all call
    int write_timeout_ms = 0;
    int serial_applied = 0;  // apply_serial calls

    std::string written() const;
};

class MemoryTransport final : public platform::Transport {
public:
    MemoryTransport(std::shared_ptr<MemoryLine> line, ViUInt16 interface_type)
        : line_(std::move(line)), interface_type_(interface_type) {}

    ViUInt16 interface_type() const override { return interface_type_; }
    ViStatus write_all(const unsigned char *data, std::size_t count, bool end) override;
    ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got, bool *end) override;
    ViStatus apply_serial(const platform::SerialSettings &settings) override;
    void set_write_timeout(int timeout_ms) override { line_->write_timeout_ms = timeout_ms; }
    std::size_t bytes_available() override { return line_->input.size(); }

private:
    std::shared_ptr<MemoryLine> line_;
    ViUInt16 interface_type_;
};

// A resource manager with one session on a memory line; both close with the object.
class MemorySession {
public:
    explicit MemorySession(ViUInt16 interface_type = VI_INTF_ASRL);
    ~MemorySession();
    MemorySession(const MemorySession &) = delete;
    MemorySession &operator=(const MemorySession &) = delete;

    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    std::shared_ptr<MemoryLine> line = std::make_shared<MemoryLine>();
};

}  // namespace vqd4k18::test

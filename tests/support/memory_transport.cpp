// The in-memory transport: writes recorded, reads served from a string.
#include "support/memory_transport.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <stdexcept>

namespace vqd4k18::test {

// Connects a VISA session to a MemoryLine instead of a device. The transport appends each write to
// the line as its own entry and serves reads from the front of input, while the test fills input
// and inspects the rest. MemorySession opens the resource manager first and then a session on a
// new transport. The line is held by shared pointers in both the session object and the transport,
// so each sees the other's changes.
std::string MemoryLine::written() const {
    std::string all;
    for (const std::string &write : writes) all += write;
    return all;
}

ViStatus MemoryTransport::write_all(const unsigned char *data, std::size_t count, bool) {
    line_->writes.emplace_back(reinterpret_cast<const char *>(data), count);
    return VI_SUCCESS;
}

ViStatus MemoryTransport::read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got,
                                    bool *end) {
    *got = 0;
    *end = false;
    std::string &input = line_->input;
    if (input.empty()) {
        // Nothing more can come: the wait is the whole time-out (tests keep it short and finite).
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0));
        return VI_ERROR_TMO;
    }
    // The read is limited by the input left, the caller's buffer and largest_read: with 10 bytes
    // waiting, max 8 and largest_read 3, it hands over 3. A small largest_read thus makes an
    // answer arrive in pieces.
    std::size_t count = input.size() < max ? input.size() : max;
    if (count > line_->largest_read) count = line_->largest_read;
    std::memcpy(dst, input.data(), count);
    // The bytes must be removed before END is worked out, since END may be set only by the read
    // that empties input.
    input.erase(0, count);
    *got = count;
    *end = input.empty() && line_->end_after_input;
    return VI_SUCCESS;
}

ViStatus MemoryTransport::apply_serial(const platform::SerialSettings &) {
    ++line_->serial_applied;
    return VI_SUCCESS;
}

MemorySession::MemorySession(ViUInt16 interface_type) {
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) throw std::runtime_error("no resource manager");
    auto transport = std::make_unique<MemoryTransport>(line, interface_type);
    if (platform::open_session_on(rm, std::move(transport), "MEMORY::INSTR", 0, &vi) != VI_SUCCESS)
        throw std::runtime_error("no memory session");
}

// Closing a resource manager session also closes the sessions opened through it, so vi needs no
// call of its own.
MemorySession::~MemorySession() { viClose(rm); }

}  // namespace vqd4k18::test

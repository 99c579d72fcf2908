// A pseudo-terminal for tests: the test holds the master side, a VISA session opens the slave
// as its serial device.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vqd4k18::test {

class PtyPair {
public:
    // The slave is set to raw mode before anyone opens it as a session, so that the line
    // discipline neither echoes nor translates. Throws std::runtime_error when no pty can be had.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master() const { return master_; }
    // A descriptor of the slave held by the test: its termios are the line's.
    int slave() const { return slave_; }
    const std::string &slave_path() const { return slave_path_; }
    std::string resource_name() const { return "ASRL" + slave_path_ + "::INSTR"; }

    // Writes every byte to the master (blocking).
    void send(std::string_view bytes);
    // Reads from the master until count bytes have come or timeout passes; returns what came.
    std::string receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Closes the master: the slave side sees a hang-up.
    void hang_up();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

}  // namespace vqd4k18::test

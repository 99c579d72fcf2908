// The driver's end of a simulator's pseudo-terminal, opened raw, for tests that speak to the
// simulator byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vqd4k18::test {

class PtyClient {
public:
    explicit PtyClient(const std::string &device_path);
    ~PtyClient();
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool ok() const { return fd_ >= 0; }
    void close();

    // Writes every byte; false when the line fails.
    bool send(std::string_view bytes);
    // Up to and including the next carriage return; on time-out or hang-up, what came so far.
    std::string read_answer(int timeout_ms = 2000);
    // count bytes, or fewer on time-out or hang-up.
    std::string read_bytes(std::size_t count, int timeout_ms = 2000);
    // Everything that arrives within timeout_ms.
    std::string read_for(int timeout_ms);
    // send(command + "\r"), then read_answer().
    std::string query(std::string_view command, int timeout_ms = 2000);

    // The line ended: a read saw end of file or an error.
    bool hung_up() const { return hung_up_; }

private:
    // Waits up to timeout_ms for more input into pending_; false on time-out or hang-up.
    bool fill(int timeout_ms);

    int fd_ = -1;
    std::string pending_;  // read but not yet handed out
    bool hung_up_ = false;
};

}  // namespace vqd4k18::test

// The vqd4k18-sim program this build made, running in its own process as a user starts it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vqd4k18::test {

class SimProcess {
public:
    // Starts the program with these arguments and waits for the device path it prints first.
    explicit SimProcess(const std::vector<std::string> &arguments);
    // SIGTERM, then waits for the program to end.
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Empty when the program did not start or printed no device path.
    const std::string &device_path() const { return device_path_; }
    // Stops the program; its exit status (-1 when it did not exit by itself).
    int stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string device_path_;
};

}  // namespace vqd4k18::test

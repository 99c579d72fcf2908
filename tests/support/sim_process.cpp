// The vqd4k18-sim program started in its own process, and stopped.
#include "support/sim_process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vqd4k18::test {

namespace {
constexpr int kStartTimeoutMs = 10000;
}

SimProcess::SimProcess(const std::vector<std::string> &arguments) {
    int out_pipe[2];
    // Close-on-exec keeps both pipe ends out of the started program. Only the copy dup2 makes as
    // its standard output survives, so read sees end of file once that copy is closed.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
    std::vector<std::string> words{VQD4K18_SIM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // These point into words, which must not change until execv has run.
    for (std::string &word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    out_ = out_pipe[0];
    if (pid_ < 0) return;

    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd fd{out_, POLLIN, 0};
        // The limit holds for each wait, not for the whole line. Returning here leaves
        // device_path_ empty, with pid_ and out_ still set for stop to clean up.
        if (::poll(&fd, 1, kStartTimeoutMs) <= 0) return;
        char buffer[256];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    device_path_ = line.substr(0, line.find('\n'));
}

SimProcess::~SimProcess() { stop(); }

// Resetting pid_ and out_ makes a second call, such as the destructor's, do nothing and return -1.
// A program killed by the signal also gives -1.
int SimProcess::stop() {
    int result = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result = WEXITSTATUS(status);
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return result;
}

}  // namespace vqd4k18::test

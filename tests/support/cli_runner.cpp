// Running the vqd4k18 program in a process of its own, with its output captured.
#include "support/cli_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vqd4k18::test {

namespace {

// Starts a program with fork and execve, with its standard output and error each on a pipe, and
// gathers both until they close or the time runs out. run_cli only fixes the path; run_program
// does the work, and its poll loop calls drain for a pipe that has something to read. Each drain
// makes one read of at most 65536 bytes, and clears the pipe's open flag at end of file or on an
// error other than EINTR.
void drain(int fd, std::string &into, bool &open) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;
}

}  // namespace

const char *cli_path() { return VQD4K18_CLI; }
const char *sim_path() { return VQD4K18_SIM; }
const char *gateway_path() { return VQD4K18_GATEWAY; }

CliRun run_cli(const std::vector<std::string> &arguments, const CliOptions &options) {
    return run_program(VQD4K18_CLI, arguments, options);
}

CliRun run_program(const char *path, const std::vector<std::string> &arguments, const CliOptions &options) {
    int out_pipe[2], err_pipe[2];
    CliRun run;
    // Close-on-exec: another program started meanwhile from another thread must not hold them open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return run;
    }
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // execve wants char pointers, so argv points into words, which must not grow or be moved from
    // here on.
    for (std::string &word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // Built before the fork: the child of a threaded process should only call what is safe there.
    std::vector<std::string> variables;
    for (char **entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        // A variable named in the options is left out whether it is set or removed; only those
        // with a value come back below, so a name never appears twice.
        if (!options.environment.count(variable.substr(0, variable.find('=')))) variables.push_back(variable);
    }
    for (const auto &[name, value] : options.environment)
        if (value) variables.push_back(name + "=" + *value);
    std::vector<char *> envp;
    for (std::string &variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        // 126 tells a folder that could not be entered, 127 a program that could not be started.
        // _exit leaves alone the stdio buffers copied from the parent, which exit would flush a
        // second time.
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (child < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    bool out_open = true, err_open = true, killed = false, interrupted = false;
    // End of file arrives only because this process closed its own copies of the write ends above.
    while (out_open || err_open) {
        // revents starts at 0 each time round, so a poll cut short by a signal drains nothing.
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(child, SIGKILL);
            killed = true;
            break;
        }
        // Waiting for the file to interrupt on: look again every few milliseconds.
        const bool watching = !interrupted && !options.interrupt_when_exists.empty();
        constexpr decltype(left) kWatchMs = 5;
        // With 30000 ms left, this waits 5 ms at a time while the file is awaited, and up to the
        // full 30000 ms otherwise.
        if (::poll(fds, 2, static_cast<int>(watching ? std::min(left, kWatchMs) : left)) < 0 && errno != EINTR) break;
        if (watching && ::access(options.interrupt_when_exists.c_str(), F_OK) == 0) {
            for (int i = 0; i < options.interrupts; ++i) {
                if (i > 0) ::usleep(5000);
                ::kill(child, SIGINT);
            }
            interrupted = true;
        }
        // POLLHUP counts too: a pipe whose writers are gone may report only that, and the read is
        // what finds the end of file.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) drain(out_pipe[0], run.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) drain(err_pipe[0], run.err, err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // "a\n\nb\n" gives "a", "" and "b"; the last newline adds no empty line, and empty text gives
    // no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace vqd4k18::test

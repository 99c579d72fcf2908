// The stalled resolver: a namespace, a silent server on the DNS port, and resolv.conf naming it.
#include "support/stalled_resolver.h"

#include "support/helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vqd4k18::test {
namespace {

// Set in the copy of the process: the resolv.conf to put in place.
constexpr char kInsideVariable[] = "VQD4K18_TEST_STALLED_RESOLV_CONF";
constexpr int kNothingToStall = 77;
constexpr auto kLongestRun = std::chrono::seconds(20);

// Inside the namespace: loopback up, the silent server on 127.0.0.1:53 (open until the process
// ends), and resolv.conf over the machine's.
void stall_resolver(const char *conf) {
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq up{};
    std::strcpy(up.ifr_name, "lo");
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &up) != 0) ::_exit(1);
    up.ifr_flags |= IFF_UP;
    if (::ioctl(control, SIOCSIFFLAGS, &up) != 0) ::_exit(1);
    const int mute = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in dns{};
    dns.sin_family = AF_INET;
    dns.sin_port = htons(53);
    dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (mute < 0 || ::bind(mute, reinterpret_cast<sockaddr *>(&dns), sizeof dns) != 0) ::_exit(1);
    // A machine without a resolver configuration has nothing to stall.
    if (::mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) nothing_to_stall();
}

}  // namespace

void nothing_to_stall() {
    std::fflush(nullptr);
    ::_exit(kNothingToStall);
}

std::optional<std::string> run_with_stalled_resolver(const std::function<void()> &body) {
    if (const char *conf = std::getenv(kInsideVariable)) {
        stall_resolver(conf);
        body();
        // Look-ups left waiting for their answer end with the process.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    if (std::system("unshare --mount --net true 2>/dev/null") != 0) return "no namespace to be had here";
    TemporaryFolder folder;
    const std::string conf = folder.file("resolv.conf");
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "no path to this test program";
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kInsideVariable, conf.c_str(), 1);
        ::execlp("unshare", "unshare", "--mount", "--net", self, filter.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    const auto give_up = std::chrono::steady_clock::now() + kLongestRun;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNothingToStall)
        return "this machine does not ask DNS for host names";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run in the namespace failed: " << status;
    return std::nullopt;
}

}  // namespace vqd4k18::test

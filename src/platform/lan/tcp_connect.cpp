// Host names resolved and TCP connections made, each within a time limit.
#include "platform/lan/tcp_connect.h"

#include "platform/deadline.h"
#include "platform/lan/open_cause.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace vqd4k18::platform {
namespace {

// Turns host names into addresses and addresses into connected sockets, within a time limit. A
// name first goes through a numeric-only parse, then to the current resolver on a detached thread,
// which hands its result back through a shared, mutex-guarded record. The list found is copied
// into HostAddress values, and connect_tcp sets the port in its own copy of one. Connecting starts
// non-blocking and polls for the outcome. Failed look-ups and connection attempts record an open
// cause.
std::atomic<detail::Resolver> g_resolver{::getaddrinfo};

struct AddrinfoFree {
    void operator()(addrinfo *found) const {
        if (found) ::freeaddrinfo(found);
    }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoFree>;

// One look-up on a thread of its own, so that the caller can stop waiting for it: getaddrinfo
// has no time-out of its own, and a stalled resolver holds it for as long as it likes.
struct LookUp {
    // Guards done, result and found, which the look-up thread writes and the waiting caller reads.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int result = EAI_FAIL;
    AddrinfoList found;
};

int resolve_within(const std::string &host, const addrinfo &hints, int timeout_ms, AddrinfoList *out) {
    // A numeric address needs no resolver.
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &numeric, &found) == 0) {
        out->reset(found);
        return 0;
    }
    const detail::Resolver resolver = g_resolver.load();
    // Owned jointly by caller and thread: a caller that times out just drops its reference, and a
    // late list is freed with the last one.
    auto look_up = std::make_shared<LookUp>();
    try {
        // Host and hints are captured by copy, since a late look-up can outlive the caller's own.
        std::thread([look_up, host, hints, resolver] {
            addrinfo *list = nullptr;
            const int result = resolver(host.c_str(), nullptr, &hints, &list);
            const std::lock_guard<std::mutex> lock(look_up->mutex);
            look_up->result = result;
            look_up->found.reset(result == 0 ? list : nullptr);
            look_up->done = true;
            look_up->finished.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the look-up runs here, unbounded, rather than not at all.
        const int result = resolver(host.c_str(), nullptr, &hints, &found);
        if (result == 0) out->reset(found);
        return result;
    }
    std::unique_lock<std::mutex> lock(look_up->mutex);
    // Testing done covers a look-up that finished before the wait began, as well as spurious
    // wake-ups.
    const auto ready = [&] { return look_up->done; };
    if (timeout_ms < 0)
        look_up->finished.wait(lock, ready);
    else if (!look_up->finished.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready))
        return EAI_AGAIN;
    *out = std::move(look_up->found);
    return look_up->result;
}

}  // namespace

namespace detail {
void set_resolver(Resolver resolver) { g_resolver.store(resolver ? resolver : ::getaddrinfo); }
}  // namespace detail

ViStatus resolve_host_addresses(const std::string &host, bool ipv4_only, std::vector<HostAddress> *out,
                                int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = ipv4_only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    out->clear();
    AddrinfoList found;
    // An empty name counts as unresolvable without the resolver being asked.
    const int result = host.empty() ? EAI_NONAME : resolve_within(host, hints, timeout_ms, &found);
    if (result != 0 || !found) {
        // EAI_AGAIN: the resolver gave no answer in time (or said to try later).
        if (result == EAI_AGAIN)
            note_open_cause(OpenCause::no_answer, "no answer from the resolver for the host name in time");
        else
            note_open_cause(OpenCause::no_such_host);
        return VI_ERROR_RSRC_NFOUND;
    }
    for (const addrinfo *entry = found.get(); entry; entry = entry->ai_next) {
        HostAddress address;
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        char text[NI_MAXHOST];
        // If the address cannot be put into text, the given host name stands in for it.
        address.numeric =
            ::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0
                ? text
                : host;
        out->push_back(std::move(address));
    }
    return VI_SUCCESS;
}

ViStatus resolve_host(const std::string &host, bool ipv4_only, HostAddress *out, int timeout_ms) {
    std::vector<HostAddress> addresses;
    const ViStatus status = resolve_host_addresses(host, ipv4_only, &addresses, timeout_ms);
    // Success implies a non-null list, so at least one address was stored and front() is valid.
    if (status < VI_SUCCESS) return status;
    *out = std::move(addresses.front());
    return VI_SUCCESS;
}

ViStatus connect_tcp(const HostAddress &address, unsigned short port, int timeout_ms, int *fd) {
    sockaddr_storage target = address.address;
    if (target.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in &>(target).sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6 &>(target).sin6_port = htons(port);

    const int s = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return VI_ERROR_SYSTEM_ERROR;
    int error = 0;
    bool connected = ::connect(s, reinterpret_cast<const sockaddr *>(&target), address.length) == 0;
    // Saved at once, before a later call can overwrite errno.
    if (!connected) error = errno;
    if (!connected && error == EINPROGRESS) {
        // Created once, outside the loop, so a poll interrupted by a signal resumes with the time
        // left rather than the full limit.
        const Deadline deadline(timeout_ms);
        pollfd waiter{s, POLLOUT, 0};
        int ready;
        while ((ready = ::poll(&waiter, 1, deadline.remaining_ms())) < 0 && errno == EINTR) {
        }
        socklen_t length = sizeof error;
        // Stands when poll runs out of time; once the socket is ready, SO_ERROR replaces it,
        // because a failed connection also ends the wait.
        error = ETIMEDOUT;
        if (ready > 0 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        connected = ready > 0 && error == 0;
    }
    const int on = 1;
    // Clearing the status flags makes the socket blocking again; close-on-exec is a descriptor
    // flag and stays.
    if (!connected || ::fcntl(s, F_SETFL, 0) != 0 || ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        ::close(s);
        // An error of 0 here means the connection was made but setting up the socket failed.
        // Errors such as EHOSTUNREACH count as no answer.
        note_open_cause(error == ECONNREFUSED ? OpenCause::refused
                        : error == 0          ? OpenCause::connection_lost
                                              : OpenCause::no_answer);
        return VI_ERROR_RSRC_NFOUND;
    }
    *fd = s;
    return VI_SUCCESS;
}

}  // namespace vqd4k18::platform

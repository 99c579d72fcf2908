// ONC RPC clients over TCP connections made in bounded time.
#include "platform/lan/rpc_client.h"

#include <climits>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

namespace vqd4k18::platform {

// The record buffers of a connection: a whole trace arrives in a few reads.
constexpr u_int kSendBufferSize = 64 * 1024;
constexpr u_int kReceiveBufferSize = 256 * 1024;

ViStatus connect_rpc_client(const HostAddress &address, unsigned short port, rpcprog_t program,
                            rpcvers_t version, int timeout_ms, RpcClient *out) {
    int fd = -1;
    const ViStatus status = connect_tcp(address, port, timeout_ms, &fd);
    if (status < VI_SUCCESS) return status;
    sockaddr_storage peer = address.address;
    netbuf remote{address.length, address.length, &peer};
    CLIENT *client = clnt_vc_create(fd, &remote, program, version, kSendBufferSize, kReceiveBufferSize);
    if (!client) {
        ::close(fd);
        return VI_ERROR_RSRC_NFOUND;
    }
    clnt_control(client, CLSET_FD_CLOSE, nullptr);
    out->reset(client);
    return VI_SUCCESS;
}

ViStatus status_of_rpc(clnt_stat rpc) {
    switch (rpc) {
    case RPC_SUCCESS: return VI_SUCCESS;
    case RPC_TIMEDOUT: return VI_ERROR_TMO;
    case RPC_CANTSEND:
    case RPC_CANTRECV: return VI_ERROR_CONN_LOST;
    default: return VI_ERROR_IO;
    }
}

namespace detail {

void set_reply_wait(CLIENT *client, int wait_ms) {
    // libtirpc counts the wait in an int of milliseconds.
    if (wait_ms < 0 || wait_ms > INT_MAX - 1000) wait_ms = INT_MAX - 1000;
    timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
    clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&wait));
}

namespace {
sigset_t sigpipe_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}
}  // namespace

// SIGPIPE is raised only by a write that fails, so a call that succeeded has none to take: the
// usual path costs two system calls.
SigpipeBlock::SigpipeBlock() {
    const sigset_t pipe = sigpipe_only();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    was_blocked_ = sigismember(&previous, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
    // A signal the caller blocked stays theirs, pending or not.
    if (was_blocked_) return;
    const sigset_t pipe = sigpipe_only();
    if (failed_) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            sigtimedwait(&pipe, nullptr, &now);
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

}  // namespace detail
}  // namespace vqd4k18::platform

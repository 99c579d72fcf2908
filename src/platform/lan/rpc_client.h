// ONC RPC clients (libtirpc) over TCP connections made in bounded time, for VXI-11 and the
// portmapper.
#pragma once

#include "platform/lan/tcp_connect.h"

#include <rpc/rpc.h>

#include <memory>

namespace vqd4k18::platform {

struct ClientCloser {
    void operator()(CLIENT *client) const { clnt_destroy(client); }
};
using RpcClient = std::unique_ptr<CLIENT, ClientCloser>;

// A client of program/version at port of address, connected within timeout_ms (negative: no
// limit); it closes its socket when destroyed. VI_ERROR_RSRC_NFOUND when nothing accepts.
ViStatus connect_rpc_client(const HostAddress &address, unsigned short port, rpcprog_t program,
                            rpcvers_t version, int timeout_ms, RpcClient *out);

// Runs one call on client, waiting at most wait_ms for its reply. A peer that has gone raises no
// SIGPIPE in the caller's process: the call fails instead.
template <class Call>
clnt_stat call_within(CLIENT *client, int wait_ms, Call &&call);

// What a direct clnt_call passes for its wait under call_within, which sets the real one; not
// zero, which would ask for no reply at all.
constexpr timeval kAnyWait{25, 0};

// The VISA status of a failed call: time-out, connection lost, or an I/O error.
ViStatus status_of_rpc(clnt_stat rpc);

namespace detail {
void set_reply_wait(CLIENT *client, int wait_ms);
// Keeps SIGPIPE blocked on this thread for its life, and takes one that a failed call raised.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;
    void failed() { failed_ = true; }

private:
    bool was_blocked_;
    bool failed_ = false;
};
}  // namespace detail

template <class Call>
clnt_stat call_within(CLIENT *client, int wait_ms, Call &&call) {
    detail::set_reply_wait(client, wait_ms);
    detail::SigpipeBlock block;
    const clnt_stat result = call();
    if (result != RPC_SUCCESS) block.failed();
    return result;
}

}  // namespace vqd4k18::platform

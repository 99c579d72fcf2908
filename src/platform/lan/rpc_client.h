// ONC RPC calls over one TCP connection, each bounded by a deadline for its whole reply.
// libtirpc's XDR routines encode and decode over memory; the record marking (RFC 5531, 11) and
// the socket I/O are done here with poll() against the deadline, so a peer that drips, stalls or
// babbles cannot hold a call past it. Nothing here touches the signal mask: sends carry
// MSG_NOSIGNAL.
#pragma once

#include "platform/deadline.h"
#include "platform/lan/tcp_connect.h"

#include <rpc/rpc.h>

#include <cstdint>
#include <vector>

namespace vqd4k18::platform {

enum class RpcOutcome {
    success,
    timed_out,  // the deadline passed first; a late reply is passed over by the next call
    garbled,    // this reply could not be decoded; the stream is still in step
    rejected,   // the server refused the call (program, version or procedure unknown, bad arguments)
    lost,       // the connection closed, failed, or can no longer be read in step: every later call too
};

// The VISA status of a call that did not succeed.
ViStatus status_of_rpc(RpcOutcome outcome);

class RpcClient {
public:
    RpcClient() = default;
    // Takes fd (a connected stream socket), for program/version; first_xid numbers the first call.
    RpcClient(int fd, rpcprog_t program, rpcvers_t version, std::uint32_t first_xid);
    ~RpcClient();
    RpcClient(RpcClient &&other) noexcept;
    RpcClient &operator=(RpcClient &&other) noexcept;
    RpcClient(const RpcClient &) = delete;
    RpcClient &operator=(const RpcClient &) = delete;

    bool connected() const { return fd_ >= 0; }

    // Calls procedure with arguments (encoded by encode) and decodes its results by decode into
    // result, all before deadline. max_reply bounds the reply record in bytes; a record announced
    // larger loses the connection rather than being buffered.
    RpcOutcome call(rpcproc_t procedure, xdrproc_t encode, const void *arguments, xdrproc_t decode, void *result,
                    std::size_t max_reply, const Deadline &deadline);

private:
    enum class Fill { bytes, timed_out, lost };

    RpcOutcome fail(RpcOutcome outcome);
    bool flush_output(const Deadline &deadline, bool *timed_out);
    Fill receive_more(const Deadline &deadline);
    Fill next_record(const Deadline &deadline);
    void make_room(std::size_t count);
    void close_connection();

    int fd_ = -1;
    rpcprog_t program_ = 0;
    rpcvers_t version_ = 0;
    std::uint32_t next_xid_ = 0;
    // The largest reply any call on this connection may still be owed: a late reply of an
    // earlier, larger call is read past whole, never taken for a broken stream.
    std::size_t reply_bound_ = 0;

    std::vector<unsigned char> output_;  // the record being sent, marks included
    std::size_t output_sent_ = 0;

    // The received stream: bytes read but not yet parsed.
    std::vector<unsigned char> input_;
    std::size_t input_begin_ = 0;
    std::size_t input_end_ = 0;
    // The record being assembled and where its current fragment stands.
    std::vector<unsigned char> record_;  // grown once, never shrunk: a trace costs no clearing
    std::size_t record_size_ = 0;
    std::size_t fragment_left_ = 0;
    bool in_fragment_ = false;
    bool last_fragment_ = false;
};

// A client of program/version at port of address, connected before deadline.
// VI_ERROR_RSRC_NFOUND when nothing accepts.
ViStatus connect_rpc_client(const HostAddress &address, unsigned short port, rpcprog_t program,
                            rpcvers_t version, const Deadline &deadline, RpcClient *out);

}  // namespace vqd4k18::platform

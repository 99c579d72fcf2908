// ONC RPC calls with a deadline for the whole reply.
#include "platform/lan/rpc_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::platform {
namespace {

constexpr std::uint32_t kLastFragment = 0x80000000U;
constexpr std::size_t kMarkSize = 4;
// The call's header: xid, direction, RPC version, program, version, procedure, two empty
// authentications.
constexpr std::size_t kCallHeaderSize = 40;
// A reply's header, verifier included (RFC 5531 caps a verifier's body at 400 bytes).
constexpr std::size_t kReplyHeaderSize = 24 + MAX_AUTH_BYTES;
// The stream is read in pieces of this size; a fragment's large body goes straight to the record.
constexpr std::size_t kInputSize = 64 * 1024;

std::uint32_t big_endian(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void put_big_endian(std::uint32_t value, unsigned char *p) {
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// Waits for fd to become ready for events before deadline: true when it did.
bool wait_for(int fd, short events, const Deadline &deadline) {
    for (;;) {
        pollfd waiter{fd, events, 0};
        const int ready = ::poll(&waiter, 1, deadline.remaining_ms());
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Runs an XDR routine through libtirpc, which calls routines of every signature by xdrproc_t.
bool run_xdr(XDR *xdrs, xdrproc_t routine, const void *object) {
    caddr_t where = static_cast<caddr_t>(const_cast<void *>(object));
    return xdr_reference(xdrs, &where, 0, routine);
}

// Decodes one reply record into result: garbled when it is not a reply, rejected when the server
// refused the call. The header's words are read here (RFC 5531, 9): no enum is loaded from
// untrusted bytes; the results go through their XDR routine.
RpcOutcome decode_reply(const unsigned char *record, std::size_t size, xdrproc_t decode, void *result) {
    constexpr std::uint32_t kReply = 1, kAccepted = 0, kDenied = 1, kSuccess = 0;
    std::size_t at = 4;  // past the transaction id
    const auto word = [&](std::uint32_t *value) {
        if (size - at < 4) return false;
        *value = big_endian(record + at);
        at += 4;
        return true;
    };
    std::uint32_t direction = 0, reply_stat = 0, flavor = 0, length = 0, accept_stat = 0;
    if (size < at || !word(&direction) || direction != kReply || !word(&reply_stat)) return RpcOutcome::garbled;
    if (reply_stat == kDenied) return RpcOutcome::rejected;
    if (reply_stat != kAccepted || !word(&flavor) || !word(&length) || length > MAX_AUTH_BYTES)
        return RpcOutcome::garbled;
    const std::size_t padded = (length + 3U) & ~std::size_t{3};
    if (size - at < padded) return RpcOutcome::garbled;
    at += padded;
    if (!word(&accept_stat)) return RpcOutcome::garbled;
    if (accept_stat != kSuccess) return RpcOutcome::rejected;
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char *>(reinterpret_cast<const char *>(record + at)),
                  static_cast<u_int>(size - at), XDR_DECODE);
    const bool decoded = run_xdr(&xdrs, decode, result);
    xdr_destroy(&xdrs);
    return decoded ? RpcOutcome::success : RpcOutcome::garbled;
}

}  // namespace

ViStatus status_of_rpc(RpcOutcome outcome) {
    switch (outcome) {
    case RpcOutcome::success: return VI_SUCCESS;
    case RpcOutcome::timed_out: return VI_ERROR_TMO;
    case RpcOutcome::lost: return VI_ERROR_CONN_LOST;
    case RpcOutcome::garbled:
    case RpcOutcome::rejected: return VI_ERROR_IO;
    }
    return VI_ERROR_IO;
}

RpcClient::RpcClient(int fd, rpcprog_t program, rpcvers_t version, std::uint32_t first_xid)
    : fd_(fd), program_(program), version_(version), next_xid_(first_xid), input_(kInputSize) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) close_connection();
}

RpcClient::~RpcClient() { close_connection(); }

RpcClient::RpcClient(RpcClient &&other) noexcept { *this = std::move(other); }

RpcClient &RpcClient::operator=(RpcClient &&other) noexcept {
    if (this == &other) return *this;
    close_connection();
    fd_ = std::exchange(other.fd_, -1);
    program_ = other.program_;
    version_ = other.version_;
    next_xid_ = other.next_xid_;
    reply_bound_ = other.reply_bound_;
    output_ = std::move(other.output_);
    output_sent_ = other.output_sent_;
    input_ = std::move(other.input_);
    input_begin_ = other.input_begin_;
    input_end_ = other.input_end_;
    record_ = std::move(other.record_);
    record_size_ = other.record_size_;
    fragment_left_ = other.fragment_left_;
    in_fragment_ = other.in_fragment_;
    last_fragment_ = other.last_fragment_;
    return *this;
}

void RpcClient::close_connection() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

RpcOutcome RpcClient::fail(RpcOutcome outcome) {
    if (outcome == RpcOutcome::lost) close_connection();
    return outcome;
}

// Sends what is left of the record being sent. A call that timed out half-way through its
// record leaves the rest to go first with the next call, so the server never sees a cut record.
bool RpcClient::flush_output(const Deadline &deadline, bool *timed_out) {
    *timed_out = false;
    while (output_sent_ < output_.size()) {
        const ssize_t sent =
            ::send(fd_, output_.data() + output_sent_, output_.size() - output_sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            output_sent_ += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait_for(fd_, POLLOUT, deadline)) {
            *timed_out = true;
            return true;
        }
    }
    output_.clear();
    output_sent_ = 0;
    return true;
}

RpcClient::Fill RpcClient::receive_more(const Deadline &deadline) {
    if (input_begin_ == input_end_) input_begin_ = input_end_ = 0;
    if (input_end_ == input_.size()) {
        std::memmove(input_.data(), input_.data() + input_begin_, input_end_ - input_begin_);
        input_end_ -= input_begin_;
        input_begin_ = 0;
    }
    for (;;) {
        const ssize_t got = ::recv(fd_, input_.data() + input_end_, input_.size() - input_end_, MSG_DONTWAIT);
        if (got > 0) {
            input_end_ += static_cast<std::size_t>(got);
            return Fill::bytes;
        }
        if (got == 0) return Fill::lost;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fill::lost;
        if (!wait_for(fd_, POLLIN, deadline)) return Fill::timed_out;
    }
}

void RpcClient::make_room(std::size_t count) {
    const std::size_t needed = record_size_ + count;
    if (record_.size() < needed) record_.resize(std::max(needed, std::min(2 * record_.size(), reply_bound_)));
}

// Assembles the next whole record in record_, resuming where a timed-out call left off.
RpcClient::Fill RpcClient::next_record(const Deadline &deadline) {
    for (;;) {
        if (!in_fragment_) {
            if (input_end_ - input_begin_ < kMarkSize) {
                const Fill fill = receive_more(deadline);
                if (fill != Fill::bytes) return fill;
                continue;
            }
            const std::uint32_t mark = big_endian(input_.data() + input_begin_);
            input_begin_ += kMarkSize;
            fragment_left_ = mark & ~kLastFragment;
            last_fragment_ = (mark & kLastFragment) != 0;
            // Bounded before anything is kept: no call asked for a reply this size.
            if (fragment_left_ > reply_bound_ - record_size_) return Fill::lost;
            in_fragment_ = true;
        }
        // The fragment's body, from what was read, then straight from the socket into the record.
        const std::size_t buffered = std::min(fragment_left_, input_end_ - input_begin_);
        make_room(buffered);
        if (buffered > 0) std::memcpy(record_.data() + record_size_, input_.data() + input_begin_, buffered);
        record_size_ += buffered;
        input_begin_ += buffered;
        fragment_left_ -= buffered;
        while (fragment_left_ >= kInputSize) {
            // The record grows with what arrives, not with what its mark announced.
            const std::size_t piece = std::min(fragment_left_, std::max(kInputSize, record_size_));
            make_room(piece);
            const ssize_t got = ::recv(fd_, record_.data() + record_size_, piece, MSG_DONTWAIT);
            if (got > 0) {
                record_size_ += static_cast<std::size_t>(got);
                fragment_left_ -= static_cast<std::size_t>(got);
                continue;
            }
            if (got == 0) return Fill::lost;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Fill::lost;
            if (!wait_for(fd_, POLLIN, deadline)) return Fill::timed_out;
        }
        if (fragment_left_ > 0) {
            const Fill fill = receive_more(deadline);
            if (fill != Fill::bytes) return fill;
            continue;
        }
        in_fragment_ = false;
        if (last_fragment_) return Fill::bytes;
    }
}

RpcOutcome RpcClient::call(rpcproc_t procedure, xdrproc_t encode, const void *arguments, xdrproc_t decode,
                           void *result, std::size_t max_reply, const Deadline &deadline) {
    if (fd_ < 0) return RpcOutcome::lost;
    bool timed_out = false;
    if (!flush_output(deadline, &timed_out)) return fail(RpcOutcome::lost);
    if (timed_out) return RpcOutcome::timed_out;

    // The call, marked as one record.
    const std::uint32_t xid = next_xid_++;
    const unsigned long arguments_size = xdr_sizeof(encode, const_cast<void *>(arguments));
    output_.resize(kMarkSize + kCallHeaderSize + arguments_size);
    rpc_msg message{};
    message.rm_xid = xid;
    message.rm_direction = CALL;
    message.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    message.rm_call.cb_prog = program_;
    message.rm_call.cb_vers = version_;
    message.rm_call.cb_proc = procedure;
    message.rm_call.cb_cred = _null_auth;
    message.rm_call.cb_verf = _null_auth;
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(output_.data() + kMarkSize),
                  static_cast<u_int>(output_.size() - kMarkSize), XDR_ENCODE);
    const bool encoded = xdr_callmsg(&xdrs, &message) && run_xdr(&xdrs, encode, arguments);
    const u_int length = xdr_getpos(&xdrs);
    xdr_destroy(&xdrs);
    if (!encoded) {
        output_.clear();
        return RpcOutcome::garbled;
    }
    output_.resize(kMarkSize + length);
    put_big_endian(kLastFragment | length, output_.data());
    output_sent_ = 0;
    reply_bound_ = std::max(reply_bound_, max_reply + kReplyHeaderSize);
    if (!flush_output(deadline, &timed_out)) return fail(RpcOutcome::lost);
    if (timed_out) return RpcOutcome::timed_out;

    // Replies until ours: those of calls that timed out before are passed over whole.
    for (;;) {
        const Fill fill = next_record(deadline);
        if (fill == Fill::lost) return fail(RpcOutcome::lost);
        if (fill == Fill::timed_out) return RpcOutcome::timed_out;
        const bool ours = record_size_ >= 4 && big_endian(record_.data()) == xid;
        const std::size_t size = std::exchange(record_size_, 0);
        if (ours) return decode_reply(record_.data(), size, decode, result);
    }
}

ViStatus connect_rpc_client(const HostAddress &address, unsigned short port, rpcprog_t program,
                            rpcvers_t version, const Deadline &deadline, RpcClient *out) {
    int fd = -1;
    const ViStatus status = connect_tcp(address, port, deadline.remaining_ms(), &fd);
    if (status < VI_SUCCESS) return status;
    // Each connection numbers its calls afresh; distinct starts make a reply read in the wrong
    // place stand out in a capture.
    static std::atomic<std::uint32_t> first_xid{static_cast<std::uint32_t>(::getpid()) << 16};
    *out = RpcClient(fd, program, version, first_xid.fetch_add(0x10000));
    return out->connected() ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}

}  // namespace vqd4k18::platform

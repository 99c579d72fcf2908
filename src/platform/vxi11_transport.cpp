// VXI-11: the link's state and calls, and the protocol's errors turned into VISA statuses. The
// calls travel by RpcClient, each within a deadline for its whole reply.
#include "platform/vxi11_transport.h"

#include "platform/deadline.h"
#include "platform/lan/open_cause.h"
#include "platform/lan/portmapper.h"
#include "platform/lan/rpc_client.h"
#include "platform/lan/vxi11_read.h"

#include "vxi11.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include <unistd.h>

namespace vqd4k18::platform {
namespace {

// How long past its io_timeout a call's reply may take before the server is taken as stuck.
constexpr int kReplySlackMs = 500;
// destroy_link and device_abort: a server that does not answer them is given up on. An abort
// comes on top of a call's time-out, so it gets less.
constexpr int kHousekeepingWaitMs = 1000;
constexpr int kAbortWaitMs = 300;
// The protocol promises every link at least this much per device_write; pieces larger than the
// second are not sent whatever the server takes, so that a write's copy stays small.
constexpr u_long kSmallestMaxReceive = 1024;
constexpr u_long kLargestPiece = 1024 * 1024;
// Replies without data: a few words.
constexpr std::size_t kSmallReply = 64;
// The data of a device_read reply follows three words.
constexpr std::size_t kReadReplyOverhead = 16;
// A server that gives up on a read long before its io_timeout is asked again after a pause that
// doubles each time, so it is not flooded with calls.
constexpr int kFirstPauseMs = 10;
constexpr int kLongestPauseMs = 500;

u_long io_timeout_of(int timeout_ms) { return timeout_ms < 0 ? 0xFFFFFFFFUL : static_cast<u_long>(timeout_ms); }

int reply_wait_of(int timeout_ms) {
    return timeout_ms < 0 || timeout_ms > INT_MAX - kReplySlackMs ? -1 : timeout_ms + kReplySlackMs;
}

template <class T>
xdrproc_t as_xdrproc(bool_t (*routine)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(routine);
}

// The VISA status of a VXI-11 device error.
ViStatus status_of_device_error(Device_ErrorCode error) {
    switch (error) {
    case DEVICE_ERROR_NONE: return VI_SUCCESS;
    case DEVICE_ERROR_IO_TIMEOUT: return VI_ERROR_TMO;
    case DEVICE_ERROR_INVALID_LINK: return VI_ERROR_CONN_LOST;  // the server no longer knows the link
    case DEVICE_ERROR_LOCKED: return VI_ERROR_RSRC_LOCKED;
    case DEVICE_ERROR_NOT_SUPPORTED: return VI_ERROR_NSUP_OPER;
    case DEVICE_ERROR_ABORT: return VI_ERROR_ABORT;
    default: return VI_ERROR_IO;
    }
}

// The status of create_link's refusal, and its cause: the device is not there, or cannot be had now.
ViStatus refused_link(Device_ErrorCode error) {
    switch (error) {
    case DEVICE_ERROR_LOCKED: note_open_cause(OpenCause::device_locked); return VI_ERROR_RSRC_LOCKED;
    case DEVICE_ERROR_NO_RESOURCES: note_open_cause(OpenCause::link_refused); return VI_ERROR_RSRC_BUSY;
    default: note_open_cause(OpenCause::no_such_device); return VI_ERROR_RSRC_NFOUND;
    }
}

// The cause of an opening call that did not come back.
OpenCause cause_of(RpcOutcome outcome) {
    switch (outcome) {
    case RpcOutcome::timed_out: return OpenCause::no_answer;
    case RpcOutcome::rejected: return OpenCause::no_vxi11_service;
    default: return OpenCause::connection_lost;
    }
}

class Vxi11Transport final : public Transport {
public:
    Vxi11Transport(const HostAddress &host, RpcClient core) : host_(host), core_(std::move(core)) {}

    ~Vxi11Transport() override {
        if (!linked_ || lost_) return;
        Device_Link link = link_;
        Device_Error error{};
        core_.call(destroy_link, as_xdrproc(xdr_Device_Link), &link, as_xdrproc(xdr_Device_Error), &error,
                   kSmallReply, Deadline(kHousekeepingWaitMs));
    }

    Vxi11Transport(const Vxi11Transport &) = delete;
    Vxi11Transport &operator=(const Vxi11Transport &) = delete;

    ViStatus create(const std::string &device, const Deadline &deadline) {
        Create_LinkParms parms{};
        parms.clientId = static_cast<long>(::getpid());
        parms.lockDevice = FALSE;
        parms.lock_timeout = 0;
        parms.device = const_cast<char *>(device.c_str());
        Create_LinkResp reply{};
        const RpcOutcome outcome = core_.call(create_link, as_xdrproc(xdr_Create_LinkParms), &parms,
                                              as_xdrproc(xdr_Create_LinkResp), &reply, kSmallReply, deadline);
        if (outcome != RpcOutcome::success) {
            note_open_cause(cause_of(outcome));
            return VI_ERROR_RSRC_NFOUND;
        }
        if (reply.error != DEVICE_ERROR_NONE) return refused_link(reply.error);
        linked_ = true;
        link_ = reply.lid;
        abort_port_ = reply.abortPort;
        max_receive_ = std::clamp<u_long>(reply.maxRecvSize, kSmallestMaxReceive, kLargestPiece);
        return VI_SUCCESS;
    }

    // What another client left unread never reaches this session: the link starts with a device
    // clear. A server that cannot clear is still used; one that does not answer is not.
    ViStatus start_clean(const Deadline &deadline) {
        Device_GenericParms parms = generic_parms(deadline.remaining_ms());
        Device_Error reply{};
        const RpcOutcome outcome = core_.call(device_clear, as_xdrproc(xdr_Device_GenericParms), &parms,
                                              as_xdrproc(xdr_Device_Error), &reply, kSmallReply, deadline);
        if (outcome == RpcOutcome::success || outcome == RpcOutcome::rejected) return VI_SUCCESS;
        note_open_cause(cause_of(outcome));
        // The opening's time is spent: the link goes with its connection, not after a destroy_link.
        lost_ = true;
        return VI_ERROR_RSRC_NFOUND;
    }

    ViUInt16 interface_type() const override { return VI_INTF_TCPIP; }

    // Cut into pieces the link takes whole; END goes with the last one.
    ViStatus write_all(const unsigned char *data, std::size_t count, bool end) override {
        const Deadline deadline(write_timeout_ms_);
        while (count > 0) {
            const std::size_t piece = std::min<std::size_t>(count, max_receive_);
            const int remaining = deadline.remaining_ms();
            Device_WriteParms parms{};
            parms.lid = link_;
            parms.io_timeout = io_timeout_of(remaining);
            parms.lock_timeout = io_timeout_of(remaining);
            parms.flags = DEVICE_FLAG_WAITLOCK | (end && piece == count ? DEVICE_FLAG_END : 0);
            parms.data.data_len = static_cast<u_int>(piece);
            parms.data.data_val = reinterpret_cast<char *>(const_cast<unsigned char *>(data));
            Device_WriteResp reply{};
            const ViStatus status = checked(remaining, device_write, as_xdrproc(xdr_Device_WriteParms), &parms,
                                            as_xdrproc(xdr_Device_WriteResp), &reply, kSmallReply);
            if (status < VI_SUCCESS) return status;
            if (reply.error != DEVICE_ERROR_NONE) return status_of_device_error(reply.error);
            // A server that takes nothing, or claims more than it was given, cannot be written to.
            if (reply.size == 0 || reply.size > piece) return VI_ERROR_IO;
            data += reply.size;
            count -= reply.size;
        }
        return VI_SUCCESS;
    }

    ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got, bool *end) override {
        *got = 0;
        *end = false;
        const Deadline deadline(timeout_ms);
        int pause_ms = kFirstPauseMs;
        for (;;) {
            const int remaining = deadline.remaining_ms();
            Device_ReadParms parms{};
            parms.lid = link_;
            parms.requestSize = static_cast<u_long>(std::min<std::size_t>(max, INT_MAX));
            parms.io_timeout = io_timeout_of(remaining);
            parms.lock_timeout = io_timeout_of(remaining);
            parms.flags = DEVICE_FLAG_WAITLOCK;
            ReadInto into{};
            into.reply.data.data_val = reinterpret_cast<char *>(dst);
            into.room = static_cast<u_int>(parms.requestSize);
            // Decoded in place: more than asked for fails the decode and nothing is taken.
            const ViStatus status = checked(remaining, device_read, as_xdrproc(xdr_Device_ReadParms), &parms,
                                            as_xdrproc(xdr_read_into), &into, into.room + kReadReplyOverhead);
            if (status < VI_SUCCESS) return status;
            const Device_ReadResp &reply = into.reply;
            const std::size_t size = reply.data.data_len;
            if (reply.error == DEVICE_ERROR_IO_TIMEOUT && size == 0) {
                // Early, when time is left: ask again after a pause rather than at once.
                if (timeout_ms == 0 || deadline.passed()) return VI_ERROR_TMO;
                const int left = deadline.remaining_ms();
                std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? pause_ms : std::min(pause_ms, left)));
                pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
                if (deadline.passed()) return VI_ERROR_TMO;
                continue;
            }
            // Bytes that came with a time-out are handed over; the next read reports the time-out.
            if (reply.error != DEVICE_ERROR_NONE && !(reply.error == DEVICE_ERROR_IO_TIMEOUT && size > 0))
                return status_of_device_error(reply.error);
            *got = size;
            *end = reply.error == DEVICE_ERROR_NONE && (reply.reason & DEVICE_REASON_END) != 0;
            return size > 0 || *end ? VI_SUCCESS : VI_ERROR_TMO;
        }
    }

    ViStatus apply_serial(const SerialSettings &) override { return VI_SUCCESS; }
    void set_write_timeout(int timeout_ms) override { write_timeout_ms_ = timeout_ms; }
    std::size_t bytes_available() override { return 0; }

    ViStatus clear() override {
        Device_GenericParms parms = generic_parms(write_timeout_ms_);
        Device_Error reply{};
        const ViStatus status = checked(write_timeout_ms_, device_clear, as_xdrproc(xdr_Device_GenericParms), &parms,
                                        as_xdrproc(xdr_Device_Error), &reply, kSmallReply);
        return status < VI_SUCCESS ? status : status_of_device_error(reply.error);
    }

    ViStatus read_status_byte(ViUInt16 *status_byte) override {
        Device_GenericParms parms = generic_parms(write_timeout_ms_);
        Device_ReadStbResp reply{};
        const ViStatus status = checked(write_timeout_ms_, device_readstb, as_xdrproc(xdr_Device_GenericParms),
                                        &parms, as_xdrproc(xdr_Device_ReadStbResp), &reply, kSmallReply);
        if (status < VI_SUCCESS) return status;
        if (reply.error != DEVICE_ERROR_NONE) return status_of_device_error(reply.error);
        *status_byte = reply.stb;
        return VI_SUCCESS;
    }

private:
    // A call meets another client's lock as VISA clients meet it: it waits as long as its I/O may.
    Device_GenericParms generic_parms(int timeout_ms) const {
        Device_GenericParms parms{};
        parms.lid = link_;
        parms.flags = DEVICE_FLAG_WAITLOCK;
        parms.io_timeout = io_timeout_of(timeout_ms);
        parms.lock_timeout = io_timeout_of(timeout_ms);
        return parms;
    }

    // One call on the core channel, given its io_timeout and the slack for its reply. A server
    // that outlives that is told to abort, so that the link serves the next call.
    ViStatus checked(int timeout_ms, rpcproc_t procedure, xdrproc_t encode, void *arguments, xdrproc_t decode,
                     void *result, std::size_t max_reply) {
        if (lost_) return VI_ERROR_CONN_LOST;
        const RpcOutcome outcome =
            core_.call(procedure, encode, arguments, decode, result, max_reply, Deadline(reply_wait_of(timeout_ms)));
        if (outcome == RpcOutcome::timed_out) abort_call();
        if (outcome == RpcOutcome::lost) lost_ = true;
        return status_of_rpc(outcome);
    }

    // device_abort on the abort channel; the aborted call's late reply is passed over by the
    // next call, whose transaction id it does not carry.
    void abort_call() {
        const Deadline deadline(kAbortWaitMs);
        if (!abort_.connected() &&
            connect_rpc_client(host_, abort_port_, DEVICE_ASYNC, DEVICE_ASYNC_VERSION, deadline, &abort_) < VI_SUCCESS)
            return;
        Device_Link link = link_;
        Device_Error error{};
        abort_.call(device_abort, as_xdrproc(xdr_Device_Link), &link, as_xdrproc(xdr_Device_Error), &error,
                    kSmallReply, deadline);
    }

    HostAddress host_;
    RpcClient core_;
    RpcClient abort_;  // connected the first time a call is aborted
    bool linked_ = false;
    bool lost_ = false;
    Device_Link link_ = 0;
    unsigned short abort_port_ = 0;
    u_long max_receive_ = kSmallestMaxReceive;
    int write_timeout_ms_ = -1;
};

}  // namespace

ViStatus open_vxi11_transport(Resource &resource, int timeout_ms, std::unique_ptr<Transport> *out) {
    // One deadline for the whole opening, the name's resolution included.
    const Deadline deadline(timeout_ms);
    HostAddress address;
    // The portmapper's version 2 knows IPv4 only.
    ViStatus status = resolve_host(resource.host, true, &address, deadline.remaining_ms());
    if (status < VI_SUCCESS) return status;
    unsigned short core_port = 0;
    if ((status = look_up_vxi11_core(address, deadline, &core_port)) < VI_SUCCESS)
        return status;
    RpcClient core;
    if ((status = connect_rpc_client(address, core_port, DEVICE_CORE, DEVICE_CORE_VERSION, deadline, &core)) <
        VI_SUCCESS)
        return status;
    auto link = std::make_unique<Vxi11Transport>(address, std::move(core));
    if ((status = link->create(resource.network.device_name, deadline)) < VI_SUCCESS) return status;
    if ((status = link->start_clean(deadline)) < VI_SUCCESS) return status;
    resource.network.address = address.numeric;
    *out = std::move(link);
    return VI_SUCCESS;
}

}  // namespace vqd4k18::platform

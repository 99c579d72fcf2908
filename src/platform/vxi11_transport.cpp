// VXI-11 over libtirpc: rpcgen's stubs carry every call; this file keeps the link's state and
// turns the protocol's errors into VISA statuses.
#include "platform/vxi11_transport.h"

#include "platform/deadline.h"
#include "platform/lan/portmapper.h"
#include "platform/lan/rpc_client.h"

#include "vxi11.h"

#include <algorithm>
#include <climits>

#include <unistd.h>

namespace vqd4k18::platform {
namespace {

// How long past its io_timeout a call's reply may take before the server is taken as stuck.
constexpr int kReplySlackMs = 1000;
// destroy_link and device_abort: a server that does not answer them is given up on.
constexpr int kHousekeepingWaitMs = 1000;
// The protocol promises every link at least this much per device_write.
constexpr u_long kSmallestMaxReceive = 1024;
// What clnt_call is handed for its wait; the wait set on the client (call_within) is the one used.
constexpr timeval kStubWait{25, 0};

u_long io_timeout_of(int timeout_ms) { return timeout_ms < 0 ? 0xFFFFFFFFUL : static_cast<u_long>(timeout_ms); }

int reply_wait_of(int timeout_ms) {
    return timeout_ms < 0 || timeout_ms > INT_MAX - kReplySlackMs ? -1 : timeout_ms + kReplySlackMs;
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

// The status of create_link's refusal: the device is not there, or cannot be had now.
ViStatus status_of_refused_link(Device_ErrorCode error) {
    switch (error) {
    case DEVICE_ERROR_LOCKED: return VI_ERROR_RSRC_LOCKED;
    case DEVICE_ERROR_NO_RESOURCES: return VI_ERROR_RSRC_BUSY;
    case DEVICE_ERROR_IO_TIMEOUT: return VI_ERROR_TMO;
    default: return VI_ERROR_RSRC_NFOUND;
    }
}

// A device_read reply decoded straight into the caller's buffer, its data bounded by the room
// there: a server that sends more than was asked for fails the decode instead of writing past it.
struct ReadInto {
    Device_ReadResp reply;
    u_int room;
};

bool_t xdr_read_into(XDR *xdrs, ReadInto *into) {
    return xdr_Device_ErrorCode(xdrs, &into->reply.error) && xdr_long(xdrs, &into->reply.reason) &&
           xdr_bytes(xdrs, &into->reply.data.data_val, &into->reply.data.data_len, into->room);
}

class Vxi11Transport final : public Transport {
public:
    Vxi11Transport(const HostAddress &host, RpcClient core) : host_(host), core_(std::move(core)) {}

    ~Vxi11Transport() override {
        if (!linked_ || lost_) return;
        Device_Link link = link_;
        Device_Error error{};
        call(kHousekeepingWaitMs, [&] { return destroy_link_1(&link, &error, core_.get()); });
    }

    Vxi11Transport(const Vxi11Transport &) = delete;
    Vxi11Transport &operator=(const Vxi11Transport &) = delete;

    ViStatus create(const std::string &device, int timeout_ms) {
        Create_LinkParms parms{};
        parms.clientId = static_cast<long>(::getpid());
        parms.lockDevice = FALSE;
        parms.lock_timeout = 0;
        parms.device = const_cast<char *>(device.c_str());
        Create_LinkResp reply{};
        const clnt_stat rpc = call(timeout_ms, [&] { return create_link_1(&parms, &reply, core_.get()); });
        if (rpc != RPC_SUCCESS) return rpc == RPC_TIMEDOUT ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND;
        if (reply.error != DEVICE_ERROR_NONE) return status_of_refused_link(reply.error);
        linked_ = true;
        link_ = reply.lid;
        abort_port_ = reply.abortPort;
        max_receive_ = std::max<u_long>(reply.maxRecvSize, kSmallestMaxReceive);
        return VI_SUCCESS;
    }

    ViUInt16 interface_type() const override { return VI_INTF_TCPIP; }

    // Cut into pieces the link takes whole; END goes with the last one.
    ViStatus write_all(const unsigned char *data, std::size_t count, bool end) override {
        const Deadline deadline(write_timeout_ms_);
        while (count > 0) {
            const std::size_t piece = std::min<std::size_t>(count, max_receive_);
            Device_WriteParms parms{};
            parms.lid = link_;
            parms.io_timeout = io_timeout_of(deadline.remaining_ms());
            parms.flags = end && piece == count ? DEVICE_FLAG_END : 0;
            parms.data.data_len = static_cast<u_int>(piece);
            parms.data.data_val = reinterpret_cast<char *>(const_cast<unsigned char *>(data));
            Device_WriteResp reply{};
            const ViStatus status = checked(deadline.remaining_ms(), [&] {
                return device_write_1(&parms, &reply, core_.get());
            });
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
        Device_ReadParms parms{};
        parms.lid = link_;
        parms.requestSize = static_cast<u_long>(std::min<std::size_t>(max, INT_MAX));
        parms.io_timeout = io_timeout_of(timeout_ms);
        ReadInto into{};
        into.reply.data.data_val = reinterpret_cast<char *>(dst);
        into.room = static_cast<u_int>(parms.requestSize);
        // rpcgen's stub would decode into memory of its own, to be copied here and freed.
        const ViStatus status = checked(timeout_ms, [&] {
            return clnt_call(core_.get(), device_read, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms),
                             reinterpret_cast<char *>(&parms), reinterpret_cast<xdrproc_t>(xdr_read_into),
                             reinterpret_cast<char *>(&into), kStubWait);
        });
        // More than asked for fails the decode: nothing is taken.
        if (status < VI_SUCCESS) return status;
        const Device_ReadResp &reply = into.reply;
        const std::size_t size = reply.data.data_len;
        // Bytes that came with a time-out are handed over; the next read reports the time-out.
        if (reply.error != DEVICE_ERROR_NONE && !(reply.error == DEVICE_ERROR_IO_TIMEOUT && size > 0))
            return status_of_device_error(reply.error);
        *got = size;
        *end = reply.error == DEVICE_ERROR_NONE && (reply.reason & DEVICE_REASON_END) != 0;
        return size > 0 || *end ? VI_SUCCESS : VI_ERROR_TMO;
    }

    ViStatus apply_serial(const SerialSettings &) override { return VI_SUCCESS; }
    void set_write_timeout(int timeout_ms) override { write_timeout_ms_ = timeout_ms; }
    std::size_t bytes_available() override { return 0; }

    ViStatus clear() override {
        Device_GenericParms parms = generic_parms();
        Device_Error reply{};
        const ViStatus status =
            checked(write_timeout_ms_, [&] { return device_clear_1(&parms, &reply, core_.get()); });
        return status < VI_SUCCESS ? status : status_of_device_error(reply.error);
    }

    ViStatus read_status_byte(ViUInt16 *status_byte) override {
        Device_GenericParms parms = generic_parms();
        Device_ReadStbResp reply{};
        const ViStatus status =
            checked(write_timeout_ms_, [&] { return device_readstb_1(&parms, &reply, core_.get()); });
        if (status < VI_SUCCESS) return status;
        if (reply.error != DEVICE_ERROR_NONE) return status_of_device_error(reply.error);
        *status_byte = reply.stb;
        return VI_SUCCESS;
    }

private:
    Device_GenericParms generic_parms() const {
        Device_GenericParms parms{};
        parms.lid = link_;
        parms.io_timeout = io_timeout_of(write_timeout_ms_);
        return parms;
    }

    template <class Call>
    clnt_stat call(int wait_ms, Call &&rpc) {
        return call_within(core_.get(), wait_ms, std::forward<Call>(rpc));
    }

    // One call on the core channel, given its io_timeout and the slack for its reply. A server
    // that outlives that is told to abort, so that the link serves the next call.
    template <class Call>
    ViStatus checked(int timeout_ms, Call &&rpc) {
        if (lost_) return VI_ERROR_CONN_LOST;
        const clnt_stat result = call(reply_wait_of(timeout_ms), std::forward<Call>(rpc));
        if (result == RPC_TIMEDOUT) abort_call();
        const ViStatus status = status_of_rpc(result);
        if (status == VI_ERROR_CONN_LOST) lost_ = true;
        return status;
    }

    // device_abort on the abort channel; the aborted call's late reply is passed over by the
    // next call, whose transaction id it does not carry.
    void abort_call() {
        if (!abort_ && connect_rpc_client(host_, abort_port_, DEVICE_ASYNC, DEVICE_ASYNC_VERSION,
                                          kHousekeepingWaitMs, &abort_) < VI_SUCCESS)
            return;
        Device_Link link = link_;
        Device_Error error{};
        call_within(abort_.get(), kHousekeepingWaitMs, [&] { return device_abort_1(&link, &error, abort_.get()); });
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
    HostAddress address;
    // The portmapper's version 2 knows IPv4 only.
    ViStatus status = resolve_host(resource.host, true, &address);
    if (status < VI_SUCCESS) return status;
    unsigned short core_port = 0;
    if ((status = look_up_vxi11_core(address, timeout_ms, &core_port)) < VI_SUCCESS) return status;
    RpcClient core;
    if ((status = connect_rpc_client(address, core_port, DEVICE_CORE, DEVICE_CORE_VERSION, timeout_ms, &core)) <
        VI_SUCCESS)
        return status;
    auto link = std::make_unique<Vxi11Transport>(address, std::move(core));
    if ((status = link->create(resource.network.device_name, timeout_ms)) < VI_SUCCESS) return status;
    resource.network.address = address.numeric;
    *out = std::move(link);
    return VI_SUCCESS;
}

}  // namespace vqd4k18::platform

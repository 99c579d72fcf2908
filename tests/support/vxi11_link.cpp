#include "support/vxi11_link.h"

#include "vxi11.h"

namespace vqd4k18::test {

namespace {

constexpr int kCallWaitMs = 10000;

template <class Call>
long outcome(CLIENT *client, long *error, Call &&call) {
    if (!client) return -1;
    return platform::call_within(client, kCallWaitMs, call) == RPC_SUCCESS ? *error : -1;
}

}  // namespace

Vxi11Link::Vxi11Link(std::uint16_t core_port, bool lock_device, unsigned long lock_timeout_ms) {
    platform::HostAddress loopback;
    if (platform::resolve_host("127.0.0.1", true, &loopback) < VI_SUCCESS ||
        platform::connect_rpc_client(loopback, core_port, DEVICE_CORE, DEVICE_CORE_VERSION, 2000, &client_) < VI_SUCCESS)
        return;
    char device[] = "inst0";
    Create_LinkParms parms{0, lock_device ? TRUE : FALSE, lock_timeout_ms, device};
    Create_LinkResp reply{};
    error_ = outcome(client_.get(), &reply.error, [&] { return create_link_1(&parms, &reply, client_.get()); });
    link_ = reply.lid;
}

Vxi11Link::~Vxi11Link() {
    if (ok()) destroy();
}

long Vxi11Link::write(const std::string &message, long flags, unsigned long lock_timeout_ms) {
    Device_WriteParms parms{link_, 2000, lock_timeout_ms, flags, {static_cast<u_int>(message.size()), const_cast<char *>(message.data())}};
    Device_WriteResp reply{};
    return outcome(client_.get(), &reply.error, [&] { return device_write_1(&parms, &reply, client_.get()); });
}

long Vxi11Link::read(std::string *answer, unsigned long io_timeout_ms, long flags, unsigned long lock_timeout_ms) {
    Device_ReadParms parms{link_, 1u << 20, io_timeout_ms, lock_timeout_ms, flags, 0};
    Device_ReadResp reply{};
    const long error = outcome(client_.get(), &reply.error, [&] { return device_read_1(&parms, &reply, client_.get()); });
    answer->assign(reply.data.data_val ? reply.data.data_val : "", reply.data.data_len);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char *>(&reply));
    return error;
}

long Vxi11Link::read_status_byte(std::uint8_t *stb) {
    Device_GenericParms parms{link_, 0, 0, 1000};
    Device_ReadStbResp reply{};
    const long error = outcome(client_.get(), &reply.error, [&] { return device_readstb_1(&parms, &reply, client_.get()); });
    *stb = reply.stb;
    return error;
}

long Vxi11Link::clear() {
    Device_GenericParms parms{link_, 0, 0, 1000};
    Device_Error reply{};
    return outcome(client_.get(), &reply.error, [&] { return device_clear_1(&parms, &reply, client_.get()); });
}

long Vxi11Link::lock(long flags, unsigned long lock_timeout_ms) {
    Device_LockParms parms{link_, flags, lock_timeout_ms};
    Device_Error reply{};
    return outcome(client_.get(), &reply.error, [&] { return device_lock_1(&parms, &reply, client_.get()); });
}

long Vxi11Link::unlock() {
    Device_Link link = link_;
    Device_Error reply{};
    return outcome(client_.get(), &reply.error, [&] { return device_unlock_1(&link, &reply, client_.get()); });
}

long Vxi11Link::destroy() {
    Device_Link link = link_;
    Device_Error reply{};
    const long error = outcome(client_.get(), &reply.error, [&] { return destroy_link_1(&link, &reply, client_.get()); });
    error_ = -1;
    return error;
}

void Vxi11Link::drop() {
    client_.reset();
    error_ = -1;
}

}  // namespace vqd4k18::test

/*
 * Each request fills the argument structure of one VXI-11 procedure and goes through call, which
 * sets the deadline and turns a transport failure into -1. The constructor connects, creates the
 * link and keeps its identifier, which the later requests carry. error_ holds the outcome of that
 * creation and becomes -1 again once the link is destroyed or dropped, so ok() then fails and the
 * destructor sends nothing.
 */
#include "support/vxi11_link.h"

#include "vxi11.h"

// The method named as the procedure's macro is.
constexpr unsigned long kDeviceClear = device_clear;
#undef device_clear

namespace vqd4k18::test {

namespace {

// Longer than the default I/O time-outs, so the server's own time-out error can arrive first. A
// test passing longer lock or I/O times must stay below this to see that error.
constexpr int kCallWaitMs = 10000;
// Twice the 1 MiB that read asks for, which leaves room for the reply's headers.
constexpr std::size_t kLargestReply = 2u << 20;

template <class Routine>
xdrproc_t xdr(Routine routine) {
    // The step through void (*)() allows the cast between unlike function pointer types without a
    // compiler warning.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

}  // namespace

// Result must have an error member. The encode and decode routines must match the two structures,
// since xdrproc_t hides their types from the compiler.
template <class Arguments, class Result>
long Vxi11Link::call(unsigned long procedure, xdrproc_t encode, const Arguments &arguments, xdrproc_t decode,
                     Result *result) {
    if (!client_.connected()) return -1;
    const platform::Deadline deadline(kCallWaitMs);
    if (client_.call(procedure, encode, &arguments, decode, result, kLargestReply, deadline) != platform::RpcOutcome::success)
        return -1;
    return result->error;
}

// When the connection fails, error_ keeps its initial -1, so ok() is false.
Vxi11Link::Vxi11Link(std::uint16_t core_port, bool lock_device, unsigned long lock_timeout_ms) {
    platform::HostAddress loopback;
    if (platform::resolve_host("127.0.0.1", true, &loopback) < VI_SUCCESS ||
        platform::connect_rpc_client(loopback, core_port, DEVICE_CORE, DEVICE_CORE_VERSION, platform::Deadline(2000),
                                     &client_) < VI_SUCCESS)
        return;
    char device[] = "inst0";
    Create_LinkParms parms{0, lock_device ? TRUE : FALSE, lock_timeout_ms, device};
    Create_LinkResp reply{};
    error_ = call(create_link, xdr(xdr_Create_LinkParms), parms, xdr(xdr_Create_LinkResp), &reply);
    link_ = reply.lid;
}

Vxi11Link::~Vxi11Link() {
    if (ok()) destroy();
}

long Vxi11Link::write(const std::string &message, long flags, unsigned long lock_timeout_ms,
                      unsigned long io_timeout_ms) {
    Device_WriteParms parms{link_, io_timeout_ms, lock_timeout_ms, flags, {static_cast<u_int>(message.size()), const_cast<char *>(message.data())}};
    Device_WriteResp reply{};
    return call(device_write, xdr(xdr_Device_WriteParms), parms, xdr(xdr_Device_WriteResp), &reply);
}

long Vxi11Link::read(std::string *answer, unsigned long io_timeout_ms, long flags, unsigned long lock_timeout_ms) {
    Device_ReadParms parms{link_, 1u << 20, io_timeout_ms, lock_timeout_ms, flags, 0};
    Device_ReadResp reply{};
    const long error = call(device_read, xdr(xdr_Device_ReadParms), parms, xdr(xdr_Device_ReadResp), &reply);
    // reply starts zeroed, so a failed call gives an empty answer rather than leaving the caller's
    // old text.
    answer->assign(reply.data.data_val ? reply.data.data_val : "", reply.data.data_len);
    // Decoding allocated the data buffer. It is released only after the answer has been copied
    // out.
    xdr_free(xdr(xdr_Device_ReadResp), reinterpret_cast<char *>(&reply));
    return error;
}

long Vxi11Link::read_status_byte(std::uint8_t *stb) {
    Device_GenericParms parms{link_, 0, 0, 1000};
    Device_ReadStbResp reply{};
    const long error = call(device_readstb, xdr(xdr_Device_GenericParms), parms, xdr(xdr_Device_ReadStbResp), &reply);
    *stb = reply.stb;
    return error;
}

long Vxi11Link::clear() {
    Device_GenericParms parms{link_, 0, 0, 1000};
    Device_Error reply{};
    return call(kDeviceClear, xdr(xdr_Device_GenericParms), parms, xdr(xdr_Device_Error), &reply);
}

long Vxi11Link::lock(long flags, unsigned long lock_timeout_ms) {
    Device_LockParms parms{link_, flags, lock_timeout_ms};
    Device_Error reply{};
    return call(device_lock, xdr(xdr_Device_LockParms), parms, xdr(xdr_Device_Error), &reply);
}

long Vxi11Link::unlock() {
    Device_Link link = link_;
    Device_Error reply{};
    return call(device_unlock, xdr(xdr_Device_Link), link, xdr(xdr_Device_Error), &reply);
}

// Only the link ends here and the connection stays open. Setting error_ keeps the destructor from
// destroying the link twice.
long Vxi11Link::destroy() {
    Device_Link link = link_;
    Device_Error reply{};
    const long error = call(destroy_link, xdr(xdr_Device_Link), link, xdr(xdr_Device_Error), &reply);
    error_ = -1;
    return error;
}

void Vxi11Link::drop() {
    client_ = platform::RpcClient();
    error_ = -1;
}

}  // namespace vqd4k18::test

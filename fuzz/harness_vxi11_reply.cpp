// The VXI-11 client's reply reading, the fuzzer's bytes being everything the server sends back
// on the core channel: record marks and fragments, transaction ids, reply headers and each
// call's results. Calls follow one another until the connection is given up: every outcome is one
// of the set, a read's data lands in the caller's room and never past it, and a connection once
// lost stays lost.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "platform/lan/rpc_client.h"
#include "platform/lan/vxi11_read.h"

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "vxi11_reply";
// The first call's transaction id, so that inputs can answer it.
constexpr std::uint32_t kFirstXid = 1;
constexpr std::size_t kLargestStream = 64 * 1024;
constexpr int kCalls = 6;

template <class T>
xdrproc_t as_xdrproc(bool_t (*routine)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(routine);
}

bool one_of_the_set(platform::RpcOutcome outcome) {
    using platform::RpcOutcome;
    return outcome == RpcOutcome::success || outcome == RpcOutcome::timed_out || outcome == RpcOutcome::garbled ||
           outcome == RpcOutcome::rejected || outcome == RpcOutcome::lost;
}

}  // namespace

void vxi11_reply(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::size_t room = in.u16() % 4096 + 1;
    const std::string_view stream = in.rest().substr(0, kLargestStream);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    const int buffer_size = 4 * kLargestStream;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    // The whole reply stream waits before the first call; then the server is gone.
    std::size_t sent = 0;
    while (sent < stream.size()) {
        const ssize_t n = ::send(fds[1], stream.data() + sent, stream.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);

    GuardedBuffer buffer(room);
    platform::RpcClient client(fds[0], DEVICE_CORE, DEVICE_CORE_VERSION, kFirstXid);
    bool lost = false;
    for (int call = 0; call < kCalls; ++call) {
        const platform::Deadline now(0);
        platform::RpcOutcome outcome;
        if (call % 2 == 0) {
            Device_ReadParms parms{};
            parms.requestSize = static_cast<u_long>(room);
            platform::ReadInto into{};
            into.reply.data.data_val = reinterpret_cast<char *>(buffer.data());
            into.room = static_cast<u_int>(room);
            outcome = client.call(device_read, as_xdrproc(xdr_Device_ReadParms), &parms,
                                  as_xdrproc(platform::xdr_read_into), &into, room + 16, now);
            if (outcome == platform::RpcOutcome::success) {
                FUZZ_CHECK(kName, into.reply.data.data_len <= room);
                FUZZ_CHECK(kName, into.reply.data.data_val == reinterpret_cast<char *>(buffer.data()));
            }
        } else {
            char text[] = "*IDN?\n";
            Device_WriteParms parms{};
            parms.data.data_len = sizeof text - 1;
            parms.data.data_val = text;
            Device_WriteResp reply{};
            outcome = client.call(device_write, as_xdrproc(xdr_Device_WriteParms), &parms,
                                  as_xdrproc(xdr_Device_WriteResp), &reply, 64, now);
        }
        FUZZ_CHECK(kName, one_of_the_set(outcome));
        FUZZ_CHECK(kName, !lost || outcome == platform::RpcOutcome::lost);
        lost = outcome == platform::RpcOutcome::lost;
        FUZZ_CHECK(kName, client.connected() == !lost);
    }
    ::close(fds[1]);
}

}  // namespace vqd4k18::fuzz

// Portmapper look-ups of a program's TCP port.
#include "platform/lan/portmapper.h"

#include "platform/lan/open_cause.h"
#include "platform/lan/rpc_client.h"

#include "vxi11.h"

#include <cstdlib>
#include <string>

#include <rpc/pmap_prot.h>

namespace vqd4k18::platform {

// Asks a host's portmapper over TCP which port serves an RPC program. The core channel look-up
// delegates to the general one, which connects, sends a GETPORT call and checks the answer, all
// against one deadline. A failed look-up comes back as VI_ERROR_RSRC_NFOUND, whatever went wrong.
unsigned short portmapper_port() {
    const char *text = std::getenv("VQD4K18_PORTMAPPER_PORT");
    if (!text || !*text) return kPortmapperPort;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The whole text must be a decimal number from 1 to 65535: "8111" is taken, while "111x", "0"
    // and "70000" fall back to the default.
    return *end == '\0' && value > 0 && value <= 0xFFFF ? static_cast<unsigned short>(value) : kPortmapperPort;
}

ViStatus look_up_tcp_port(const HostAddress &host, rpcprog_t program, rpcvers_t version, const Deadline &deadline,
                          unsigned short *port) {
    RpcClient portmapper;
    if (connect_rpc_client(host, portmapper_port(), PMAPPROG, PMAPVERS, deadline, &portmapper) < VI_SUCCESS)
        return VI_ERROR_RSRC_NFOUND;
    pmap query{program, version, IPPROTO_TCP, 0};
    u_long found = 0;
    const RpcOutcome outcome =
        portmapper.call(PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap), &query,
                        reinterpret_cast<xdrproc_t>(xdr_u_long), &found, sizeof found, deadline);
    if (outcome != RpcOutcome::success) {
        note_open_cause(outcome == RpcOutcome::timed_out ? OpenCause::no_answer : OpenCause::connection_lost);
        return VI_ERROR_RSRC_NFOUND;
    }
    // The portmapper answers 0 for a program it has not registered, and a value above 65535 would
    // be cut short by the cast below.
    if (found == 0 || found > 0xFFFF) {
        note_open_cause(OpenCause::no_vxi11_service);
        return VI_ERROR_RSRC_NFOUND;
    }
    *port = static_cast<unsigned short>(found);
    return VI_SUCCESS;
}

ViStatus look_up_vxi11_core(const HostAddress &host, const Deadline &deadline, unsigned short *port) {
    return look_up_tcp_port(host, DEVICE_CORE, DEVICE_CORE_VERSION, deadline, port);
}

}  // namespace vqd4k18::platform

// Look-ups in a host's portmapper (program 100000, version 2, over TCP).
#pragma once

#include "platform/deadline.h"
#include "platform/lan/tcp_connect.h"

#include <rpc/rpc.h>

namespace vqd4k18::platform {

constexpr unsigned short kPortmapperPort = 111;

// The port the portmapper is asked on: $VQD4K18_PORTMAPPER_PORT when it holds a port number,
// else 111.
unsigned short portmapper_port();

// The TCP port on which host serves program/version, found before deadline.
// VI_ERROR_RSRC_NFOUND when the portmapper cannot be reached in time or knows no such service.
ViStatus look_up_tcp_port(const HostAddress &host, rpcprog_t program, rpcvers_t version, const Deadline &deadline,
                          unsigned short *port);

// The port of the VXI-11 core channel of host, by the look-up above.
ViStatus look_up_vxi11_core(const HostAddress &host, const Deadline &deadline, unsigned short *port);

}  // namespace vqd4k18::platform

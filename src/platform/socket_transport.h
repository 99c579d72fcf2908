// Raw TCP sockets (TCPIP::host::port::SOCKET).
#pragma once

#include "platform/resource.h"

namespace vqd4k18::platform {

// Connects to resource.host at resource.network.port within open_timeout_ms, trying each address
// the host has; TCP_NODELAY on, keepalive off. Fills resource.network.address with the address
// connected to. VI_ERROR_RSRC_NFOUND when the host is unknown or no address takes the connection.
ViStatus open_socket_transport(Resource &resource, int open_timeout_ms, std::unique_ptr<Transport> *out);

}  // namespace vqd4k18::platform

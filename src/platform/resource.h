// A resource name as viOpen has read it: what the session reports, and what its transport opens.
#pragma once

#include "platform/transport.h"

#include <memory>
#include <string>
#include <string_view>

namespace vqd4k18::platform {

struct Resource {
    std::string canonical;    // the name the session reports
    ViUInt16 board = 0;       // VI_ATTR_INTF_NUM: the board of a TCPIP name, the port of an ASRL one
    std::string device;       // ASRL: the device path; empty when the port has none
    std::string host;         // TCPIP: a name or an address, IPv6 without its brackets
    NetworkEndpoint network;  // TCPIP: filled by the parser, the address by the transport's open
};

// Opens the transport behind a resource; open_timeout_ms bounds how long it may wait (negative:
// no limit). VI_ERROR_RSRC_NFOUND when nothing answers there.
using OpenTransport = ViStatus (*)(Resource &resource, int open_timeout_ms, std::unique_ptr<Transport> *out);

// Reads a resource name by the table of transports: *out the resource, *open what opens its
// transport. VI_ERROR_INV_RSRC_NAME for a name that does not parse, VI_ERROR_RSRC_NFOUND for a
// valid name of an interface this layer does not reach.
ViStatus parse_resource_name(std::string_view name, Resource *out, OpenTransport *open);

}  // namespace vqd4k18::platform

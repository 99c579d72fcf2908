// VXI-11: a link to one device of a host, on the core channel of the host's VXI-11 service.
#pragma once

#include "platform/transport.h"

#include <memory>
#include <string>

namespace vqd4k18::platform {

constexpr const char kDefaultLanDevice[] = "inst0";

// Finds the core channel through the host's portmapper and creates a link to device there;
// timeout_ms bounds each connection and call of the opening. VI_ERROR_RSRC_NFOUND when the
// host has no VXI-11 service or does not know the device.
ViStatus open_vxi11_transport(const std::string &host, const std::string &device, int timeout_ms,
                              std::unique_ptr<Transport> *out);

}  // namespace vqd4k18::platform

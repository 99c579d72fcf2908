// VXI-11: a link to one device of a host, on the core channel of the host's VXI-11 service.
#pragma once

#include "platform/resource.h"

namespace vqd4k18::platform {

// Finds the core channel through the portmapper of resource.host and creates a link to
// resource.network.device_name there, then clears the device; open_timeout_ms bounds the whole
// opening. Fills resource.network.address. VI_ERROR_RSRC_NFOUND when the host has no VXI-11
// service, does not know the device or does not answer in time; VI_ERROR_RSRC_BUSY when the
// server has no room for another link. The cause is noted (open_cause.h).
ViStatus open_vxi11_transport(Resource &resource, int open_timeout_ms, std::unique_ptr<Transport> *out);

}  // namespace vqd4k18::platform

// Extensions for instruments on the network: which host serves VXI-11.
#include "core/driver.h"
#include "platform/lan/open_cause.h"
#include "platform/lan/portmapper.h"
#include "vqd4k18_ext.h"

#include <climits>
#include <cstring>
#include <string>

// Builds the VISA resource name of a host and hands it out only after the host's name resolves and
// its VXI-11 core port is found. Both steps draw on one deadline, so a slow resolution leaves less
// time for the look-up. On failure a usable resource buffer holds "" and corePort is not written.
ViStatus vqd4k18ext_lanInstrument(ViConstString host, ViUInt32 timeoutMs, ViChar resource[], ViInt32 resourceSize,
                                  ViUInt16 *corePort) {
    return vqd4k18::guarded([&] {
        if (resource && resourceSize > 0) resource[0] = '\0';
        if (!host || !*host) return VI_ERROR_PARAMETER1;
        if (!resource || resourceSize < 1) return VI_ERROR_PARAMETER4;
        // Drops the cause noted by an earlier open, so that it is not taken for this call's.
        vqd4k18::platform::clear_open_cause();
        const std::string name = std::string("TCPIP::") + host + "::INSTR";
        // Host "scope" gives 19 characters, so resourceSize must be at least 20.
        if (name.size() >= static_cast<std::size_t>(resourceSize)) return VI_ERROR_PARAMETER4;
        // One wait for the name's resolution and the look-up together.
        const vqd4k18::platform::Deadline deadline(timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs));
        vqd4k18::platform::HostAddress address;
        ViStatus status = vqd4k18::platform::resolve_host(host, true, &address, deadline.remaining_ms());
        // Resolution failures all become "resource not found", while the look-up's own status is
        // passed on as it is.
        if (status < VI_SUCCESS) return VI_ERROR_RSRC_NFOUND;
        unsigned short port = 0;
        if ((status = vqd4k18::platform::look_up_vxi11_core(address, deadline, &port)) < VI_SUCCESS) return status;
        std::memcpy(resource, name.c_str(), name.size() + 1);
        if (corePort) *corePort = port;
        return VI_SUCCESS;
    });
}

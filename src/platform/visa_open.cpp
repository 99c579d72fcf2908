// viOpen: resource names and the transports behind them.
#include "platform/serial_transport.h"
#include "platform/visa_session.h"

#include <array>
#include <string>
#include <string_view>

namespace vqd4k18::platform {
namespace {

// Interfaces that VISA names but this layer does not reach (yet): their names are valid but
// nothing is found behind them.
constexpr std::array<std::string_view, 5> kOtherInterfaces = {"GPIB", "VXI", "TCPIP", "USB", "PXI"};
constexpr std::string_view kSerialPrefix = "ASRL";
constexpr std::string_view kInstrSuffix = "::INSTR";
constexpr ViUInt32 kLargestPort = 0xFFFF;  // VI_ATTR_INTF_NUM is 16-bit

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

struct SerialResource {
    std::string device;      // empty: the port number has no device
    ViUInt16 port = 0;       // 0 for a device given by path
    std::string canonical;   // the name the session reports
};

// "ASRL<n>", "ASRL<n>::INSTR" and "ASRL<device path>::INSTR", letters in any case.
ViStatus parse_resource_name(std::string_view name, SerialResource *out) {
    if (!starts_with_ignoring_case(name, kSerialPrefix)) {
        for (std::string_view other : kOtherInterfaces)
            if (starts_with_ignoring_case(name, other)) return VI_ERROR_RSRC_NFOUND;
        return VI_ERROR_INV_RSRC_NAME;
    }
    std::string_view rest = name.substr(kSerialPrefix.size());
    const bool instr = ends_with_ignoring_case(rest, kInstrSuffix);
    if (instr) rest.remove_suffix(kInstrSuffix.size());

    if (!rest.empty() && rest.front() == '/') {
        if (!instr || rest.find("::") != std::string_view::npos) return VI_ERROR_INV_RSRC_NAME;
        out->device.assign(rest);
        out->port = 0;
        out->canonical = std::string(kSerialPrefix) + out->device + std::string(kInstrSuffix);
        return VI_SUCCESS;
    }

    if (rest.empty()) return VI_ERROR_INV_RSRC_NAME;
    ViUInt32 port = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return VI_ERROR_INV_RSRC_NAME;
        port = port * 10 + static_cast<ViUInt32>(c - '0');
        if (port > kLargestPort) return VI_ERROR_INV_RSRC_NAME;
    }
    out->port = static_cast<ViUInt16>(port);
    out->device = serial_device_for_port(port);
    out->canonical = std::string(kSerialPrefix) + std::to_string(port) + std::string(kInstrSuffix);
    return VI_SUCCESS;
}

}  // namespace
}  // namespace vqd4k18::platform

using namespace vqd4k18::platform;

ViStatus viOpen(ViSession rmSession, ViRsrc resourceName, ViAccessMode accessMode, ViUInt32 openTimeout,
                ViSession *vi) {
    (void)openTimeout;  // only lock requests wait, and this layer takes none
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    return guarded([&]() -> ViStatus {
        const std::shared_ptr<Session> rm = find_session(rmSession);
        if (!rm) return VI_ERROR_INV_OBJECT;
        if (!rm->is_resource_manager()) return VI_ERROR_NSUP_OPER;
        if (!resourceName) return VI_ERROR_INV_RSRC_NAME;
        if (accessMode != 0) return VI_ERROR_NSUP_OPER;  // no locks

        SerialResource resource;
        ViStatus status = parse_resource_name(resourceName, &resource);
        if (status < VI_SUCCESS) return status;
        if (resource.device.empty()) return VI_ERROR_RSRC_NFOUND;

        std::unique_ptr<Transport> transport;
        if ((status = open_serial_transport(resource.device, &transport)) < VI_SUCCESS) return status;
        return open_session_on(rmSession, std::move(transport), resource.canonical.c_str(), resource.port, vi);
    });
}

// viOpen: resource names and the transports behind them, one table entry per kind of resource.
#include "platform/io_trace.h"
#include "platform/lan/open_cause.h"
#include "platform/serial_transport.h"
#include "platform/socket_transport.h"
#include "platform/visa_session.h"
#include "platform/vxi11_transport.h"

#include <arpa/inet.h>

#include <array>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace vqd4k18::platform {
namespace {

constexpr ViUInt32 kLargestNumber = 0xFFFF;  // ports, boards and VI_ATTR_INTF_NUM are 16-bit
constexpr std::string_view kSeparator = "::";
constexpr std::string_view kInstrClass = "INSTR";
constexpr std::string_view kSerialPrefix = "ASRL";
constexpr std::string_view kTcpipPrefix = "TCPIP";
constexpr std::string_view kDefaultLanDevice = "inst0";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Removes "::<word>" from the end of text when it is there, in any case.
bool remove_class_suffix(std::string_view *text, std::string_view word) {
    const std::size_t size = kSeparator.size() + word.size();
    if (text->size() < size || text->substr(text->size() - size, kSeparator.size()) != kSeparator ||
        !equal_ignoring_case(text->substr(text->size() - word.size()), word))
        return false;
    text->remove_suffix(size);
    return true;
}

// A decimal number of at most 0xFFFF; an empty text is no number.
bool parse_number(std::string_view text, ViUInt16 *out) {
    if (text.empty()) return false;
    ViUInt32 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<ViUInt32>(c - '0');
        if (value > kLargestNumber) return false;
    }
    *out = static_cast<ViUInt16>(value);
    return true;
}

// "ASRL<n>", "ASRL<n>::INSTR" and "ASRL<device path>::INSTR".
ViStatus parse_serial(std::string_view rest, Resource *out) {
    const bool instr = remove_class_suffix(&rest, kInstrClass);
    if (!rest.empty() && rest.front() == '/') {
        if (!instr || rest.find(kSeparator) != std::string_view::npos) return VI_ERROR_INV_RSRC_NAME;
        out->device.assign(rest);
        out->board = 0;
        out->canonical = std::string(kSerialPrefix) + out->device + "::INSTR";
        return VI_SUCCESS;
    }
    if (!parse_number(rest, &out->board)) return VI_ERROR_INV_RSRC_NAME;
    out->device = serial_device_for_port(out->board);
    out->canonical = std::string(kSerialPrefix) + std::to_string(out->board) + "::INSTR";
    return VI_SUCCESS;
}

ViStatus open_serial(Resource &resource, int, std::unique_ptr<Transport> *out) {
    if (resource.device.empty()) return VI_ERROR_RSRC_NFOUND;
    return open_serial_transport(resource.device, out);
}

bool host_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// "[board]::host::field::field...": the board, the host and the fields after it, each non-empty.
// The host is a name, an IPv4 address or an IPv6 address in brackets (which holds "::" itself).
bool split_tcpip(std::string_view rest, Resource *out, std::vector<std::string_view> *fields) {
    const std::size_t first = rest.find(kSeparator);
    if (first == std::string_view::npos) return false;
    const std::string_view board = rest.substr(0, first);
    out->board = 0;
    if (!board.empty() && !parse_number(board, &out->board)) return false;
    rest.remove_prefix(first + kSeparator.size());

    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return false;
        host = rest.substr(1, close - 1);
        const std::string text(host);
        in6_addr address{};
        if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
        rest.remove_prefix(close + 1);
        out->network.host_name.clear();
    } else {
        host = rest.substr(0, rest.find(kSeparator));
        if (host.empty()) return false;
        for (char c : host)
            if (!host_name_character(c)) return false;
        rest.remove_prefix(host.size());
        const std::string text(host);
        in_addr address{};
        out->network.host_name = ::inet_pton(AF_INET, text.c_str(), &address) == 1 ? "" : text;
    }
    out->host.assign(host);

    fields->clear();
    while (!rest.empty()) {
        if (rest.substr(0, kSeparator.size()) != kSeparator) return false;
        rest.remove_prefix(kSeparator.size());
        const std::string_view field = rest.substr(0, rest.find(kSeparator));
        if (field.empty()) return false;
        fields->push_back(field);
        rest.remove_prefix(field.size());
    }
    return true;
}

// "TCPIP<board>::<host>" as a canonical name begins: an IPv6 address in brackets.
std::string tcpip_name_start(const Resource &resource) {
    const bool ipv6 = resource.host.find(':') != std::string::npos;
    return std::string(kTcpipPrefix) + std::to_string(resource.board) + "::" +
           (ipv6 ? "[" + resource.host + "]" : resource.host);
}

// "TCPIP[board]::host::port::SOCKET" (the class word is taken off before this is called).
ViStatus parse_socket(std::string_view rest, Resource *out) {
    std::vector<std::string_view> fields;
    if (!split_tcpip(rest, out, &fields) || fields.size() != 1) return VI_ERROR_INV_RSRC_NAME;
    if (!parse_number(fields[0], &out->network.port) || out->network.port == 0) return VI_ERROR_INV_RSRC_NAME;
    out->network.socket = true;
    out->canonical = tcpip_name_start(*out) + "::" + std::to_string(out->network.port) + "::SOCKET";
    return VI_SUCCESS;
}

bool lan_device_character(char c) { return host_name_character(c) || c == ','; }

// "TCPIP[board]::host[::LAN device name][::INSTR]" (VXI-11).
ViStatus parse_lan_instrument(std::string_view rest, Resource *out) {
    remove_class_suffix(&rest, kInstrClass);
    std::vector<std::string_view> fields;
    if (!split_tcpip(rest, out, &fields) || fields.size() > 1) return VI_ERROR_INV_RSRC_NAME;
    const std::string_view device = fields.empty() ? kDefaultLanDevice : fields[0];
    for (char c : device)
        if (!lan_device_character(c)) return VI_ERROR_INV_RSRC_NAME;
    out->network.socket = false;
    out->network.device_name.assign(device);
    out->canonical = tcpip_name_start(*out) + "::" + out->network.device_name + "::INSTR";
    return VI_SUCCESS;
}

// Interfaces that VISA names but this layer does not reach: their names are valid, yet nothing
// is found behind them.
ViStatus parse_unreached(std::string_view, Resource *) { return VI_ERROR_RSRC_NFOUND; }

// One kind of resource: a name that starts with prefix (and ends with "::<class>" when a class
// is given) is read by parse, the rest of the name handed over without them, and opened by open.
// The first entry that claims a name reads it.
struct TransportEntry {
    std::string_view prefix;
    std::string_view resource_class;
    ViStatus (*parse)(std::string_view rest, Resource *out);
    OpenTransport open;
};

constexpr std::array<TransportEntry, 7> kTransports{{
    {kSerialPrefix, {}, parse_serial, open_serial},
    {kTcpipPrefix, "SOCKET", parse_socket, open_socket_transport},
    {kTcpipPrefix, {}, parse_lan_instrument, open_vxi11_transport},
    {"GPIB", {}, parse_unreached, nullptr},
    {"VXI", {}, parse_unreached, nullptr},
    {"USB", {}, parse_unreached, nullptr},
    {"PXI", {}, parse_unreached, nullptr},
}};

// The entry that reads name, with the part of the name its parser reads; null when none claims it.
const TransportEntry *entry_for(std::string_view name, std::string_view *rest) {
    for (const TransportEntry &entry : kTransports) {
        if (!starts_with_ignoring_case(name, entry.prefix)) continue;
        std::string_view tail = name.substr(entry.prefix.size());
        if (!entry.resource_class.empty() && !remove_class_suffix(&tail, entry.resource_class)) continue;
        *rest = tail;
        return &entry;
    }
    return nullptr;
}

// VI_TMO_INFINITE waits without a limit; 0 (what most callers pass) allows the time-out a
// session opens with, so a host that does not answer fails in bounded time.
int open_timeout_ms(ViUInt32 open_timeout) {
    if (open_timeout == VI_TMO_INFINITE) return -1;
    const ViUInt32 ms = open_timeout == 0 ? kDefaultTimeoutMs : open_timeout;
    return ms > static_cast<ViUInt32>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ViStatus parse_resource_name(std::string_view name, Resource *out, OpenTransport *open) {
    std::string_view rest;
    const TransportEntry *entry = entry_for(name, &rest);
    if (!entry) return VI_ERROR_INV_RSRC_NAME;
    const ViStatus status = entry->parse(rest, out);
    if (status < VI_SUCCESS) return status;
    *open = entry->open;
    return status;
}

}  // namespace vqd4k18::platform

using namespace vqd4k18::platform;
using vqd4k18::guarded;

ViStatus viOpen(ViSession rmSession, ViRsrc resourceName, ViAccessMode accessMode, ViUInt32 openTimeout,
                ViSession *vi) {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    return guarded([&]() -> ViStatus {
        const std::shared_ptr<Session> rm = find_session(rmSession);
        if (!rm) return VI_ERROR_INV_OBJECT;
        if (!rm->is_resource_manager()) return VI_ERROR_NSUP_OPER;
        if (!resourceName) return VI_ERROR_INV_RSRC_NAME;
        if (accessMode != 0) return VI_ERROR_NSUP_OPER;  // no locks

        Resource resource;
        OpenTransport open = nullptr;
        ViStatus status = parse_resource_name(resourceName, &resource, &open);
        if (status < VI_SUCCESS) return status;

        std::unique_ptr<Transport> transport;
        clear_open_cause();
        if ((status = open(resource, open_timeout_ms(openTimeout), &transport)) < VI_SUCCESS) {
            if (last_open_cause() != OpenCause::none)
                SessionTrace::log_failed_open(resource.canonical, status, last_open_cause_text());
            return status;
        }
        const bool network = transport->interface_type() == VI_INTF_TCPIP;
        return open_session_on(rmSession, std::move(transport), resource.canonical.c_str(), resource.board, vi,
                               network ? &resource.network : nullptr);
    });
}

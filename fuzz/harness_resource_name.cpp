// Resource names of any text, read by the table of transports: only the three statuses a name
// can have, and a name read is one whose canonical form reads back as the same resource, opened
// by the same transport.
#include "fuzz/harness.h"
#include "fuzz/support.h"
#include "platform/resource.h"

#include <string>

namespace vqd4k18::fuzz {
namespace {

constexpr const char *kName = "resource_name";

bool same_resource(const platform::Resource &a, const platform::Resource &b) {
    return a.canonical == b.canonical && a.board == b.board && a.device == b.device && a.host == b.host &&
           a.network.socket == b.network.socket && a.network.host_name == b.network.host_name &&
           a.network.port == b.network.port && a.network.device_name == b.network.device_name;
}

}  // namespace

void resource_name(const std::uint8_t *data, std::size_t size) {
    Input in(data, size);
    const std::string name(in.until(0));
    platform::Resource resource;
    platform::OpenTransport open = nullptr;
    const ViStatus status = platform::parse_resource_name(name, &resource, &open);
    FUZZ_CHECK(kName, status == VI_SUCCESS || status == VI_ERROR_INV_RSRC_NAME || status == VI_ERROR_RSRC_NFOUND);
    if (status != VI_SUCCESS) return;
    FUZZ_CHECK(kName, open != nullptr && !resource.canonical.empty());

    platform::Resource again;
    platform::OpenTransport reopen = nullptr;
    FUZZ_CHECK(kName, platform::parse_resource_name(resource.canonical, &again, &reopen) == VI_SUCCESS);
    FUZZ_CHECK(kName, reopen == open);
    FUZZ_CHECK(kName, same_resource(again, resource));
}

}  // namespace vqd4k18::fuzz

// Extensions on serial lines: the device a resource name opens and who holds it.
#include "core/driver.h"
#include "platform/line_owner.h"
#include "platform/resource.h"
#include "vqd4k18_ext.h"

#include <cstring>
#include <string>

namespace {

// Copies text into the caller's room, or fails with too_small and leaves "".
ViStatus copy_text(const std::string &text, ViChar room[], ViInt32 size, ViStatus too_small) {
    // With no room at all, not even the "" can be written, so this test comes before the first
    // write.
    if (!room || size < 1) return too_small;
    room[0] = '\0';
    // Equal sizes fail as well, because the terminator takes one more: 12 characters need a size
    // of 13.
    if (text.size() >= static_cast<std::size_t>(size)) return too_small;
    std::memcpy(room, text.c_str(), text.size() + 1);
    return VI_SUCCESS;
}

// The device of a serial resource name, by the VISA layer's own reading of it.
ViStatus device_of(ViConstString resourceName, std::string *device) {
    if (!resourceName) return VI_ERROR_PARAMETER1;
    vqd4k18::platform::Resource resource;
    vqd4k18::platform::OpenTransport open = nullptr;
    const ViStatus status = vqd4k18::platform::parse_resource_name(resourceName, &resource, &open);
    // Only a malformed name ends here. Other statuses go on, since the tests below judge by what
    // the parser filled in.
    if (status == VI_ERROR_INV_RSRC_NAME) return status;
    // The canonical form is tested, not the caller's spelling; names of other interfaces count as
    // invalid here.
    if (std::strncmp(resource.canonical.c_str(), "ASRL", 4) != 0) return VI_ERROR_INV_RSRC_NAME;
    // The name is well formed, but no device stands behind it.
    if (resource.device.empty()) return VI_ERROR_RSRC_NFOUND;
    *device = resource.device;
    return VI_SUCCESS;
}

}  // namespace

ViStatus vqd4k18ext_serialDevice(ViConstString resourceName, ViChar device[], ViInt32 deviceSize) {
    return vqd4k18::guarded([&] {
        // Emptied before anything can fail, so that a caller who ignores the status reads "" and
        // not old content.
        if (device && deviceSize > 0) device[0] = '\0';
        std::string path;
        const ViStatus status = device_of(resourceName, &path);
        if (status < VI_SUCCESS) return status;
        return copy_text(path, device, deviceSize, VI_ERROR_PARAMETER3);
    });
}

ViStatus vqd4k18ext_lineOwner(ViConstString resourceName, ViInt32 *ownerPid, ViChar program[], ViInt32 programSize) {
    return vqd4k18::guarded([&] {
        if (!ownerPid) return VI_ERROR_PARAMETER2;
        *ownerPid = 0;
        if (!program || programSize < 1) return VI_ERROR_PARAMETER4;
        program[0] = '\0';
        std::string device;
        ViStatus status = device_of(resourceName, &device);
        if (status < VI_SUCCESS) return status;
        int pid = 0;
        std::string name;
        // Finding no owner is a success, told by process 0 and an empty program name.
        if (!vqd4k18::platform::find_line_owner(device, &pid, &name)) return VI_SUCCESS;
        // The process number is stored only after the name fits, so too small a room leaves
        // *ownerPid at 0.
        if ((status = copy_text(name, program, programSize, VI_ERROR_PARAMETER4)) < VI_SUCCESS) return status;
        *ownerPid = pid;
        return VI_SUCCESS;
    });
}

ViStatus vqd4k18ext_searchedPort(ViUInt16 port, ViInt32 *outcome, ViChar device[], ViInt32 deviceSize) {
    return vqd4k18::guarded([&] {
        if (device && deviceSize > 0) device[0] = '\0';
        // Checked first, as ports outside the search range have no outcome to report.
        if (port < VQD4K18EXT_FIRST_SEARCH_PORT || port > VQD4K18EXT_LAST_SEARCH_PORT) return VI_ERROR_PARAMETER1;
        if (!outcome) return VI_ERROR_PARAMETER2;
        if (!device || deviceSize < 1) return VI_ERROR_PARAMETER4;
        *outcome = vqd4k18::searched_port_outcome(port);
        std::string path;
        // A port without a device is still a success: the outcome is already stored and device
        // stays "". Port 3 is looked up as "ASRL3".
        if (device_of(("ASRL" + std::to_string(port)).c_str(), &path) < VI_SUCCESS) return VI_SUCCESS;
        // Too small a room fails here with *outcome already set.
        return copy_text(path, device, deviceSize, VI_ERROR_PARAMETER4);
    });
}

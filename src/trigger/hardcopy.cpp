// The hardcopy: device, destination (a port or a file) and colour; its start and cancel.
#include "core/driver.h"
#include "core/names.h"

#include <cstring>
#include <iterator>

namespace {

using vqd4k18::write_command;

constexpr const char *kPrinterLanguages[] = {"IBM", "EPS", "CAN", "PCL", "DPU", "POST", "BMP", "GIF"};
static_assert(std::size(kPrinterLanguages) == 8, "languages and formats 0..7");
// The file destination (the last port) is named by the file name alone.
constexpr const char *kDestinations[] = {"SER", "CENT", "NET"};
constexpr ViInt16 kFilePort = std::size(kDestinations);
static_assert(kFilePort == 3, "ports 0..2 and the file");

constexpr std::size_t kFileNameLength = 8;

constexpr char kDestination[] = "HCOP:DEST \"%s\"\r";
constexpr char kLanguageAndColour[] = "HCOP:DEV:LANG %s; COL %d\r";
constexpr char kStart[] = "HCOP:SDUM\r";
constexpr char kCancel[] = "HCOP:SDUM:UNDO\r";

// Only the length is the instrument's rule; the name must also survive its double quotes.
bool usable_file_name(const char *name) {
    return name && std::strlen(name) == kFileNameLength && vqd4k18::quotable_name(name);
}

}  // namespace

ViStatus vqd4k18_setHardcopy(ViSession instrSession, ViInt16 device, ViInt16 port, ViString filename,
                             ViBoolean type) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(device, 0, std::size(kPrinterLanguages) - 1)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(port, 0, kFilePort)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(type)) return VI_ERROR_PARAMETER5;
        if (port == kFilePort && !usable_file_name(filename)) return VI_ERROR_PARAMETER4;

        ViStatus status;
        if (port == kFilePort) {
            // The instrument's verdict on the name comes before language and colour are sent.
            if ((status = viPrintf(instrSession, const_cast<ViString>(kDestination), filename)) < VI_SUCCESS)
                return status;
            if ((status = vqd4k18_instrStatus(instrSession)) < VI_SUCCESS) return status;
        } else if ((status = write_command(instrSession, kDestination, kDestinations[port])) < VI_SUCCESS) {
            return status;
        }
        if ((status = write_command(instrSession, kLanguageAndColour, kPrinterLanguages[device], type)) < VI_SUCCESS)
            return status;
        return vqd4k18_instrStatus(instrSession);
    });
}

ViStatus vqd4k18_runHardcopy(ViSession instrSession, ViBoolean action) {
    return vqd4k18::guarded_session(instrSession, [&] {
        // Only the write is reported: the hardcopy runs on after the call.
        return viPrintf(instrSession, const_cast<ViString>(action != 0 ? kStart : kCancel));
    });
}

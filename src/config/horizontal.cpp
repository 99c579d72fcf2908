// The timebase with the trigger position, and the display format with its XY sources.
#include "core/driver.h"

#include <iterator>

namespace {

using vqd4k18::write_command;

// The name is sent as it stands; the caller gives the trigger position in unit_s, and the name
// spells mantissa × unit_s seconds.
struct Timebase {
    const char *name;
    double mantissa;
    double unit_s;
};

constexpr double kNano = 1e-9;
constexpr double kMicro = 1e-6;
constexpr double kMilli = 1e-3;
constexpr double kSecond = 1.0;

constexpr Timebase kTimebaseNames[] = {
    {"1E-9", 1, kNano},      {"2E-9", 2, kNano},      {"5E-9", 5, kNano},       {"10E-9", 10, kNano},
    {"25E-9", 25, kNano},    {"50E-9", 50, kNano},    {"125E-9", 125, kNano},   {"250E-9", 250, kNano},
    {"500E-9", 500, kNano},  {"1E-6", 1, kMicro},     {"2.5E-6", 2.5, kMicro},  {"5E-6", 5, kMicro},
    {"10E-6", 10, kMicro},   {"25E-6", 25, kMicro},   {"50E-6", 50, kMicro},    {"100E-6", 100, kMicro},
    {"200E-6", 200, kMicro}, {"500E-6", 500, kMicro}, {"1E-3", 1, kMilli},      {"2E-3", 2, kMilli},
    {"5E-3", 5, kMilli},     {"10E-3", 10, kMilli},   {"20E-3", 20, kMilli},    {"50E-3", 50, kMilli},
    {"100E-3", 100, kMilli}, {"200E-3", 200, kMilli}, {"500E-3", 500, kMilli},  {"1", 1, kSecond},
    {"2", 2, kSecond},       {"5", 5, kSecond},       {"10", 10, kSecond},      {"20", 20, kSecond},
    {"50", 50, kSecond},     {"100", 100, kSecond},   {"200", 200, kSecond},
};
static_assert(std::size(kTimebaseNames) == 35, "timebases 0..34");

// The trigger position runs from -10 to +25 timebases.
constexpr double kEarliestPosition = -10.0;
constexpr double kLatestPosition = 25.0;

constexpr const char *kDisplayFormats[] = {"A", "XY"};
static_assert(std::size(kDisplayFormats) == 2, "display formats 0..1");

constexpr char kTimebaseCommand[] = "DISP:TRAC:X:PDIV %s\r";
constexpr char kPositionCommand[] = "SWE:OFFS:TIME %.15g\r";
constexpr char kDisplayCommand[] = "DISP:TRAC:FORM %s;XY:XDEF INT%d;YDEF INT%d\r";

}  // namespace

ViStatus vqd4k18_horizontalSetup(ViSession instrSession, ViInt16 range, ViReal64 pretrg) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(range, 0, std::size(kTimebaseNames) - 1)) return VI_ERROR_PARAMETER2;
        const Timebase &timebase = kTimebaseNames[range];
        ViStatus status = write_command(instrSession, kTimebaseCommand, timebase.name);
        if (status < VI_SUCCESS) return status;
        // Compared in the caller's unit, where the window's ends are exact: in seconds an end
        // such as 3125 ns could land a rounding step outside 25 × 125 ns.
        if (vqd4k18_invalidViReal64Range(pretrg, kEarliestPosition * timebase.mantissa,
                                         kLatestPosition * timebase.mantissa))
            return VI_ERROR_PARAMETER3;
        if ((status = write_command(instrSession, kPositionCommand, pretrg * timebase.unit_s)) < VI_SUCCESS)
            return status;
        return vqd4k18_instrStatus(instrSession);
    });
}

ViStatus vqd4k18_horizontalDisplay(ViSession instrSession, ViInt16 trace, ViInt16 x, ViInt16 y) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(trace, 0, std::size(kDisplayFormats) - 1)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(x, 1, 4)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViInt16Range(y, 1, 4)) return VI_ERROR_PARAMETER4;
        // The XY sources go with every format, so that switching to XY later finds them set.
        const ViStatus status = write_command(instrSession, kDisplayCommand, kDisplayFormats[trace], x, y);
        if (status < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}

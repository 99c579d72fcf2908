// One input channel: display, coupling, bandwidth, range, offset and probe factor.
#include "core/driver.h"

#include <iterator>

namespace {

using vqd4k18::write_command;

constexpr const char *kCouplings[] = {"AC", "DC", "GRO"};
static_assert(std::size(kCouplings) == 3, "one keyword per coupling");

struct Range {
    const char *name;       // sent as it stands
    double offset_limit_v;  // largest absolute offset the range takes
};

// The index is the caller's sense, and kProbeWindows refers to it by number: inserting or
// reordering entries means revising those windows too.
constexpr Range kRanges[] = {
    {"20mV", 0.08}, {"40mV", 0.08},  {"80mV", 0.4},   {"160mV", 0.4},  {"400mV", 2.0},  {"800mV", 2.0},
    {"1.6V", 2.5},  {"4V", 12.5},    {"8V", 12.5},    {"16V", 64.0},   {"40V", 64.0},   {"80V", 64.0},
    {"160V", 640.0}, {"400V", 640.0}, {"800V", 640.0}, {"1.6kV", 6400.0}, {"4kV", 6400.0}, {"8kV", 6400.0},
};
static_assert(std::size(kRanges) == 18, "ranges 0..17");

// The ranges a probe factor allows: twelve wide, three up per factor of ten, cut at the table's end.
struct ProbeWindow {
    ViInt16 probe;
    ViInt16 lowest_sense;
    ViInt16 highest_sense;
};

// For 1000 the window would be 9..20, but the table ends at 17. With probe 10, senses 3..14 allow
// 160mV to 800V.
constexpr ProbeWindow kProbeWindows[] = {{1, 0, 11}, {10, 3, 14}, {100, 6, 17}, {1000, 9, 17}};
static_assert(std::size(kProbeWindows) == 4, "probe factors 1, 10, 100, 1000");

// Doubles as the check of the probe factor: a value without a window, such as 20, gives nullptr.
// The pointer refers to the constant table, so nobody frees it.
const ProbeWindow *window_of(ViInt16 probe) {
    for (const ProbeWindow &window : kProbeWindows)
        if (window.probe == probe) return &window;
    return nullptr;
}

// The same command as kProbe with the factor fixed at 1.
constexpr char kProbeOne[] = "DISP:TRAC:Y:PDIV%d 1\r";
constexpr char kTraceState[] = "DISP:TRAC:STAT%d %d\r";
constexpr char kCoupling[] = "INP%d:COUP %s\r";
// Four significant digits in exponent form: 15e6 goes out as 1.500e+07.
constexpr char kBandwidth[] = "BAND%d %.3e\r";
constexpr char kRange[] = "VOLT%d:RANG:PTP %s\r";
// Fifteen digits keep a decimal offset as typed: 0.1 goes out as 0.1, where seventeen would spell
// out its binary rounding.
constexpr char kOffset[] = "VOLT%d:RANG:OFFS %.15g\r";
constexpr char kProbe[] = "DISP:TRAC:Y:PDIV%d %d\r";

}  // namespace

// Settles every argument it checks before the first write, then sends seven commands in a fixed
// order, stopping at the first that fails.
ViStatus vqd4k18_verticalSetup(ViSession instrSession, ViInt16 input, ViBoolean state, ViInt16 coupling,
                               ViInt16 probe, ViInt16 sense, ViReal64 offset, ViReal64 band) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(input, 1, 2)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViBooleanRange(state)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViInt16Range(coupling, 0, std::size(kCouplings) - 1)) return VI_ERROR_PARAMETER4;
        const ProbeWindow *window = window_of(probe);
        if (!window) return VI_ERROR_PARAMETER5;
        // Two checks with separate errors: sense 18 is in no window and gives parameter 6, while
        // sense 12 with probe 1 is a real range that this probe does not allow.
        if (vqd4k18_invalidViInt16Range(sense, 0, std::size(kRanges) - 1)) return VI_ERROR_PARAMETER6;
        if (vqd4k18_invalidViInt16Range(sense, window->lowest_sense, window->highest_sense))
            return VQD4K18_ERROR_PARAM6_INCONSISTENT;
        const Range &range = kRanges[sense];
        // Both ends are allowed, and a NaN is refused. Sense 3 (160mV) takes -0.4 to 0.4 V.
        if (vqd4k18_invalidViReal64Range(offset, -range.offset_limit_v, range.offset_limit_v))
            return VI_ERROR_PARAMETER7;

        // The probe factor goes to 1 before range and offset, so that they are taken at the input.
        ViStatus status;
        if ((status = write_command(instrSession, kProbeOne, input)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kTraceState, input, state)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kCoupling, input, kCouplings[coupling])) < VI_SUCCESS)
            return status;
        if ((status = write_command(instrSession, kBandwidth, input, band)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kRange, input, range.name)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kOffset, input, offset)) < VI_SUCCESS) return status;
        // Has to follow range and offset: it replaces the factor 1 set by the first command with
        // the caller's own.
        if ((status = write_command(instrSession, kProbe, input, probe)) < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}

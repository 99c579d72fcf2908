// The acquisition display, the display options and the persistence display: keyword tables and
// the commands that send them.
#include "core/driver.h"
#include "platform/runtime.h"

#include <iterator>

namespace {

using vqd4k18::write_command;

// The caller's number is the index, in the opposite order to kTraceModes below: 0 is ENV here and
// NORM there, so the two tables cannot be merged.
constexpr const char *kAcquisitionTypes[] = {"ENV", "NORM"};
static_assert(std::size(kAcquisitionTypes) == 2, "acquisition types 0..1");
constexpr const char *kAverageCounts[] = {"0", "2", "4", "16", "64"};
static_assert(std::size(kAverageCounts) == 5, "averaging counts 0..4");
constexpr const char *kTraceModes[] = {"NORM", "ENV"};
static_assert(std::size(kTraceModes) == 2, "trace modes 0..1");

// Two device modes share one keyword and differ only in an extra persistence command, so an entry
// needs more than the keyword.
struct DeviceMode {
    const char *keyword;
    bool persistence;  // the scope mode with the persistence display switched on
};
// Indexes 0 and 3 both send SCOP; 3 is then followed by kPersistenceOn.
constexpr DeviceMode kDeviceModes[] = {{"SCOP", false}, {"ANALYS", false}, {"REC", false}, {"SCOP", true}};
static_assert(std::size(kDeviceModes) == 4, "device modes 0..3");
constexpr const char *kDisplayLanguages[] = {"ENG", "FRE", "GER", "SPA", "ITA"};
static_assert(std::size(kDisplayLanguages) == 5, "languages 0..4");
// The index picks the text to send and is not itself the time: standby 2 sends 240.
constexpr const char *kStandbyTimes[] = {"30", "60", "240", "1440"};
static_assert(std::size(kStandbyTimes) == 4, "power-off times 0..3");
constexpr const char *kScreenSaverTimes[] = {"0", "15", "30", "60"};
static_assert(std::size(kScreenSaverTimes) == 4, "screen saver times 0..3");

constexpr const char *kPalettes[] = {"MONO", "MULTI"};
static_assert(std::size(kPalettes) == 2, "palettes 0..1");
constexpr const char *kPersistenceTimes[] = {"100ms", "200ms", "500ms", "1s", "2s", "5s", "10s", "INF"};
static_assert(std::size(kPersistenceTimes) == 8, "persistence times 0..7");

// The instrument needs this long to settle after a change of mode or language.
constexpr double kSettlePauseS = 2.0;
constexpr ViInt16 kPercentMax = 100;
// A double, so that brightness / kPercent is a real division and suits %.2f; with an integer 100,
// a brightness of 75 would come to 0.
constexpr double kPercent = 100.0;

// Each template carries its own closing carriage return, since write_command sends just the
// formatted text.
constexpr char kAverageType[] = "AVER:TYPE %s\r";
constexpr char kAverageState[] = "AVER %d\r";
constexpr char kTraceMode[] = "DISP:TRACE:MODE %s\r";
constexpr char kAverageCount[] = "AVER:COUN %s\r";

constexpr char kGrid[] = "DISP:TRAC:GRAT:GRID %d\r";
constexpr char kDeviceMode[] = "DEV:MOD %s\r";
constexpr char kPersistenceOn[] = "DISP:PERS 1\r";
constexpr char kAdvancedMode[] = "DEV:SCOP:EXP %d\r";
constexpr char kLanguage[] = "SYST:LANG %s\r";
constexpr char kScreenSaver[] = "DISP:SCRE:SAVER %s\r";
constexpr char kStandby[] = "SYST:POW:OFF %s\r";
// Two decimals hold a whole percentage exactly: 75 goes out as 0.75 and 100 as 1.00.
constexpr char kBrightness[] = "DISP:BRIG %.2f\r";
constexpr char kContrast[] = "DISP:CONT %.2f\r";

constexpr char kPalette[] = "DISP:TRAC:PERS:PALE %s\r";
constexpr char kPersistenceTime[] = "DISP:TRAC:PERS:TIME %s\r";

// Taking the array by reference keeps its length N, so the accepted range follows the table: five
// languages give 0..4, and -1 or 5 is outside. It fits tables of plain keywords only; kDeviceModes
// holds structs and is checked against its size directly.
template <std::size_t N>
bool outside_table(ViInt16 index, const char *const (&)[N]) {
    return vqd4k18_invalidViInt16Range(index, 0, static_cast<ViInt16>(N - 1));
}

}  // namespace

// Checks the four settings, then sends them one by one and stops at the first failed write; what
// went out before it stays set. The error numbers count the session as parameter 1, so acquisition
// is 2.
ViStatus vqd4k18_setWaveformDisplay(ViSession instrSession, ViInt16 acquisition, ViInt16 average_rate,
                                    ViInt16 mode, ViBoolean repet) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (outside_table(acquisition, kAcquisitionTypes)) return VI_ERROR_PARAMETER2;
        // Checked even when repet is off and the count is not sent, so the caller has to pass 0..4
        // in either case.
        if (outside_table(average_rate, kAverageCounts)) return VI_ERROR_PARAMETER3;
        if (outside_table(mode, kTraceModes)) return VI_ERROR_PARAMETER4;
        if (vqd4k18_invalidViBooleanRange(repet)) return VI_ERROR_PARAMETER5;

        ViStatus status;
        if ((status = write_command(instrSession, kAverageType, kAcquisitionTypes[acquisition])) < VI_SUCCESS)
            return status;
        if ((status = write_command(instrSession, kAverageState, repet)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kTraceMode, kTraceModes[mode])) < VI_SUCCESS) return status;
        // With repet 0 the instrument gets AVER 0 and no AVER:COUN.
        if (repet &&
            (status = write_command(instrSession, kAverageCount, kAverageCounts[average_rate])) < VI_SUCCESS)
            return status;
        // A successful write says only that the text went out. A command the instrument refused
        // shows up here, without telling which one it was.
        return vqd4k18_instrStatus(instrSession);
    });
}

// A bad argument is refused before the first write, so such a call changes nothing. A full run
// includes three settling pauses, 6 s in all.
ViStatus vqd4k18_setOptionDisplay(ViSession instrSession, ViBoolean grid, ViInt16 device_mode,
                                  ViBoolean avanced_mode, ViInt16 language, ViInt16 standby,
                                  ViInt16 screen_saver, ViInt16 brightness, ViInt16 contrast) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViBooleanRange(grid)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(device_mode, 0, std::size(kDeviceModes) - 1)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(avanced_mode)) return VI_ERROR_PARAMETER4;
        if (outside_table(language, kDisplayLanguages)) return VI_ERROR_PARAMETER5;
        if (outside_table(standby, kStandbyTimes)) return VI_ERROR_PARAMETER6;
        if (outside_table(screen_saver, kScreenSaverTimes)) return VI_ERROR_PARAMETER7;
        if (vqd4k18_invalidViInt16Range(brightness, 0, kPercentMax)) return VI_ERROR_PARAMETER8;
        // The standard VISA parameter codes stop at 8, hence the driver's own code for the ninth.
        if (vqd4k18_invalidViInt16Range(contrast, 0, kPercentMax)) return VQD4K18_ERROR_PARAMETER9;

        const DeviceMode &mode = kDeviceModes[device_mode];
        ViStatus status;
        if ((status = write_command(instrSession, kGrid, grid)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kDeviceMode, mode.keyword)) < VI_SUCCESS) return status;
        // Sent ahead of the pause, so that mode and persistence settle together.
        if (mode.persistence && (status = vqd4k18::write_literal(instrSession, kPersistenceOn)) < VI_SUCCESS)
            return status;
        vqd4k18::rt::delay(kSettlePauseS);
        if ((status = write_command(instrSession, kAdvancedMode, avanced_mode)) < VI_SUCCESS) return status;
        vqd4k18::rt::delay(kSettlePauseS);
        if ((status = write_command(instrSession, kLanguage, kDisplayLanguages[language])) < VI_SUCCESS) return status;
        vqd4k18::rt::delay(kSettlePauseS);
        if ((status = write_command(instrSession, kScreenSaver, kScreenSaverTimes[screen_saver])) < VI_SUCCESS)
            return status;
        if ((status = write_command(instrSession, kStandby, kStandbyTimes[standby])) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kBrightness, brightness / kPercent)) < VI_SUCCESS) return status;
        if ((status = write_command(instrSession, kContrast, contrast / kPercent)) < VI_SUCCESS) return status;
        return vqd4k18_instrStatus(instrSession);
    });
}

// Both indexes are checked before the palette goes out, so a bad timing leaves the palette as it
// was.
ViStatus vqd4k18_setSPOOptions(ViSession instrSession, ViInt16 palette, ViInt16 timing) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (outside_table(palette, kPalettes)) return VI_ERROR_PARAMETER2;
        if (outside_table(timing, kPersistenceTimes)) return VI_ERROR_PARAMETER3;
        const ViStatus status = write_command(instrSession, kPalette, kPalettes[palette]);
        if (status < VI_SUCCESS) return status;
        // No status check here: the second write's status, warnings included, is the result.
        return write_command(instrSession, kPersistenceTime, kPersistenceTimes[timing]);
    });
}

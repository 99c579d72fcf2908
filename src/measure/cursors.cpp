// The cursors: mode, reference trace and positions set, and positions and levels read back.
#include "core/driver.h"
#include "measure/reference.h"
#include "platform/runtime.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

using vqd4k18::measure::kLastReference;
using vqd4k18::measure::select_reference;

// One row of the mode table. The count runs from the front of t1, t2, tphase: 2 places t1 and t2,
// and 3 adds tphase.
struct CursorMode {
    const char *command;
    std::size_t positions;  // how many of t1, t2, tphase the mode places
};

// Indexed by the cursor argument of vqd4k18_setCursors, so the order of the rows is part of the
// interface. Each command sets both states, which switches off whatever an earlier mode had on.
constexpr std::array<CursorMode, 3> kCursorModes = {{
    {"DISP:CURS:STAT OFF;PHASE:STAT OFF\r", 0},
    {"DISP:CURS:STAT ON;PHASE:STAT OFF\r", 2},
    {"DISP:CURS:STAT OFF;PHASE:STAT ON\r", 3},
}};
// Follows the table, so a new row widens the accepted range by itself. Its count of positions must
// not exceed the entries of kPlaceCursor.
constexpr ViInt16 kLastCursorMode = static_cast<ViInt16>(kCursorModes.size() - 1);

// Entry i takes position i of the array built in vqd4k18_setCursors; the two must keep the same
// order.
constexpr std::array<const char *, 3> kPlaceCursor = {
    "DISP:CURS:TIME1:POS %lf\r",
    "DISP:CURS:TIME2:POS %lf\r",
    "DISP:CURS:TIME3:POS %lf\r",
};
constexpr const char kAutomaticCursor[] = "DISP:CURS:AUTO:STAT %d\r";

constexpr ViReal64 kFirstPosition = 0.0;
constexpr ViReal64 kLastPosition = 2000.0;
// The instrument needs this long after placing cursor 1 before it takes cursor 2.
constexpr double kSecondCursorPauseS = 1.7;

// The queries below are passed to viPrintf as the format itself, so none may contain a %
// character.
constexpr const char kCursor1Position[] = "DISP:CURS:TIME1:POS?\r";
constexpr const char kCursor2Position[] = "DISP:CURS:TIME2:POS?\r";
constexpr const char kPhaseCursorPosition[] = "DISP:CURS:TIME3:POS?\r";
constexpr const char kPhaseState[] = "DISP:CURS:PHAS:STAT?\r";
constexpr const char kCursor1Level[] = "DISP:CURS1:VOLT:POS?\r";
constexpr const char kCursor2Level[] = "DISP:CURS:VOLT2:POS?\r";
constexpr const char kPhaseCursorLevel[] = "DISP:CURS:VOLT3:POS?\r";

bool invalid_position(ViReal64 position) {
    return vqd4k18_invalidViReal64Range(position, kFirstPosition, kLastPosition);
}

// Sends a query and reads its answer with viScanf.
template <typename T>
ViStatus query(ViSession vi, const char *text, const char *conversion, T *target) {
    // T has to fit the conversion, as the compiler does not check it: %lf writes a ViReal64 and %i
    // a ViInt32.
    const ViStatus status = viPrintf(vi, const_cast<ViString>(text));
    if (status < VI_SUCCESS) return status;
    return viScanf(vi, const_cast<ViString>(conversion), target);
}

// viScanf leaves its target untouched when the answer holds no number, so each target starts as
// a value no answer gives; an unreadable answer leaves the caller's value as it was.
ViStatus query_real(ViSession vi, const char *text, ViReal64 *value) {
    // NaN is unequal even to itself, which is why the check below uses std::isnan and not a
    // comparison.
    ViReal64 read = std::numeric_limits<ViReal64>::quiet_NaN();
    const ViStatus status = query(vi, text, "%lf", &read);
    if (status < VI_SUCCESS) return status;
    if (std::isnan(read)) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    *value = read;
    return status;
}

// A state answers 0 or 1, nowhere near the lowest 32-bit number.
ViStatus query_state(ViSession vi, const char *text, ViInt32 *value) {
    // Serves as the mark for "nothing read", the part NaN plays for real numbers; an integer type
    // has no such value of its own.
    constexpr ViInt32 kUnread = std::numeric_limits<ViInt32>::min();
    ViInt32 read = kUnread;
    const ViStatus status = query(vi, text, "%i", &read);
    if (status < VI_SUCCESS) return status;
    if (read == kUnread) return VQD4K18_ERROR_INTERPRETING_RESPONSE;
    *value = read;
    return status;
}

}  // namespace

// Checks every argument, then selects the reference, sets the mode, places the cursors and sets
// the automatic state. A failed step ends the call at once and the settings already sent stay in
// force.
ViStatus vqd4k18_setCursors(ViSession instrSession, ViInt16 cursor, ViInt16 reference, ViBoolean unattcur,
                            ViReal64 t1, ViReal64 t2, ViReal64 tphase) {
    return vqd4k18::guarded_session(instrSession, [&] {
        // Every position is checked, also those the mode does not place.
        if (vqd4k18_invalidViInt16Range(cursor, 0, kLastCursorMode)) return VI_ERROR_PARAMETER2;
        if (vqd4k18_invalidViInt16Range(reference, 0, kLastReference)) return VI_ERROR_PARAMETER3;
        if (vqd4k18_invalidViBooleanRange(unattcur)) return VI_ERROR_PARAMETER4;
        if (invalid_position(t1)) return VI_ERROR_PARAMETER5;
        if (invalid_position(t2)) return VI_ERROR_PARAMETER6;
        if (invalid_position(tphase)) return VI_ERROR_PARAMETER7;

        ViStatus status = select_reference(instrSession, reference);
        if (status < VI_SUCCESS) return status;
        const CursorMode &mode = kCursorModes[static_cast<std::size_t>(cursor)];
        if ((status = vqd4k18::write_command(instrSession, "%s", mode.command)) < VI_SUCCESS) return status;
        const std::array<ViReal64, 3> positions = {t1, t2, tphase};
        // Mode 0 places nothing and skips the loop; mode 1 sends t1 and t2; mode 2 sends t1, t2
        // and tphase.
        for (std::size_t i = 0; i < mode.positions; ++i) {
            // The pause falls between cursor 1 and cursor 2 only; the phase cursor follows cursor
            // 2 without one.
            if (i == 1) vqd4k18::rt::delay(kSecondCursorPauseS);
            status = viPrintf(instrSession, const_cast<ViString>(kPlaceCursor[i]), positions[i]);
            if (status < VI_SUCCESS) return status;
        }
        status = vqd4k18::write_command(instrSession, kAutomaticCursor, static_cast<int>(unattcur));
        if (status < VI_SUCCESS) return status;
        // A write can succeed although the instrument refuses the command, so the instrument's own
        // status is asked for last.
        return vqd4k18_instrStatus(instrSession);
    });
}

// Fills the outputs one by one as the answers arrive, so a failure midway leaves the earlier ones
// already written. The reference it selects stays selected afterwards.
ViStatus vqd4k18_readCursors(ViSession instrSession, ViInt16 reference, ViReal64 *t1, ViReal64 *t2, ViReal64 *dt,
                             ViReal64 *tphase, ViReal64 *v1, ViReal64 *v2, ViReal64 *dv, ViReal64 *vphase) {
    return vqd4k18::guarded_session(instrSession, [&] {
        if (vqd4k18_invalidViInt16Range(reference, 0, kLastReference)) return VI_ERROR_PARAMETER2;
        if (!t1) return VI_ERROR_PARAMETER3;
        if (!t2) return VI_ERROR_PARAMETER4;
        if (!dt) return VI_ERROR_PARAMETER5;
        if (!tphase) return VI_ERROR_PARAMETER6;
        if (!v1) return VI_ERROR_PARAMETER7;
        if (!v2) return VI_ERROR_PARAMETER8;
        // VISA names parameter errors only up to the eighth, so the ninth uses a code of the
        // driver's own.
        if (!dv) return VQD4K18_ERROR_PARAMETER9;
        if (!vphase) return VI_ERROR_USER_BUF;  // a tenth position has no status of its own

        ViStatus status = select_reference(instrSession, reference);
        if (status < VI_SUCCESS) return status;
        if ((status = query_real(instrSession, kCursor1Position, t1)) < VI_SUCCESS) return status;
        if ((status = query_real(instrSession, kCursor2Position, t2)) < VI_SUCCESS) return status;
        ViInt32 phase_state = 0;
        if ((status = query_state(instrSession, kPhaseState, &phase_state)) < VI_SUCCESS) return status;
        // Unless the state is 1, the phase cursor is not queried and tphase and vphase keep the
        // caller's values; callers should set them beforehand if they read them regardless.
        if (static_cast<ViInt16>(phase_state) == 1) {
            if ((status = query_real(instrSession, kPhaseCursorPosition, tphase)) < VI_SUCCESS) return status;
            if ((status = query_real(instrSession, kPhaseCursorLevel, vphase)) < VI_SUCCESS) return status;
        }
        if ((status = query_real(instrSession, kCursor1Level, v1)) < VI_SUCCESS) return status;
        // The differences are formed only after all reads have succeeded. They are signed: t1 =
        // 350 and t2 = 200 give dt = -150.
        if ((status = query_real(instrSession, kCursor2Level, v2)) < VI_SUCCESS) return status;
        *dt = *t2 - *t1;
        *dv = *v2 - *v1;
        // An instrument error shows up here, when all the readings have already been stored.
        return vqd4k18_instrStatus(instrSession);
    });
}

// What every operation of the driver shares: the range checks, the instrument status check,
// the command writer and the frame that keeps exceptions inside the library.
#pragma once

#include "platform/guarded.h"
#include "platform/visa.h"

#include <cstddef>

// Range checks: 1 when the value lies outside [min, max] (a NaN real always does).
ViBoolean vqd4k18_invalidViBooleanRange(ViBoolean value);
ViBoolean vqd4k18_invalidViInt16Range(ViInt16 value, ViInt16 min, ViInt16 max);
ViBoolean vqd4k18_invalidViInt32Range(ViInt32 value, ViInt32 min, ViInt32 max);
ViBoolean vqd4k18_invalidViUInt16Range(ViUInt16 value, ViUInt16 min, ViUInt16 max);
ViBoolean vqd4k18_invalidViUInt32Range(ViUInt32 value, ViUInt32 min, ViUInt32 max);
ViBoolean vqd4k18_invalidViReal32Range(ViReal32 value, ViReal32 min, ViReal32 max);
ViBoolean vqd4k18_invalidViReal64Range(ViReal64 value, ViReal64 min, ViReal64 max);

// Asks the standard event status register; execution and command errors become
// VQD4K18_ERROR_INSTRUMENT.
ViStatus vqd4k18_instrStatus(ViSession instrSession);

ViStatus vqd4k18_defaultInstrSetup(ViSession instrSession);

namespace vqd4k18 {
// What the last serial search on this thread made of a port (VQD4K18EXT_PORT_*).
ViInt32 searched_port_outcome(ViUInt16 port);
}  // namespace vqd4k18

ViStatus vqd4k18_initCleanUp(ViSession rmSession, ViSession *instrSession, ViStatus status);

namespace vqd4k18 {

constexpr std::size_t kCommandBufferSize = 512;
constexpr const char kDriverRevision[] = "Rev 1.0, 07/2007,CVI 7.0";

// Formats one command, whose text comes from the driver's own tables and always fits, into a
// 512-byte buffer of its own and writes it with viWrite; one that would not fit is not sent at
// all (VI_ERROR_SYSTEM_ERROR).
ViStatus write_command(ViSession vi, const char *tmpl, ...) __attribute__((format(printf, 2, 3)));

// viWrite of a constant byte string, its length known at compile time.
template <std::size_t N>
ViStatus write_literal(ViSession vi, const char (&text)[N]) {
    ViUInt32 written = 0;
    return viWrite(vi, reinterpret_cast<ViBuf>(const_cast<char *>(text)), N - 1, &written);
}

// vqd4k18_init with the session's time-out (and so that of the identity and status queries of
// the opening) chosen by the caller.
ViStatus open_session(ViRsrc resourceName, ViBoolean IDQuery, ViUInt32 timeout_ms, ViSession *instrSession);

// How a session's answers end. A serial line and a raw socket are byte streams without END: a
// normal answer ends at the termination character (a serial line's end-of-read mode, a socket's
// VI_ATTR_TERMCHAR_EN kept on outside binary transfers). Every other interface sends messages
// with END.
enum class SessionKind { serial, raw_socket, message };

// The kind as the session's attributes tell it.
SessionKind interface_kind(ViSession vi);

// The kind decided when the driver first set the session up (vqd4k18_init, or the default setup
// of a session opened otherwise) and kept in its session block; for a session without one, as
// its attributes tell it.
SessionKind session_kind(ViSession vi);

// Opens the line as vqd4k18_init does before it speaks to the instrument: by name, or by the
// serial search for a name beginning with "USB", with the settings of its interface (a serial
// line's speed, framing and handshake; the carriage return that ends an answer on a stream; the
// time-out and buffers). For programs that hold the line through the VISA layer themselves. On
// failure *instrSession is VI_NULL and rm stays open.
ViStatus open_line(ViSession rm, ViRsrc resourceName, ViSession *instrSession);

// Reads one answer of at most cap bytes; the count goes to *got. An answer ended by the
// termination character reads as VI_SUCCESS.
ViStatus read_answer(ViSession vi, unsigned char *dst, ViUInt32 cap, ViUInt32 *got);

// The same for an answer that is read whole: one longer than cap is cut there
// (VI_SUCCESS_MAX_CNT) and the rest of it drained, so that the next query gets its own answer.
ViStatus read_whole_answer(ViSession vi, unsigned char *dst, ViUInt32 cap, ViUInt32 *got);

// The longest a block transfer may take, and a drain of a refused answer: kTransferTimeoutMs,
// unless a test has shortened it so that a block cut short need not cost 20 s each time.
constexpr ViUInt32 kTransferTimeoutMs = 20000;
ViUInt32 transfer_timeout_ms();
void set_transfer_timeout_ms(ViUInt32 ms);

// A line quiet this long holds nothing more of an answer.
constexpr ViUInt32 kAnswerQuietMs = 100;

// Reads and drops what the line still holds of an answer that was refused or cut, until nothing
// has come for quiet_ms (or, with until_end, the message ended), for at most limit_ms: bounded by
// time, not by a byte count, since a broken peer may never stop. VI_ERROR_TMO when the line was
// still talking at the limit; a failed read's status (the line went away).
ViStatus drain_answer(ViSession vi, ViUInt32 quiet_ms = kAnswerQuietMs, ViUInt32 limit_ms = transfer_timeout_ms(),
                      bool until_end = false);

// Sets a session attribute for the life of the guard and puts back the value it had, on every
// path: one failed operation must not leave the session unable to read a normal answer.
template <typename T>
class AttributeGuard {
public:
    AttributeGuard(ViSession vi, ViAttr attr, T value) : vi_(vi), attr_(attr) {
        have_previous_ = viGetAttribute(vi, attr, &previous_) >= VI_SUCCESS;
        status_ = viSetAttribute(vi, attr, static_cast<ViAttrState>(value));
    }
    AttributeGuard(const AttributeGuard &) = delete;
    AttributeGuard &operator=(const AttributeGuard &) = delete;
    ~AttributeGuard() { restore(); }

    ViStatus status() const { return status_; }

    // Puts the previous value back now; the result is the status of that setting.
    ViStatus restore() {
        if (!have_previous_) return VI_SUCCESS;
        have_previous_ = false;
        return viSetAttribute(vi_, attr_, static_cast<ViAttrState>(previous_));
    }

private:
    ViSession vi_;
    ViAttr attr_;
    T previous_{};
    bool have_previous_ = false;
    ViStatus status_ = VI_SUCCESS;
};

}  // namespace vqd4k18

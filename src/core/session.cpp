// Opening and closing a session: by name or by a search of the serial ports, the settings of its
// interface, the identity check and the default setup.
#include "core/driver.h"
#include "platform/runtime.h"
#include "vqd4k18_ext.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using vqd4k18::SessionKind;
using vqd4k18::write_literal;

// Kept in the session's user value from its first default setup until close.
struct SessionBlock {
    ViInt16 reserved[3];
    ViChar revision[sizeof vqd4k18::kDriverRevision];
    SessionKind kind;  // decided once, so that no transfer asks again
};

constexpr ViUInt16 kFirstSearchPort = VQD4K18EXT_FIRST_SEARCH_PORT;
constexpr ViUInt16 kSearchPortLimit = VQD4K18EXT_LAST_SEARCH_PORT + 1;
constexpr ViUInt32 kProbeTimeoutMs = 200;
constexpr ViUInt32 kProbeAnswerSize = 50;
constexpr ViUInt32 kIdentityAnswerSize = 512;
constexpr ViUInt32 kSessionTimeoutMs = 4000;
constexpr const char kModelText[] = "VQD4k18";

bool answer_names_model(unsigned char *answer, ViUInt32 count, bool ignore_case) {
    return vqd4k18::rt::find_pattern(answer, count, kModelText, ignore_case, false, true) >= 0;
}

// What the last search on this thread made of each port, for the program to tell the user.
thread_local std::array<ViInt32, kSearchPortLimit> search_outcomes{};

ViInt32 outcome_of_open(ViStatus status) {
    switch (status) {
    case VI_ERROR_RSRC_BUSY: return VQD4K18EXT_PORT_IN_USE;
    case VI_ERROR_NPERMISSION: return VQD4K18EXT_PORT_NO_PERMISSION;
    default: return VQD4K18EXT_PORT_MISSING;
    }
}

// Tries one serial port; true with the session left open when the instrument answers there.
bool probe_port(ViSession rm, ViUInt16 port, ViSession *instrSession) {
    char name[16];
    std::snprintf(name, sizeof name, "ASRL%i", static_cast<int>(port));
    // A port held by another session, of this program or another, is passed over as a missing
    // one is: its line is not ours to probe.
    const ViStatus opened = viOpen(rm, name, 0, 0, instrSession);
    if (opened != VI_SUCCESS) {
        search_outcomes[port] = outcome_of_open(opened);
        return false;
    }
    search_outcomes[port] = VQD4K18EXT_PORT_NO_ANSWER;
    const ViSession vi = *instrSession;
    // The settings' statuses do not matter here: a port that cannot take them will not answer.
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, kProbeTimeoutMs);
    viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, 50000);
    viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
    viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
    viSetAttribute(vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS);
    viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r');
    viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR);
    viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 921600);
    write_literal(vi, "\r*IDN?\r");
    unsigned char answer[kProbeAnswerSize];
    ViUInt32 got = 0;
    viRead(vi, answer, sizeof answer, &got);
    if (got > 0) {
        if (answer[0] == 0) answer[0] = ' ';
        if (answer_names_model(answer, got, true)) {
            search_outcomes[port] = VQD4K18EXT_PORT_FOUND;
            return true;
        }
    }
    viClose(vi);
    *instrSession = VI_NULL;
    return false;
}

ViStatus search_serial_ports(ViSession rm, ViSession *instrSession) {
    search_outcomes.fill(VQD4K18EXT_PORT_NOT_SEARCHED);
    for (ViUInt16 port = kFirstSearchPort; port < kSearchPortLimit; ++port)
        if (probe_port(rm, port, instrSession)) return VI_SUCCESS;
    *instrSession = VI_NULL;
    return VI_ERROR_TMO;
}

// Serial settings of a port opened by name.
ViStatus configure_serial(ViSession vi) {
    struct Setting {
        ViAttr attr;
        ViAttrState value;
    };
    static constexpr Setting kSerialSettings[] = {
        {VI_ATTR_ASRL_BAUD, 115200},
        {VI_ATTR_ASRL_DATA_BITS, 8},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS},
    };
    for (const Setting &setting : kSerialSettings) {
        const ViStatus status = viSetAttribute(vi, setting.attr, setting.value);
        if (status < VI_SUCCESS) return status;
    }
    ViStatus status = viSetBuf(vi, VI_IO_IN_BUF | VI_IO_OUT_BUF, 5000);
    if (status < VI_SUCCESS) return status;
    if ((status = viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r')) < VI_SUCCESS) return status;
    if ((status = viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR)) < VI_SUCCESS) return status;
    if ((status = viSetAttribute(vi, VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE)) < VI_SUCCESS) return status;
    return write_literal(vi, "\r");
}

// A raw socket (often a serial line behind a terminal server) is set up as the line is: answers
// end at the carriage return, a lone one clears a half-received command, and what waits on the
// connection (the rest of an answer another client left unread) is read away, as a serial line
// is at its open. Keepalive finds a peer that vanished without closing.
ViStatus configure_raw_socket(ViSession vi) {
    ViStatus status = viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r');
    if (status < VI_SUCCESS) return status;
    if ((status = viSetAttribute(vi, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE)) < VI_SUCCESS) return status;
    if ((status = write_literal(vi, "\r")) < VI_SUCCESS) return status;
    return vqd4k18::drain_answer(vi);
}

// The settings of a session opened by name, by its interface; any other keeps what it opened with.
ViStatus configure_by_interface(ViSession vi, bool *raw_socket) {
    const SessionKind kind = vqd4k18::interface_kind(vi);
    *raw_socket = kind == SessionKind::raw_socket;
    switch (kind) {
    case SessionKind::raw_socket: return configure_raw_socket(vi);
    case SessionKind::serial: return configure_serial(vi);
    case SessionKind::message: return VI_SUCCESS;
    }
    return VI_SUCCESS;
}

ViStatus apply_common_settings(ViSession vi, bool raw_socket) {
    ViStatus status = viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, raw_socket ? VI_TRUE : VI_FALSE);
    if (status < VI_SUCCESS) return status;
    if ((status = viSetAttribute(vi, VI_ATTR_TMO_VALUE, kSessionTimeoutMs)) < VI_SUCCESS) return status;
    if ((status = viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, 4000)) < VI_SUCCESS) return status;
    if ((status = viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS)) < VI_SUCCESS) return status;
    return viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
}

}  // namespace

ViStatus vqd4k18::open_line(ViSession rm, ViRsrc resourceName, ViSession *instrSession) {
    const bool search = vqd4k18::rt::find_pattern(reinterpret_cast<const unsigned char *>(resourceName),
                                                  3, "USB", true, false, true) == 0;
    bool raw_socket = false;
    ViStatus status = VI_SUCCESS;
    if (search) {
        if ((status = search_serial_ports(rm, instrSession)) < VI_SUCCESS) return status;
    } else {
        if ((status = viOpen(rm, resourceName, 0, 0, instrSession)) < VI_SUCCESS) return status;
        status = configure_by_interface(*instrSession, &raw_socket);
    }
    if (status >= VI_SUCCESS) status = apply_common_settings(*instrSession, raw_socket);
    if (status < VI_SUCCESS) {
        viClose(*instrSession);
        *instrSession = VI_NULL;
    }
    return status;
}

ViStatus vqd4k18::open_session(ViRsrc resourceName, ViBoolean IDQuery, ViUInt32 timeout_ms, ViSession *instrSession) {
    ViSession rm = VI_NULL;
    ViStatus status = viOpenDefaultRM(&rm);
    if (status < VI_SUCCESS) return status;
    if ((status = vqd4k18::open_line(rm, resourceName, instrSession)) < VI_SUCCESS) {
        viClose(rm);
        return status;
    }
    const ViSession vi = *instrSession;
    if (timeout_ms != kSessionTimeoutMs && (status = viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout_ms)) < VI_SUCCESS)
        return vqd4k18_initCleanUp(rm, instrSession, status);

    if (IDQuery) {
        if ((status = write_literal(vi, "*IDN?\r")) < VI_SUCCESS)
            return vqd4k18_initCleanUp(rm, instrSession, status);
        unsigned char answer[kIdentityAnswerSize];
        ViUInt32 got = 0;
        if ((status = vqd4k18::read_whole_answer(vi, answer, sizeof answer, &got)) < VI_SUCCESS) return status;
        if (!answer_names_model(answer, got, false))
            return vqd4k18_initCleanUp(rm, instrSession, VI_ERROR_FAIL_ID_QUERY);
    }
    if ((status = vqd4k18_defaultInstrSetup(vi)) < VI_SUCCESS) return vqd4k18_initCleanUp(rm, instrSession, status);
    if ((status = write_literal(vi, "FORM INT;FORM:DINT 1\r")) < VI_SUCCESS)
        return vqd4k18_initCleanUp(rm, instrSession, status);
    return vqd4k18_instrStatus(vi);
}

ViInt32 vqd4k18::searched_port_outcome(ViUInt16 port) {
    return port < search_outcomes.size() ? search_outcomes[port] : VQD4K18EXT_PORT_NOT_SEARCHED;
}

ViStatus vqd4k18_initCleanUp(ViSession rmSession, ViSession *instrSession, ViStatus status) {
    // A failure after the default setup would otherwise lose the session block with the session.
    ViAttrState user_data = 0;
    if (viGetAttribute(*instrSession, VI_ATTR_USER_DATA, &user_data) == VI_SUCCESS && user_data != 0) {
        viSetAttribute(*instrSession, VI_ATTR_USER_DATA, 0);
        delete reinterpret_cast<SessionBlock *>(user_data);
    }
    viClose(*instrSession);
    viClose(rmSession);
    *instrSession = VI_NULL;
    return status;
}

ViStatus vqd4k18_defaultInstrSetup(ViSession instrSession) {
    ViAttrState user_data = 0;
    ViStatus status = viGetAttribute(instrSession, VI_ATTR_USER_DATA, &user_data);
    if (status != VI_SUCCESS) return status;
    auto *block = reinterpret_cast<SessionBlock *>(user_data);
    if (!block) {
        block = new (std::nothrow) SessionBlock;
        if (!block) return VI_ERROR_ALLOC;
        block->kind = vqd4k18::interface_kind(instrSession);
    }
    std::memset(block->reserved, 0, sizeof block->reserved);
    std::memcpy(block->revision, vqd4k18::kDriverRevision, sizeof block->revision);
    status = viSetAttribute(instrSession, VI_ATTR_USER_DATA, reinterpret_cast<ViAttrState>(block));
    if (status < VI_SUCCESS) {
        if (!user_data) delete block;
        return status;
    }
    return write_literal(instrSession, "*CLS;:FORM INT;:FORM:DINT OFF\r");
}

vqd4k18::SessionKind vqd4k18::session_kind(ViSession vi) {
    ViAttrState user_data = 0;
    if (viGetAttribute(vi, VI_ATTR_USER_DATA, &user_data) >= VI_SUCCESS && user_data != 0)
        return reinterpret_cast<const SessionBlock *>(user_data)->kind;
    return interface_kind(vi);
}

ViStatus vqd4k18_init(ViRsrc resourceName, ViBoolean IDQuery, ViSession *instrSession) {
    return vqd4k18::guarded([&] {
        if (vqd4k18_invalidViBooleanRange(IDQuery)) return VI_ERROR_PARAMETER2;
        if (!resourceName) return VI_ERROR_PARAMETER1;
        if (!instrSession) return VI_ERROR_PARAMETER3;
        return vqd4k18::open_session(resourceName, IDQuery, kSessionTimeoutMs, instrSession);
    });
}

ViStatus vqd4k18_close(ViSession instrSession) {
    return vqd4k18::guarded_session(instrSession, [&] {
        ViSession rm = VI_NULL;
        ViStatus status = viGetAttribute(instrSession, VI_ATTR_RM_SESSION, &rm);
        if (status < VI_SUCCESS) return status;
        ViAttrState user_data = 0;
        if ((status = viGetAttribute(instrSession, VI_ATTR_USER_DATA, &user_data)) < VI_SUCCESS) return status;
        delete reinterpret_cast<SessionBlock *>(user_data);
        status = viClose(instrSession);
        viClose(rm);
        vqd4k18::forget_session_hold(instrSession);
        return status;
    });
}

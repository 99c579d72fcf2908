// viSetAttribute, viGetAttribute and viSetBuf.
#include "platform/visa_session.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

namespace vqd4k18::platform {
namespace {

// Reads and changes session attributes and resizes the formatted buffers. Both attribute calls
// look the id up in one table, which settles whether this kind of session has the attribute, how
// wide it is and whether it can be set. A read then fetches the value in the widest type and
// narrows it to the caller's object, or copies text; a write checks the range first and then hands
// the value to its setter. Serial and socket settings must be accepted by the transport before the
// session records them, so that later reads report what is in force.
enum class Kind { u8, u16, boolean, u32, pointer, text };
// The sessions an attribute exists on; socket and lan_instrument divide the tcpip sessions between
// them.
enum class Scope { any_session, instrument, serial, tcpip, socket, lan_instrument };

// One row per attribute. A new one also needs a case in value_of or text_of and, if writable, in
// set_value, since their defaults answer 0, the resource name or VI_ERROR_NSUP_ATTR.
struct AttributeInfo {
    ViAttr id;
    Kind kind;  // also the width viGetAttribute writes
    bool read_only;
    Scope scope;
};

// The count has to equal the number of rows: too small does not compile, too large leaves zeroed
// rows that would match an id of 0.
constexpr std::array<AttributeInfo, 28> kAttributes{{
    {VI_ATTR_RM_SESSION, Kind::u32, true, Scope::any_session},
    {VI_ATTR_USER_DATA, Kind::pointer, false, Scope::any_session},
    {VI_ATTR_SEND_END_EN, Kind::boolean, false, Scope::instrument},
    {VI_ATTR_TERMCHAR, Kind::u8, false, Scope::instrument},
    {VI_ATTR_TMO_VALUE, Kind::u32, false, Scope::instrument},
    {VI_ATTR_IO_PROT, Kind::u16, false, Scope::instrument},
    {VI_ATTR_RD_BUF_OPER_MODE, Kind::u16, false, Scope::instrument},
    {VI_ATTR_WR_BUF_OPER_MODE, Kind::u16, false, Scope::instrument},
    {VI_ATTR_SUPPRESS_END_EN, Kind::boolean, false, Scope::instrument},
    {VI_ATTR_TERMCHAR_EN, Kind::boolean, false, Scope::instrument},
    {VI_ATTR_INTF_TYPE, Kind::u16, true, Scope::instrument},
    {VI_ATTR_INTF_NUM, Kind::u16, true, Scope::instrument},
    {VI_ATTR_INTF_INST_NAME, Kind::text, true, Scope::instrument},
    {VI_ATTR_RSRC_CLASS, Kind::text, true, Scope::instrument},
    {VI_ATTR_ASRL_BAUD, Kind::u32, false, Scope::serial},
    {VI_ATTR_ASRL_DATA_BITS, Kind::u16, false, Scope::serial},
    {VI_ATTR_ASRL_PARITY, Kind::u16, false, Scope::serial},
    {VI_ATTR_ASRL_STOP_BITS, Kind::u16, false, Scope::serial},
    {VI_ATTR_ASRL_FLOW_CNTRL, Kind::u16, false, Scope::serial},
    {VI_ATTR_ASRL_AVAIL_NUM, Kind::u32, true, Scope::serial},
    {VI_ATTR_ASRL_END_IN, Kind::u16, false, Scope::serial},
    {VI_ATTR_ASRL_END_OUT, Kind::u16, false, Scope::serial},
    {VI_ATTR_TCPIP_ADDR, Kind::text, true, Scope::tcpip},
    {VI_ATTR_TCPIP_HOSTNAME, Kind::text, true, Scope::tcpip},
    {VI_ATTR_TCPIP_KEEPALIVE, Kind::boolean, false, Scope::tcpip},
    {VI_ATTR_TCPIP_PORT, Kind::u16, true, Scope::socket},
    {VI_ATTR_TCPIP_NODELAY, Kind::boolean, false, Scope::socket},
    {VI_ATTR_TCPIP_DEVICE_NAME, Kind::text, true, Scope::lan_instrument},
}};

constexpr std::size_t kTextAttributeSize = 256;  // the room VISA callers give a string attribute

// The attribute as this session knows it, or null (VI_ERROR_NSUP_ATTR).
const AttributeInfo *find_attribute(const Session &session, ViAttr id) {
    for (const AttributeInfo &info : kAttributes) {
        if (info.id != id) continue;
        switch (info.scope) {
        case Scope::any_session: return &info;
        // A resource manager does not have these, so asking one for VI_ATTR_TMO_VALUE gives
        // VI_ERROR_NSUP_ATTR.
        case Scope::instrument: return session.is_resource_manager() ? nullptr : &info;
        case Scope::serial: return session.is_serial() ? &info : nullptr;
        case Scope::tcpip: return session.is_tcpip() ? &info : nullptr;
        case Scope::socket: return session.is_socket() ? &info : nullptr;
        case Scope::lan_instrument: return session.is_tcpip() && !session.is_socket() ? &info : nullptr;
        }
    }
    return nullptr;
}

// Checks the value before set_value narrows it. Without this a termination character of 0x141
// would be cut to 0x41 and accepted.
bool fits(Kind kind, ViAttrState value) {
    switch (kind) {
    case Kind::u8: return value <= 0xFF;
    case Kind::u16: return value <= 0xFFFF;
    // Exactly 0 or 1; other nonzero values are refused, not taken as true.
    case Kind::boolean: return value == VI_TRUE || value == VI_FALSE;
    case Kind::u32: return value <= 0xFFFFFFFFu;
    case Kind::pointer: return true;
    case Kind::text: return false;
    }
    return false;
}

// Returns each numeric attribute in the widest type and leaves the narrowing to store. The caller
// has already matched the id to the session through find_attribute, which matters for the cases
// that go to the transport.
ViAttrState value_of(Session &session, ViAttr id) {
    switch (id) {
    case VI_ATTR_RM_SESSION: return session.rm;
    case VI_ATTR_USER_DATA: return session.user_data;
    case VI_ATTR_SEND_END_EN: return session.send_end;
    case VI_ATTR_TERMCHAR: return session.termchar;
    case VI_ATTR_TMO_VALUE: return session.timeout_ms;
    // A constant, because set_value accepts no other protocol.
    case VI_ATTR_IO_PROT: return VI_PROT_NORMAL;
    case VI_ATTR_RD_BUF_OPER_MODE: return session.read_buffer_mode;
    case VI_ATTR_WR_BUF_OPER_MODE: return session.write_buffer_mode;
    case VI_ATTR_SUPPRESS_END_EN: return session.suppress_end;
    case VI_ATTR_TERMCHAR_EN: return session.termchar_enabled;
    case VI_ATTR_INTF_TYPE: return session.transport->interface_type();
    case VI_ATTR_INTF_NUM: return session.interface_number;
    case VI_ATTR_ASRL_BAUD: return session.serial.baud;
    case VI_ATTR_ASRL_DATA_BITS: return session.serial.data_bits;
    case VI_ATTR_ASRL_PARITY: return session.serial.parity;
    case VI_ATTR_ASRL_STOP_BITS: return session.serial.stop_bits;
    case VI_ATTR_ASRL_FLOW_CNTRL: return session.serial.flow;
    case VI_ATTR_ASRL_AVAIL_NUM: {
        // Input already taken off the transport but not yet read counts together with what still
        // waits there.
        const std::size_t available = session.pending_size() + session.transport->bytes_available();
        // Held at the largest 32-bit value; otherwise store would wrap 0x100000005 to 5.
        return available > 0xFFFFFFFFu ? 0xFFFFFFFFu : available;
    }
    case VI_ATTR_ASRL_END_IN: return session.end_in;
    case VI_ATTR_ASRL_END_OUT: return session.end_out;
    case VI_ATTR_TCPIP_KEEPALIVE: return session.socket_options.keep_alive;
    case VI_ATTR_TCPIP_PORT: return session.network.port;
    case VI_ATTR_TCPIP_NODELAY: return session.socket_options.no_delay;
    default: return 0;
    }
}

// Returns a reference, so each case must name a string that outlives the call: a static one or a
// field of the session.
const std::string &text_of(const Session &session, ViAttr id) {
    static const std::string kSocketClass = "SOCKET", kInstrumentClass = "INSTR";
    switch (id) {
    case VI_ATTR_RSRC_CLASS: return session.is_socket() ? kSocketClass : kInstrumentClass;
    case VI_ATTR_TCPIP_ADDR: return session.network.address;
    case VI_ATTR_TCPIP_HOSTNAME: return session.network.host_name;
    case VI_ATTR_TCPIP_DEVICE_NAME: return session.network.device_name;
    default: return session.resource_name;  // VI_ATTR_INTF_INST_NAME
    }
}

// Writes exactly the attribute's width, so the bytes beside a caller's small variable stay
// untouched. memcpy is used because the void pointer promises neither type nor alignment.
void store(Kind kind, ViAttrState value, void *out) {
    switch (kind) {
    case Kind::u8: {
        const auto narrow = static_cast<ViUInt8>(value);
        std::memcpy(out, &narrow, sizeof narrow);
        break;
    }
    case Kind::u16:
    // A VISA boolean is 16 bits wide, so it shares the u16 path.
    case Kind::boolean: {
        const auto narrow = static_cast<ViUInt16>(value);
        std::memcpy(out, &narrow, sizeof narrow);
        break;
    }
    case Kind::u32: {
        const auto narrow = static_cast<ViUInt32>(value);
        std::memcpy(out, &narrow, sizeof narrow);
        break;
    }
    case Kind::pointer: std::memcpy(out, &value, sizeof value); break;
    // Text does not come this way; viGetAttribute copies it itself.
    case Kind::text: break;
    }
}

// A new line setting: applied to the line first, kept only when the line took it.
ViStatus set_serial(Session &session, ViAttr id, ViUInt32 value) {
    // Works on a copy, so that a refused value leaves session.serial describing the line as it is.
    SerialSettings wanted = session.serial;
    switch (id) {
    case VI_ATTR_ASRL_BAUD:
        if (value == 0) return VI_ERROR_NSUP_ATTR_STATE;
        wanted.baud = value;
        break;
    case VI_ATTR_ASRL_DATA_BITS:
        if (value < 5 || value > 8) return VI_ERROR_NSUP_ATTR_STATE;
        wanted.data_bits = static_cast<ViUInt16>(value);
        break;
    case VI_ATTR_ASRL_PARITY:
        // Relies on the parity constants running from 0 to 4 without a gap.
        if (value > VI_ASRL_PAR_SPACE) return VI_ERROR_NSUP_ATTR_STATE;
        wanted.parity = static_cast<ViUInt16>(value);
        break;
    case VI_ATTR_ASRL_STOP_BITS:
        if (value != VI_ASRL_STOP_ONE && value != VI_ASRL_STOP_ONE5 && value != VI_ASRL_STOP_TWO)
            return VI_ERROR_NSUP_ATTR_STATE;
        wanted.stop_bits = static_cast<ViUInt16>(value);
        break;
    default:  // VI_ATTR_ASRL_FLOW_CNTRL
        // Rejects bits outside the three flags, whose union is 7: 3 passes, 8 does not.
        if (value & ~static_cast<ViUInt32>(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS | VI_ASRL_FLOW_DTR_DSR))
            return VI_ERROR_NSUP_ATTR_STATE;
        wanted.flow = static_cast<ViUInt16>(value);
        break;
    }
    // The transport gets the full set of settings, so a change of baud rate also passes the
    // current data bits, parity, stop bits and flow control.
    const ViStatus status = session.transport->apply_serial(wanted);
    // Positive statuses are successes with a remark, so the settings are kept for them too.
    if (status >= VI_SUCCESS) session.serial = wanted;
    return status;
}

// A socket option: applied to the socket first, kept only when the socket took it.
ViStatus set_socket_option(Session &session, ViAttr id, bool on) {
    SocketOptions wanted = session.socket_options;
    (id == VI_ATTR_TCPIP_NODELAY ? wanted.no_delay : wanted.keep_alive) = on;
    const ViStatus status = session.transport->apply_socket_options(wanted);
    if (status >= VI_SUCCESS) session.socket_options = wanted;
    return status;
}

// Expects the id, the write permission and the range to have been checked by viSetAttribute; the
// casts below lose nothing only because of that.
ViStatus set_value(Session &session, ViAttr id, ViAttrState value) {
    const auto narrow = static_cast<ViUInt32>(value);
    switch (id) {
    case VI_ATTR_USER_DATA: session.user_data = value; return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN: session.send_end = value; return VI_SUCCESS;
    case VI_ATTR_SUPPRESS_END_EN: session.suppress_end = value; return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: session.termchar_enabled = value; return VI_SUCCESS;
    case VI_ATTR_TERMCHAR: session.termchar = static_cast<ViUInt8>(value); return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE: {
        // The session keeps the value as given, so it reads back unchanged even where the
        // transport gets a clamped one.
        session.timeout_ms = narrow;
        const std::int64_t ms = timeout_ms_of(narrow);
        // The transport takes an int in which negative means no limit. A time-out of 3000000000 ms
        // is above INT_MAX and is clamped to 2147483647, since a plain cast could turn it negative
        // and remove the limit.
        session.transport->set_write_timeout(ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
        return VI_SUCCESS;
    }
    case VI_ATTR_IO_PROT: return value == VI_PROT_NORMAL ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_RD_BUF_OPER_MODE:
        // On access, viScanf discards what it leaves unread; disabled, the rest stays for the next
        // call. Flushing when full has no meaning for input.
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE) return VI_ERROR_NSUP_ATTR_STATE;
        session.read_buffer_mode = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE:
        // On access, the text leaves at the end of each viPrintf; when full, it may wait for a
        // full buffer, a line feed in the format, or the next viScanf or viSetBuf.
        if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL) return VI_ERROR_NSUP_ATTR_STATE;
        session.write_buffer_mode = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    // Of the serial END modes, the last-bit and break forms are not built.
    case VI_ATTR_ASRL_END_IN:
        if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_TERMCHAR) return VI_ERROR_NSUP_ATTR_STATE;
        session.end_in = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT:
        if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_TERMCHAR) return VI_ERROR_NSUP_ATTR_STATE;
        session.end_out = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_BAUD:
    case VI_ATTR_ASRL_DATA_BITS:
    case VI_ATTR_ASRL_PARITY:
    case VI_ATTR_ASRL_STOP_BITS:
    case VI_ATTR_ASRL_FLOW_CNTRL: return set_serial(session, id, narrow);
    case VI_ATTR_TCPIP_NODELAY:
    case VI_ATTR_TCPIP_KEEPALIVE: return set_socket_option(session, id, value == VI_TRUE);
    default: return VI_ERROR_NSUP_ATTR;
    }
}

// Unread bytes of the formatted read buffer go back in front of the pending input, so that
// resizing the buffer loses nothing.
void return_unread_input(Session &session) {
    FormattedBuffer &buffer = session.read_buffer;
    if (buffer.size() == 0) return;
    // Must be noted before pending is replaced below, because it decides whose end flag describes
    // the last byte.
    const bool nothing_pending = session.pending_size() == 0;
    // The buffer was filled from the input before the pending bytes, so its unread part goes
    // first: "12" left here and "34" pending become "1234".
    std::vector<unsigned char> input(buffer.data.get() + buffer.begin, buffer.data.get() + buffer.end);
    // Starts at pending_begin, since the bytes before it have already been consumed.
    input.insert(input.end(), session.pending.begin() + static_cast<std::ptrdiff_t>(session.pending_begin),
                 session.pending.end());
    session.pending = std::move(input);
    session.pending_begin = 0;
    // With nothing pending, the last byte now comes from the buffer, so the buffer's end flag goes
    // with it. Otherwise the last byte is still the old pending one and pending_end already fits.
    if (nothing_pending) session.pending_end = buffer.ended;
    // Emptied only after the copy; left filled, the same bytes would be read twice.
    buffer.clear();
}

}  // namespace
}  // namespace vqd4k18::platform

using namespace vqd4k18::platform;

ViStatus viGetAttribute(ViObject vi, ViAttr attribute, void *attrState) {
    if (!attrState) return VI_ERROR_USER_BUF;
    return with_session(vi, true, [&](Session &session) {
        const AttributeInfo *info = find_attribute(session, attribute);
        if (!info) return VI_ERROR_NSUP_ATTR;
        if (info->kind == Kind::text) {
            const std::string &text = text_of(session, attribute);
            // Leaves room for the terminator: a text of 300 characters is cut to 255 and still
            // reported as success.
            const std::size_t length = std::min(text.size(), kTextAttributeSize - 1);
            std::memcpy(attrState, text.data(), length);
            static_cast<char *>(attrState)[length] = '\0';
            return VI_SUCCESS;
        }
        store(info->kind, value_of(session, attribute), attrState);
        return VI_SUCCESS;
    });
}

ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState attrState) {
    return with_session(vi, true, [&](Session &session) {
        const AttributeInfo *info = find_attribute(session, attribute);
        if (!info) return VI_ERROR_NSUP_ATTR;
        // Tested before the range, so a read-only attribute answers VI_ERROR_ATTR_READONLY
        // whatever the value.
        if (info->read_only) return VI_ERROR_ATTR_READONLY;
        if (!fits(info->kind, attrState)) return VI_ERROR_NSUP_ATTR_STATE;
        return set_value(session, attribute, attrState);
    });
}

ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    constexpr ViUInt16 kKnownBuffers = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    // An unknown bit refuses the whole call before either buffer is touched.
    if (mask & ~kKnownBuffers) return VI_ERROR_INV_MASK;
    return with_session(vi, false, [&](Session &session) {
        if (mask & VI_WRITE_BUF) {
            // What is waiting in the old buffer leaves first.
            const ViStatus status = flush_write_buffer(session, false);
            if (status < VI_SUCCESS) return status;
            // The extra 1 is the spare byte past the capacity, where flush_write_buffer puts the
            // termination character when the buffer is full. The read buffer needs none.
            if (!resize_formatted_buffer(session.write_buffer, size, 1)) return VI_ERROR_ALLOC;
        }
        if (mask & VI_READ_BUF) {
            return_unread_input(session);
            // By now the unread input is in session.pending, so a failed allocation does not lose
            // it. A write buffer resized above keeps its new size.
            if (!resize_formatted_buffer(session.read_buffer, size, 0)) return VI_ERROR_ALLOC;
        }
        // VI_IO_IN_BUF and VI_IO_OUT_BUF are taken as they are: the kernel sizes a terminal's
        // queues itself, and reads go straight to the caller's buffer.
        return VI_SUCCESS;
    });
}

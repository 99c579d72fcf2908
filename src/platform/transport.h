// A byte channel to one instrument. The VISA rules (when a read ends, which status it returns)
// live above this interface, once; a transport only moves bytes.
#pragma once

#include "platform/visa.h"

#include <cstddef>
#include <memory>
#include <string>

namespace vqd4k18::platform {

struct SerialSettings {
    ViUInt32 baud;
    ViUInt16 data_bits;
    ViUInt16 parity;     // VI_ASRL_PAR_*
    ViUInt16 stop_bits;  // VI_ASRL_STOP_*
    ViUInt16 flow;       // VI_ASRL_FLOW_* bit flags
};

// What a serial line opens with: 9600 baud, 8 data bits, no parity, one stop bit, no flow control.
constexpr SerialSettings kOpeningSerialSettings{9600, 8, VI_ASRL_PAR_NONE, VI_ASRL_STOP_ONE, VI_ASRL_FLOW_NONE};

// Where a network session is connected, as its TCPIP attributes report it.
struct NetworkEndpoint {
    bool socket = false;      // a raw socket (SOCKET); else a LAN instrument (INSTR)
    std::string address;      // the address connected to, in numeric form
    std::string host_name;    // as the resource name gave it; empty when it gave an address
    ViUInt16 port = 0;        // SOCKET
    std::string device_name;  // INSTR
};

// The socket options VISA lets a program set on a network session.
struct SocketOptions {
    bool no_delay = true;
    bool keep_alive = false;
};

class Transport {
public:
    virtual ~Transport() = default;

    virtual ViUInt16 interface_type() const = 0;

    // Sends every byte, or fails with a VISA status. end: the last byte ends the message, for
    // transports that carry an END indicator (the others ignore it).
    virtual ViStatus write_all(const unsigned char *data, std::size_t count, bool end) = 0;

    // Waits at most timeout_ms (negative: no limit) for input, then hands over what has arrived,
    // up to max bytes. *got is 0 only on time-out (VI_ERROR_TMO), on failure, or for an empty
    // message that ends with the END indicator. *end reports the transport's own end-of-message
    // indicator on the last byte handed over.
    virtual ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got,
                               bool *end) = 0;

    // Serial line settings; transports without a line accept and ignore them.
    virtual ViStatus apply_serial(const SerialSettings &settings) = 0;

    // Socket options; transports without a socket accept and ignore them.
    virtual ViStatus apply_socket_options(const SocketOptions &) { return VI_SUCCESS; }

    // Bounds how long write_all waits for the line to take bytes (negative: no limit).
    virtual void set_write_timeout(int timeout_ms) = 0;

    // Bytes that have arrived and wait to be read.
    virtual std::size_t bytes_available() = 0;

    // The interface's own device clear (viClear); a line without one has nothing more to do.
    virtual ViStatus clear() { return VI_SUCCESS; }

    // The status byte read by the interface itself (viReadSTB), where it has a way to.
    virtual ViStatus read_status_byte(ViUInt16 *status_byte) {
        (void)status_byte;
        return VI_ERROR_NSUP_OPER;
    }
};

// Opens a session under rm on a transport the caller built (tests, fuzzing, other backends).
// network: where a TCPIP transport is connected (null for other interfaces).
ViStatus open_session_on(ViSession rm, std::unique_ptr<Transport> transport, const char *resource_name,
                         ViUInt16 interface_number, ViSession *vi, const NetworkEndpoint *network = nullptr);

// Sessions currently open, resource managers included (leak checks).
std::size_t open_session_count();

}  // namespace vqd4k18::platform

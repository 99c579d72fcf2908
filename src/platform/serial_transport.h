// Serial lines (termios) and the mapping of ASRL port numbers to devices.
#pragma once

#include "platform/transport.h"

#include <string>

namespace vqd4k18::platform {

// Device path for port n: $VQD4K18_ASRL<n> when set, else ttyS/ttyUSB/ttyACM by the default table.
// Empty when n has no default device.
std::string serial_device_for_port(unsigned port);

// Opens the device in raw mode at 9600 8N1 without flow control, as the line's one owner until
// the transport is destroyed. VI_ERROR_RSRC_NFOUND when the device does not exist,
// VI_ERROR_RSRC_BUSY when another session (of this process or another) holds it, or it cannot be
// opened.
ViStatus open_serial_transport(const std::string &device, std::unique_ptr<Transport> *out);

}  // namespace vqd4k18::platform

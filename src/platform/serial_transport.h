// Serial lines (termios) and the mapping of ASRL port numbers to devices.
#pragma once

#include "platform/transport.h"

#include <string>

namespace vqd4k18::platform {

// Device path for port n: $VQD4K18_ASRL<n> when set, else ttyS/ttyUSB/ttyACM by the default table.
// Empty when n has no default device.
std::string serial_device_for_port(unsigned port);

// Opens the device in raw mode at 9600 8N1 without flow control, as the line's one owner until
// the transport is destroyed, and reads away what an earlier owner left arriving on the line.
// VI_ERROR_RSRC_NFOUND when the device does not exist, VI_ERROR_NPERMISSION when this user may
// not open it, VI_ERROR_RSRC_BUSY when another session (of this process or another) holds it or
// it cannot be opened, VI_ERROR_TMO when the line does not fall quiet within the drain limit.
ViStatus open_serial_transport(const std::string &device, std::unique_ptr<Transport> *out);

// For tests: the longest the drain at open may take (20 s); negative restores it.
void set_drain_limit_ms(int limit_ms);

}  // namespace vqd4k18::platform

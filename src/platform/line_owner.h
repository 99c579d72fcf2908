// Who holds a serial line: the process whose lock on the device the kernel lists.
#pragma once

#include <string>

namespace vqd4k18::platform {

// The process holding the lock that every serial session of this layer takes on its device
// (flock), with its program name; false when no process holds one or the device does not exist.
bool find_line_owner(const std::string &device, int *pid, std::string *program);

}  // namespace vqd4k18::platform

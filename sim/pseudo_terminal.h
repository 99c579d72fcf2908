// A pseudo-terminal in raw mode, as an instrument's serial line: the slave side is the device a
// driver opens; the master side, non-blocking, is the instrument's end, served by a thread that
// the wake pipe wakes (to stop, or to send).
#pragma once

#include <string>

namespace vqd4k18::sim {

struct PseudoTerminal {
    int master = -1;
    int slave = -1;  // kept open, so that the master sees no hang-up between driver sessions
    int wake_read = -1;
    int wake_write = -1;
    std::string device_path;
};

// False, with nothing left open, when the terminal cannot be set up.
bool open_pseudo_terminal(PseudoTerminal *terminal);

}  // namespace vqd4k18::sim

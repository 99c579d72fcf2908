// Opening a pseudo-terminal in raw mode.
#include "sim/pseudo_terminal.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vqd4k18::sim {

// Opens the master, then the slave by its path, sets the line to raw mode and makes the master and
// both ends of the wake pipe non-blocking. The caller's struct is filled in only after every step
// has worked, so a failure leaves it as it was.
bool open_pseudo_terminal(PseudoTerminal *terminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[PATH_MAX];
    termios raw{};
    int slave = -1;
    bool ready = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                 ::ptsname_r(master, path, sizeof path) == 0;
    if (ready) {
        slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ready = slave >= 0 && ::tcgetattr(slave, &raw) == 0;
    }
    int wake[2] = {-1, -1};
    if (ready) {
        ::cfmakeraw(&raw);
        // The pipe comes last in the chain: whatever fails, only the two terminal descriptors can
        // be open and need closing below.
        ready = ::tcsetattr(slave, TCSANOW, &raw) == 0 && ::fcntl(master, F_SETFL, O_NONBLOCK) == 0 &&
                ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0;
    }
    if (!ready) {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
        return false;
    }
    terminal->master = master;
    terminal->slave = slave;
    terminal->wake_read = wake[0];
    terminal->wake_write = wake[1];
    terminal->device_path = path;
    return true;
}

}  // namespace vqd4k18::sim

// Serial lines through termios. The descriptor stays non-blocking: every wait is a poll() with a
// time-out, so a silent line, a stalled flow control or a vanished peer never hangs a call.
#include "platform/serial_transport.h"

#include "platform/deadline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vqd4k18::platform {
namespace {

struct PortRange {
    unsigned first_port;
    unsigned last_port;
    const char *device_prefix;  // + (port - first_port)
};

// Puts the Linux USB-serial devices inside the port range the driver searches.
constexpr std::array<PortRange, 3> kDefaultPorts{{
    {1, 4, "/dev/ttyS"},
    {5, 12, "/dev/ttyUSB"},
    {13, 20, "/dev/ttyACM"},
}};

struct BaudRate {
    ViUInt32 rate;
    speed_t code;
};

constexpr std::array<BaudRate, 30> kBaudRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

bool baud_code(ViUInt32 rate, speed_t *code) {
    for (const BaudRate &entry : kBaudRates) {
        if (entry.rate == rate) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

// What an earlier session or program left on the line (the rest of a block still streaming, a
// late answer) is read and dropped at open until the line has been quiet this long...
constexpr int kQuietMs = 100;
// ...for at most this long: a block of a few hundred kilobytes at 115200 baud ends within it; an
// instrument that never stops talking fails the open instead of hanging it.
constexpr int kDrainLimitMs = 20000;
std::atomic<int> drain_limit_ms{kDrainLimitMs};

// A line whose peer has gone: EIO on a hung-up terminal, EPIPE on a broken one.
ViStatus status_of_errno(int error) {
    return error == EIO || error == EPIPE || error == ENXIO ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
}

class SerialTransport final : public Transport {
public:
    // fd holds the line's lock (take_line); closing it gives the line up.
    explicit SerialTransport(int fd) : fd_(fd) {}
    ~SerialTransport() override { ::close(fd_); }
    SerialTransport(const SerialTransport &) = delete;
    SerialTransport &operator=(const SerialTransport &) = delete;

    ViUInt16 interface_type() const override { return VI_INTF_ASRL; }

    ViStatus write_all(const unsigned char *data, std::size_t count, bool /*end: a line has none*/) override {
        const Deadline deadline(write_timeout_ms_);
        while (count > 0) {
            // The whole rest in one call: one command leaves in one system call.
            const ssize_t written = ::write(fd_, data, count);
            if (written > 0) {
                data += written;
                count -= static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno != EAGAIN) return status_of_errno(errno);
            pollfd waiter{fd_, POLLOUT, 0};
            const int ready = ::poll(&waiter, 1, deadline.remaining_ms());
            if (ready < 0 && errno != EINTR) return VI_ERROR_IO;
            if (ready == 0) return VI_ERROR_TMO;
            if (ready > 0 && !(waiter.revents & POLLOUT)) return hang_up_status(waiter.revents);
        }
        return VI_SUCCESS;
    }

    ViStatus read_some(unsigned char *dst, std::size_t max, int timeout_ms, std::size_t *got, bool *end) override {
        *got = 0;
        *end = false;  // a serial line has no END indicator of its own
        // Read first: while a block streams in, input is usually waiting and no wait is needed.
        for (bool waited = false;; waited = true) {
            const ssize_t received = ::read(fd_, dst, max);
            if (received > 0) {
                *got = static_cast<std::size_t>(received);
                return VI_SUCCESS;
            }
            if (received == 0) return VI_ERROR_CONN_LOST;  // the line hung up
            if (errno != EAGAIN && errno != EINTR) return status_of_errno(errno);
            // EINTR, or readable yet nothing there: the caller waits on with what is left.
            if (waited || timeout_ms == 0) return VI_ERROR_TMO;
            pollfd waiter{fd_, POLLIN, 0};
            const int ready = ::poll(&waiter, 1, timeout_ms);
            if (ready < 0) return errno == EINTR ? VI_ERROR_TMO : VI_ERROR_IO;
            if (ready == 0) return VI_ERROR_TMO;
            if (!(waiter.revents & POLLIN)) return hang_up_status(waiter.revents);
        }
    }

    ViStatus apply_serial(const SerialSettings &settings) override {
        termios line{};
        if (::tcgetattr(fd_, &line) != 0) return status_of_errno(errno);
        ::cfmakeraw(&line);
        line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        line.c_cflag |= CLOCAL | CREAD;
        line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;

        speed_t speed = B0;
        if (!baud_code(settings.baud, &speed)) return VI_ERROR_NSUP_ATTR_STATE;

        switch (settings.data_bits) {
        case 5: line.c_cflag |= CS5; break;
        case 6: line.c_cflag |= CS6; break;
        case 7: line.c_cflag |= CS7; break;
        case 8: line.c_cflag |= CS8; break;
        default: return VI_ERROR_NSUP_ATTR_STATE;
        }

        switch (settings.parity) {
        case VI_ASRL_PAR_NONE: break;
        case VI_ASRL_PAR_ODD: line.c_cflag |= PARENB | PARODD; break;
        case VI_ASRL_PAR_EVEN: line.c_cflag |= PARENB; break;
        case VI_ASRL_PAR_MARK: line.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case VI_ASRL_PAR_SPACE: line.c_cflag |= PARENB | CMSPAR; break;
        default: return VI_ERROR_NSUP_ATTR_STATE;
        }

        switch (settings.stop_bits) {
        case VI_ASRL_STOP_ONE: break;
        case VI_ASRL_STOP_TWO: line.c_cflag |= CSTOPB; break;
        default: return VI_ERROR_NSUP_ATTR_STATE;  // termios has no 1.5 stop bits of its own
        }

        // termios has no DTR/DSR handshake.
        if (settings.flow & ~static_cast<ViUInt16>(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS))
            return VI_ERROR_NSUP_ATTR_STATE;
        if (settings.flow & VI_ASRL_FLOW_XON_XOFF) {
            line.c_iflag |= IXON | IXOFF;
            line.c_cc[VSTART] = 0x11;
            line.c_cc[VSTOP] = 0x13;
        }
        if (settings.flow & VI_ASRL_FLOW_RTS_CTS) line.c_cflag |= CRTSCTS;

        if (::cfsetispeed(&line, speed) != 0 || ::cfsetospeed(&line, speed) != 0) return VI_ERROR_NSUP_ATTR_STATE;
        if (::tcsetattr(fd_, TCSANOW, &line) != 0)
            return errno == EINVAL ? VI_ERROR_NSUP_ATTR_STATE : status_of_errno(errno);
        return VI_SUCCESS;
    }

    void set_write_timeout(int timeout_ms) override { write_timeout_ms_ = timeout_ms; }

    // A line with nothing waiting costs no wait; VI_ERROR_TMO when it does not fall quiet in time.
    ViStatus drain() {
        if (bytes_available() == 0) return VI_SUCCESS;
        const Deadline limit(drain_limit_ms.load());
        unsigned char scratch[4096];
        for (;;) {
            const ssize_t received = ::read(fd_, scratch, sizeof scratch);
            if (received == 0) return VI_ERROR_CONN_LOST;
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && errno != EAGAIN) return status_of_errno(errno);
            if (limit.passed()) return VI_ERROR_TMO;
            if (received > 0) continue;
            pollfd waiter{fd_, POLLIN, 0};
            const int wait = std::min(kQuietMs, limit.remaining_ms());
            const int ready = ::poll(&waiter, 1, wait);
            if (ready == 0 && wait == kQuietMs) return VI_SUCCESS;
            if (ready < 0 && errno != EINTR) return VI_ERROR_IO;
            if (ready > 0 && !(waiter.revents & POLLIN)) return hang_up_status(waiter.revents);
        }
    }

    std::size_t bytes_available() override {
        int count = 0;
        return ::ioctl(fd_, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
    }

private:
    static ViStatus hang_up_status(short revents) {
        return (revents & POLLHUP) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
    }

    int fd_;
    int write_timeout_ms_ = -1;
};

// One owner per line, so that two programs never read each other's answers. The flock is held by
// this descriptor alone: a second open of the device, in this process or another, is refused, and
// the kernel lets go when the descriptor closes, the process's death included. No TIOCEXCL: the
// kernel clears that flag only when the terminal's last descriptor closes, which on a
// pseudo-terminal whose other side stays open (or a device another program keeps open) never
// comes, so a killed holder would lock every later non-root user out for good.
bool take_line(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace

void set_drain_limit_ms(int limit_ms) { drain_limit_ms.store(limit_ms < 0 ? kDrainLimitMs : limit_ms); }

std::string serial_device_for_port(unsigned port) {
    // The variable wins when set, even empty: an empty value hides the port.
    const std::string variable = "VQD4K18_ASRL" + std::to_string(port);
    if (const char *device = std::getenv(variable.c_str())) return device;
    for (const PortRange &range : kDefaultPorts)
        if (port >= range.first_port && port <= range.last_port)
            return range.device_prefix + std::to_string(port - range.first_port);
    return {};
}

ViStatus open_serial_transport(const std::string &device, std::unique_ptr<Transport> *out) {
    // Non-blocking, so that opening a port without carrier does not wait for one.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
        case EIO:  // a ttyS node without a UART behind it
            return VI_ERROR_RSRC_NFOUND;
        case EACCES:  // a user outside the device's group
        case EPERM:
            return VI_ERROR_NPERMISSION;
        default:
            return VI_ERROR_RSRC_BUSY;
        }
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return VI_ERROR_RSRC_NFOUND;
    }
    if (!take_line(fd)) {
        ::close(fd);
        return VI_ERROR_RSRC_BUSY;
    }
    auto transport = std::make_unique<SerialTransport>(fd);
    ViStatus status = transport->apply_serial(kOpeningSerialSettings);
    if (status < VI_SUCCESS) return status;
    if ((status = transport->drain()) < VI_SUCCESS) return status;
    *out = std::move(transport);
    return VI_SUCCESS;
}

}  // namespace vqd4k18::platform

// One VXI-11 link made by hand over its own connection, for tests of the server side's rules:
// each call's VXI-11 error as the server answered it (-1 when the call itself failed).
#pragma once

#include "platform/lan/rpc_client.h"

#include <cstdint>
#include <string>

namespace vqd4k18::test {

class Vxi11Link {
public:
    static constexpr long kWaitLock = 1;  // DEVICE_FLAG_WAITLOCK
    static constexpr long kEnd = 8;       // DEVICE_FLAG_END

    // A connection to the core channel on 127.0.0.1:port and a link on it.
    explicit Vxi11Link(std::uint16_t core_port, bool lock_device = false, unsigned long lock_timeout_ms = 0);
    ~Vxi11Link();

    bool ok() const { return connected() && error_ == 0; }
    bool connected() const { return client_.connected(); }
    long create_error() const { return error_; }

    long write(const std::string &message, long flags = kEnd, unsigned long lock_timeout_ms = 0,
               unsigned long io_timeout_ms = 2000);
    // The next answer part; *answer holds its bytes.
    long read(std::string *answer, unsigned long io_timeout_ms = 200, long flags = 0, unsigned long lock_timeout_ms = 0);
    long read_status_byte(std::uint8_t *stb);
    long clear();
    long lock(long flags = 0, unsigned long lock_timeout_ms = 0);
    long unlock();
    long destroy();
    // The connection goes without destroy_link, as a killed client's would.
    void drop();

private:
    template <class Arguments, class Result>
    long call(unsigned long procedure, xdrproc_t encode, const Arguments &arguments, xdrproc_t decode, Result *result);

    platform::RpcClient client_;
    long link_ = 0;
    long error_ = -1;
};

}  // namespace vqd4k18::test

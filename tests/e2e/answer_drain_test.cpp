// An answer the driver refuses or cuts never reaches the next query: the rest of it is read away
// until the line is quiet, over a serial line and a raw socket alike; and what waits on a raw
// socket when it connects is read away before the first query, as on a serial line.
#include "support/loopback.h"
#include "support/scope_fixture.h"

#include <functional>
#include <string>
#include <thread>

using namespace vqd4k18;
using namespace vqd4k18::test;

namespace {

constexpr unsigned kSerialPort = 7;

sim::Fault next_answer_to(const std::string &header, const std::string &bytes) {
    sim::Fault fault;
    fault.rewrite_next = [bytes](std::string) { return bytes; };
    fault.next_answer_to = header;
    return fault;
}

// A listing far beyond the driver's reception buffer, as a store full of files gives.
std::string long_catalog() {
    std::string listing = "0,0";
    for (int i = 0; listing.size() < 1900000; ++i) listing += ",\"F" + std::to_string(i) + ".TXT,,12\"";
    return listing + "\r";
}

struct Case {
    const char *what;
    sim::Fault fault;
    std::function<ViStatus(ViSession)> call;
    ViStatus status;
};

std::vector<Case> cases() {
    return {
        {"catalog longer than the reception buffer", next_answer_to("MMEM:CATalog", long_catalog()),
         [](ViSession vi) { return vqd4k18_fileTransfer(vi, const_cast<ViString>("A.TXT"), 1, 1); },
         VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"trace block announcing 999 999 999 bytes",
         next_answer_to("TRACe", "#9999999999" + std::string(4000000, '\x0d') + "\r"),
         [](ViSession vi) {
             std::vector<ViReal64> samples(VQD4K18_TRACE_SAMPLES);
             ViInt32 count = 0;
             ViReal64 x_start = 0, x_increment = 0;
             return vqd4k18_readChToArr(vi, 0, samples.data(), &count, &x_start, &x_increment);
         },
         VQD4K18_ERROR_INTERPRETING_RESPONSE},
        {"error text longer than the answer's room",
         next_answer_to("SYSTem:ERRor", "0,\"" + std::string(3000, 'e') + "\"\r"),
         [](ViSession vi) {
             ViInt32 code = -1;
             ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE];
             return vqd4k18_errorQuery(vi, &code, message);
         },
         VI_SUCCESS_MAX_CNT},
    };
}

class AnswerDrain : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        sim = start_simulator();
        ASSERT_TRUE(sim->listen_tcp("127.0.0.1", 0));
        ports.assign(kSerialPort, sim->device_path());
    }
    void TearDown() override { sim->stop(); }

    std::string resource() const {
        return GetParam() ? "TCPIP::127.0.0.1::" + std::to_string(sim->tcp_port()) + "::SOCKET" : "ASRL7::INSTR";
    }

    PortMap ports;
    ShortTransferTimeout short_transfer{3000};
    std::unique_ptr<sim::Simulator> sim;
};

TEST_P(AnswerDrain, TheNextQueryGetsItsOwnAnswer) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        ViSession vi = VI_NULL;
        ASSERT_EQ(vqd4k18_init(const_cast<ViRsrc>(resource().c_str()), VI_TRUE, &vi), VI_SUCCESS);
        sim->set_fault(c.fault);
        EXPECT_EQ(c.call(vi), c.status);
        sim->clear_fault();
        ViChar driver[256] = "", instrument[256] = "";
        EXPECT_EQ(vqd4k18_revisionQuery(vi, driver, instrument), VI_SUCCESS);
        EXPECT_EQ(std::string(instrument).rfind("VQD4k18", 0), 0u) << instrument;
        ViInt32 code = -1;
        ViChar message[VQD4K18_ERROR_QUERY_MESSAGE_SIZE] = "";
        EXPECT_EQ(vqd4k18_errorQuery(vi, &code, message), VI_SUCCESS) << message;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(vqd4k18_close(vi), VI_SUCCESS);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, AnswerDrain, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "RawSocket" : "Serial"; });

// The rest of an answer that another client left unread waits when the socket connects; the
// identity check must read the instrument's own answer to its query.
TEST(RawSocketConnect, WhatWaitsAtConnectIsReadAway) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    std::thread instrument([&] {
        if (listener.accept_peer() < 0) return;
        listener.send("#41234abcd\r");
        for (;;) {
            const std::string command = listener.receive_until('\r');
            if (command.empty()) return;
            if (command == "*IDN?\r") listener.send("VQD4k18,SIM,0,1.0\r");
            if (command == "*ESR?\r") {
                listener.send("0\r");
                return;
            }
        }
    });
    ViSession vi = VI_NULL;
    EXPECT_EQ(vqd4k18_init(const_cast<ViRsrc>(listener.resource_name().c_str()), VI_TRUE, &vi), VI_SUCCESS);
    instrument.join();
    if (vi != VI_NULL) vqd4k18_close(vi);
}

}  // namespace

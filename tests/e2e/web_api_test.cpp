// The scope's JSON API over HTTP, against the simulator behind the driver: each endpoint, values
// refused before anything is sent, a lost line, a held lock, and the checks on who may ask.
#include "support/loopback.h"
#include "support/scope_fixture.h"
#include "support/direct_instrument.h"
#include "web/peer_address.h"
#include "web/scope.h"
#include "web/web_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The driver's instrument, which another client may have locked.
class LockableInstrument : public web::HeldInstrument {
public:
    explicit LockableInstrument(web::HeldInstrument &inner) : inner_(inner) {}
    // While the lock is set, the exchange is never called, so nothing can reach the simulator, and
    // the refusal comes at once instead of after the wait. Otherwise the call goes to the wrapped
    // instrument unchanged.
    web::Hold run(const std::function<ViStatus(ViSession)> &exchange, std::chrono::milliseconds wait) override {
        if (locked_) return web::Hold::locked;
        return inner_.run(exchange, wait);
    }
    std::optional<std::string> lock_holder() const override {
        if (locked_) return std::string("VXI-11 client 192.0.2.7");
        return std::nullopt;
    }
    // Atomic because the test's thread sets it while the server, which answers on threads of its
    // own, may be reading it.
    std::atomic<bool> locked_{false};

private:
    // Held by reference and not owned: the wrapped instrument must outlive this object.
    web::HeldInstrument &inner_;
};

// Builds a chain for each test: simulator, driver session on its device path, lockable wrapper,
// web server, HTTP client. Requests go in at the client, and tests check the far end through the
// simulator's record of received bytes.
class WebApi : public ::testing::Test {
protected:
    void SetUp() override { start(web::WebOptions{}); }

    // Kept apart from SetUp so that a derived fixture can pass its own options. A failed ASSERT
    // returns from here only, leaving the later pointers null.
    void start(web::WebOptions options) {
        simulator = start_simulator();
        ASSERT_TRUE(simulator);
        direct = std::make_unique<DirectInstrument>("ASRL" + simulator->device_path() + "::INSTR");
        ASSERT_GE(direct->open_status(), VI_SUCCESS);
        instrument = std::make_unique<LockableInstrument>(*direct);
        server = std::make_unique<web::WebServer>(*instrument, std::move(options));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        // The port is asked of the server only after it has started, and the client goes to the
        // loopback address. A fixture that listens elsewhere has to replace this client.
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        client->set_read_timeout(30, 0);
    }

    void TearDown() override {
        // The server is null if start() gave up early or SetUp skipped. Stopping it here ends the
        // serving before the instrument it refers to is destroyed.
        if (server) server->stop();
    }

    // Dereferences the result unchecked, and the parse throws on a body that is not JSON, so this
    // is only for requests that got an answer.
    static json body_of(const httplib::Result &result) { return json::parse(result->body); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. With no answer
    // at all it returns a null JSON value; with a status other than 200 it records the failure and
    // still parses the body.
    json get_json(const std::string &path) {
        auto result = client->Get(path.c_str());
        EXPECT_TRUE(result) << path;
        if (!result) return {};
        EXPECT_EQ(result->status, 200) << path << ": " << result->body;
        return body_of(result);
    }

    httplib::Result put_settings(const json &change) {
        return client->Put("/api/settings", change.dump(), "application/json");
    }

    // The order matters: members are destroyed in reverse, so the client and server go first, then
    // the wrapper, then the session, and the simulator last. Each refers to something declared
    // above it.
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<DirectInstrument> direct;
    std::unique_ptr<LockableInstrument> instrument;
    std::unique_ptr<web::WebServer> server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(WebApi, IdentityIsTheInstrumentsTextAsItStandsMarkupIncluded) {
    // The quotes have to be escaped in the JSON and the angle brackets must come through
    // untouched, so that parsing the answer gives back exactly this string.
    const std::string identity = "VQD4k18 <script>alert(1)</script> & \"co\",SN1,1.0";
    sim::Fault fault;
    fault.identity = identity;
    simulator->set_fault(fault);
    const json answer = get_json("/api/identity");
    EXPECT_EQ(answer["instrument"], identity);
    EXPECT_EQ(answer["driver"], "Rev 1.0, 07/2007,CVI 7.0");
    auto result = client->Get("/api/identity");
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    // This header tells a browser to keep to the declared type, so the markup in the identity is
    // not taken for a page.
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(WebApi, SettingsReadFromTheInstrumentAndChangedThroughTheDriver) {
    const json before = get_json("/api/settings");
    EXPECT_EQ(before["timebase"], "500us");
    EXPECT_EQ(before["channels"][0]["range"], "4V");
    EXPECT_DOUBLE_EQ(before["channels"][0]["volts_per_division"].get<double>(), 0.5);

    simulator->clear_received();
    // The pretrigger is in divisions: -5 at 1 ms per division is -0.005 s, the value expected in
    // the SWE:OFFS:TIME command and again in trigger_position_s below.
    auto result = put_settings({{"timebase", "1ms"},
                                {"pretrigger", -5},
                                {"channels", {{{"input", 2}, {"range", "800mV"}, {"coupling", "ac"}, {"probe", 10}}}},
                                {"trigger", {{"source", 2}, {"level", 0.25}, {"slope", "falling"}, {"mode", "normal"}}}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const std::string sent = simulator->received();
    // The closing carriage return pins the whole value, so a longer number would not match.
    // TRIG:LEV is given without it and accepts further digits after 0.25.
    for (const char *command : {"DISP:TRAC:X:PDIV 1E-3\r", "SWE:OFFS:TIME -0.005\r", "VOLT2:RANG:PTP 800mV\r",
                                "INP2:COUP AC\r", "DISP:TRAC:Y:PDIV2 10\r", "TRIG:SEQ1:SLOP NEG\r", "TRIG:LEV 0.25",
                                "TRIG:SOUR INT2\r"})
        EXPECT_NE(sent.find(command), std::string::npos) << command << " in " << sent;
    EXPECT_EQ(sent.find("VOLT1:"), std::string::npos) << "channel 1 was not changed";

    const json after = body_of(result);
    EXPECT_EQ(after["timebase"], "1ms");
    // The array counts from 0, so index 1 is input 2, the one that was changed.
    EXPECT_EQ(after["channels"][1]["probe"], 10);
    EXPECT_EQ(after["trigger"]["mode"], "normal");
    EXPECT_DOUBLE_EQ(after["trigger_position_s"].get<double>(), -0.005);
}

TEST_F(WebApi, RefusedValuesGet400WithTheDriversMessageAndNothingIsSent) {
    get_json("/api/settings");  // known from here on, so a change needs no question first
    struct Case {
        json change;
        const char *field;
        const char *message;
    };
    // The cases mix values outside a parameter's range, names not in a list, a wrong JSON type and
    // an unknown key. The one with pretrigger 25.5 also carries a valid timebase: that must not be
    // sent either, so a change is refused as a whole.
    const Case cases[] = {
        {{{"channels", {{{"input", 1}, {"offset", 20.0}}}}}, "channels[0].offset", "Parameter 7"},
        {{{"channels", {{{"input", 1}, {"probe", 10}, {"range", "20mV"}}}}}, "channels[0].range", "INCONSISTENT"},
        {{{"channels", {{{"input", 1}, {"probe", 5}}}}}, "channels[0].probe", "Parameter 5"},
        {{{"trigger", {{"level", 900.0}}}}, "trigger.level", "Parameter 7"},
        {{{"trigger", {{"hold", 0.0}}}}, "trigger.hold", "Parameter 8"},
        {{{"timebase", "1ms"}, {"pretrigger", 25.5}}, "pretrigger", "Parameter 3"},
        {{{"cursors", {{"mode", "two"}, {"t2", 2001.0}}}}, "cursors.t2", "Parameter 6"},
        {{{"timebase", "7ms"}}, "timebase", "one of 1ns"},
        {{{"trigger", {{"slope", "up"}}}}, "trigger.slope", "one of falling, rising"},
        {{{"channels", {{{"input", 1}, {"on", "yes"}}}}}, "channels[0].on", "true or false"},
        {{{"volume", 11}}, "volume", "no such setting"},
    };
    // Cleared once, before the loop, so the check at the end covers all the cases and the
    // malformed body together. An empty record means that not even a query went out.
    simulator->clear_received();
    for (const Case &c : cases) {
        auto result = put_settings(c.change);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << c.change.dump();
        const json answer = body_of(result);
        EXPECT_EQ(answer["field"], c.field) << c.change.dump();
        EXPECT_NE(answer["error"].get<std::string>().find(c.message), std::string::npos) << answer.dump();
    }
    auto result = client->Put("/api/settings", "{not json", "application/json");
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(simulator->received(), "");
}

TEST_F(WebApi, TraceAsJsonAndAsLittleEndianSamplesWithTheSettingsInHeaders) {
    const json trace = get_json("/api/trace?channel=1");
    ASSERT_EQ(trace["samples"], VQD4K18_TRACE_SAMPLES);
    ASSERT_EQ(trace["volts"].size(), trace["times_s"].size());
    const double interval = trace["interval_s"];
    // Ten divisions of 500 us make 5 ms; over 50 000 samples that is 100 ns between samples.
    EXPECT_DOUBLE_EQ(interval, 10 * 500e-6 / VQD4K18_TRACE_SAMPLES);
    EXPECT_DOUBLE_EQ(trace["times_s"][1].get<double>() - trace["times_s"][0].get<double>(), interval);
    EXPECT_EQ(trace["settings"]["timebase"], "500us");

    // The same path as before: the Accept header alone selects the binary form, whose settings
    // then travel in the X- headers because the body is nothing but samples.
    auto binary = client->Get("/api/trace?channel=1", {{"Accept", "application/octet-stream"}});
    ASSERT_TRUE(binary);
    ASSERT_EQ(binary->status, 200);
    EXPECT_EQ(binary->get_header_value("Content-Type"), "application/octet-stream");
    ASSERT_EQ(binary->body.size(), 8u * VQD4K18_TRACE_SAMPLES);
    EXPECT_EQ(binary->get_header_value("X-Samples"), std::to_string(VQD4K18_TRACE_SAMPLES));
    EXPECT_EQ(binary->get_header_value("X-Range"), "4V");
    EXPECT_DOUBLE_EQ(std::stod(binary->get_header_value("X-Interval-S")), interval);
    EXPECT_DOUBLE_EQ(std::stod(binary->get_header_value("X-Volts-Per-Division")), 0.5);
    // Sample by sample the volts of the JSON form (the simulator's signal repeats acquisition to
    // acquisition), written least significant byte first.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(binary->body[i]); };
    for (std::size_t i : {std::size_t{0}, std::size_t{12345}, std::size_t{VQD4K18_TRACE_SAMPLES - 1}}) {
        std::uint64_t bits = 0;
        // Starts at the highest byte and shifts it up, so the result does not depend on this
        // machine's byte order. For 1.0 the bytes are six zeros, F0, 3F, and the loop builds
        // 0x3FF0000000000000.
        for (int b = 7; b >= 0; --b) bits = (bits << 8) | byte(8 * i + static_cast<std::size_t>(b));
        double value;
        std::memcpy(&value, &bits, sizeof value);
        EXPECT_NEAR(value, trace["volts"][i].get<double>(), 0.01) << "sample " << i;
    }

    const json envelope = get_json("/api/trace?channel=2&columns=400");
    EXPECT_EQ(envelope["envelope"]["min"].size(), 400u);
    EXPECT_FALSE(envelope.contains("volts"));
    // A square of 1 V: each column spans it or sits on one of its levels.
    EXPECT_NEAR(envelope["envelope"]["max"][0].get<double>(), 1.0, 0.05);

    // An input that does not exist, a missing channel and a width of zero columns are faults of
    // the request itself, hence 400. The switched-off input below is a valid request that the
    // present state cannot meet, hence 409.
    for (const char *bad : {"/api/trace?channel=3", "/api/trace", "/api/trace?channel=1&columns=0"})
        EXPECT_EQ(client->Get(bad)->status, 400) << bad;
    put_settings({{"channels", {{{"input", 2}, {"on", false}}}}});
    EXPECT_EQ(client->Get("/api/trace?channel=2")->status, 409);
}

TEST_F(WebApi, MeasurementWithItsUnitInEngineeringNotation) {
    const json reading = get_json("/api/measure?name=freq&channel=1");
    EXPECT_NEAR(reading["value"].get<double>(), 1000.0, 1.0);
    EXPECT_EQ(reading["unit"], "Hz");
    EXPECT_EQ(reading["text"], "1.000 kHz");
    EXPECT_EQ(client->Get("/api/measure?name=loudness&channel=1")->status, 400);
    EXPECT_EQ(client->Get("/api/measure?name=freq&channel=0")->status, 400);
}

TEST_F(WebApi, ActionsSendTheDriversCommands) {
    struct Case {
        const char *path, *command;
    };
    // Autoset has to stay last: the record is cleared in each pass, and the check after the loop
    // looks for the settings query that followed autoset.
    for (const Case &c : {Case{"/api/stop", "TRIG:RUN:STAT 0\r"}, Case{"/api/run", "TRIG:RUN:STAT 1\r"},
                          Case{"/api/single", ":INIT:NAME EDGE\r"}, Case{"/api/autoset", "AUTOS:EXE\r"}}) {
        simulator->clear_received();
        auto result = client->Post(c.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << c.path << ": " << result->body;
        EXPECT_NE(simulator->received().find(c.command), std::string::npos) << c.path << ": " << simulator->received();
    }
    // Autoset changes the settings on the instrument: they are read again.
    EXPECT_NE(simulator->received().find("DISP:TRAC:X:PDIV?"), std::string::npos);
    const json errors = get_json("/api/errors");
    EXPECT_TRUE(errors["errors"].empty()) << errors.dump();
}

// As curl -X POST sends it: no body and no Content-Length, which HTTP reads as an empty body.
TEST_F(WebApi, ActionWithoutContentLengthIsAnsweredAtOnce) {
    // A bare socket, so that the request has exactly these headers and no client library adds a
    // Content-Length.
    const int fd = connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    const std::string request = "POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // With MSG_NOSIGNAL a connection already closed by the server fails this check instead of
    // ending the test program with SIGPIPE.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pollfd answer{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&answer, 1, 1000), 1) << "no answer within a second";
    // The array is zeroed and only 12 of its 16 bytes are filled, so it stays terminated.
    // "HTTP/1.1 200" is exactly 12 characters.
    char head[16] = {};
    EXPECT_EQ(::recv(fd, head, 12, 0), 12);
    ::close(fd);
    EXPECT_EQ(std::string(head), "HTTP/1.1 200");
    EXPECT_NE(simulator->received().find("TRIG:RUN:STAT 0\r"), std::string::npos);
}

TEST_F(WebApi, StreamAnnouncesNewAcquisitionsAndTheScreenCarriesTheirEnvelopes) {
    int acquisitions = 0;
    std::string events;
    const auto started = Clock::now();
    // The request ends when the receiver returns false, at the third acquisition. A chunk may end
    // in the middle of an event, so the text is collected and counted again from its beginning
    // each time.
    client->Get("/api/stream", [&](const char *data, std::size_t length) {
        events.append(data, length);
        std::size_t at = 0;
        acquisitions = 0;
        while ((at = events.find("event: acquisition", at)) != std::string::npos) ++acquisitions, ++at;
        return acquisitions < 3;
    });
    EXPECT_GE(acquisitions, 3) << events;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));

    const json screen = get_json("/api/screen?columns=500");
    ASSERT_TRUE(screen.contains("acquisition")) << screen.dump();
    const json &traces = screen["acquisition"]["traces"];
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0]["min"].size(), 500u);
    EXPECT_EQ(screen["line"], "ok");
    EXPECT_EQ(screen["writable"], true);

    auto csv = client->Get("/download/traces.csv");
    ASSERT_EQ(csv->status, 200);
    // rfind from position 0 can only match at the very start, so this asks whether the file begins
    // with the instrument line.
    EXPECT_EQ(csv->body.rfind("# instrument: ", 0), 0u) << csv->body.substr(0, 200);
    EXPECT_NE(csv->body.find("\ntime_s,ch1_V,ch2_V\n"), std::string::npos);
    auto svg = client->Get("/download/screen.svg");
    ASSERT_EQ(svg->status, 200);
    EXPECT_NE(svg->body.find("<svg"), std::string::npos);
}

TEST_F(WebApi, LostLineAnswers503WithinTheTimeOut) {
    get_json("/api/settings");
    simulator->hang_up();
    const auto started = Clock::now();
    auto result = client->Get("/api/measure?name=freq&channel=1");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503) << result->body;
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(4500));
    // The status is still answered with the line gone, and reports the loss that the failed
    // measurement met.
    EXPECT_EQ(body_of(client->Get("/api/status"))["line"], "lost");
}

TEST_F(WebApi, HeldLockAnswers423NamingTheHolderAndSendsNothing) {
    get_json("/api/settings");
    instrument->locked_ = true;
    simulator->clear_received();
    // One request of each kind: a query, a change of settings and an action.
    const std::function<httplib::Result()> requests[] = {
        [&] { return client->Get("/api/identity"); },
        [&] { return put_settings({{"timebase", "1ms"}}); },
        [&] { return client->Post("/api/run"); },
    };
    for (const auto &request : requests) {
        auto result = request();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 423);
        EXPECT_EQ(body_of(result)["holder"], "VXI-11 client 192.0.2.7");
    }
    EXPECT_EQ(simulator->received(), "");
    EXPECT_EQ(body_of(client->Get("/api/status"))["holder"], "VXI-11 client 192.0.2.7");
}

TEST_F(WebApi, ForeignHostOrOriginIsRefused) {
    struct Case {
        httplib::Headers headers;
        int status;
    };
    // The first three vary the name the request was addressed to, where localhost and the IPv6
    // loopback pass. The last two keep the client's own Host and claim to come from another site's
    // page.
    const Case cases[] = {
        {{{"Host", "rebound.example:8080"}}, 403},
        {{{"Host", "localhost"}}, 200},
        {{{"Host", "[::1]:80"}}, 200},
        {{{"Origin", "http://other.example"}}, 403},
        {{{"Sec-Fetch-Site", "cross-site"}}, 403},
    };
    for (const Case &c : cases) {
        auto result = client->Get("/api/status", c.headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << c.headers.begin()->first << ": " << c.headers.begin()->second;
    }
    simulator->clear_received();
    // A change is refused on the same grounds, and before the instrument hears of it.
    auto result = client->Put("/api/settings", {{"Origin", "http://other.example"}}, json{{"timebase", "1ms"}}.dump(),
                              "application/json");
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(simulator->received(), "");
    // No cross-origin access is offered.
    EXPECT_FALSE(client->Get("/api/status")->has_header("Access-Control-Allow-Origin"));
}

// Beyond loopback: a network namespace of this test's own, with an address that is not a loopback one.
class WebApiBeyondLoopback : public WebApi {
protected:
    void SetUp() override {
        // unshare moves only the calling thread, and threads started from it later inherit the
        // namespace, the server's among them. It needs privileges, hence the skip. Each test gets
        // a fresh namespace, so adding the same address again does not clash.
        if (unshare(CLONE_NEWNET) != 0 ||
            // An address of another network on the namespace's loopback interface: a client that
            // connects to it comes from it, an address beyond loopback.
            std::system("ip link set lo up && ip addr add 192.0.2.1/32 dev lo") != 0)
            GTEST_SKIP() << "no network namespace of our own here: " << std::strerror(errno);
        web::WebOptions options;
        options.listen = "192.0.2.1";
        options.token = "0123456789abcdef0123456789abcdef";
        start(options);
        client = std::make_unique<httplib::Client>("192.0.2.1", server->port());
    }
};

TEST_F(WebApiBeyondLoopback, ViewOnlyWithoutTheToken) {
    EXPECT_EQ(client->Get("/api/settings")->status, 200);
    // Cleared after the permitted read, whose queries would otherwise spoil the check that the
    // three refused requests sent nothing.
    simulator->clear_received();
    const std::string change = json{{"timebase", "1ms"}}.dump();
    EXPECT_EQ(client->Put("/api/settings", change, "application/json")->status, 403);
    EXPECT_EQ(client->Put("/api/settings", {{"X-Token", "wrong"}}, change, "application/json")->status, 403);
    EXPECT_EQ(client->Post("/api/stop")->status, 403);
    EXPECT_EQ(simulator->received(), "");
    EXPECT_EQ(body_of(client->Get("/api/status"))["writable"], false);

    EXPECT_EQ(client->Put("/api/settings", {{"X-Token", "0123456789abcdef0123456789abcdef"}}, change, "application/json")->status,
              200);
    // The token is taken from the query string as well as from the X-Token header.
    EXPECT_EQ(client->Post("/api/stop?token=0123456789abcdef0123456789abcdef")->status, 200);
    EXPECT_NE(simulator->received().find("DISP:TRAC:X:PDIV 1E-3"), std::string::npos);
}

TEST_F(WebApiBeyondLoopback, AllowListRefusesOtherAddresses) {
    server->stop();
    web::WebOptions options;
    options.listen = "192.0.2.1";
    ASSERT_TRUE(options.allow.allow("198.51.100.0/24"));
    server = std::make_unique<web::WebServer>(*instrument, options);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    client = std::make_unique<httplib::Client>("192.0.2.1", server->port());
    EXPECT_EQ(client->Get("/api/status")->status, 403);
}

TEST(PeerAddress, LoopbackIsThisMachineWhateverTheForm) {
    struct Case {
        const char *address;
        bool loopback;
    };
    // All of 127.x.x.x counts, as do the bracketed and IPv4-mapped forms. A name is not resolved,
    // so "localhost" is not loopback here, and neither is an empty address.
    for (const Case &c : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"::1", true}, Case{"[::1]", true},
                          Case{"::ffff:127.0.0.1", true}, Case{"192.0.2.1", false}, Case{"::ffff:192.0.2.1", false},
                          Case{"fe80::1", false}, Case{"localhost", false}, Case{"", false}})
        EXPECT_EQ(web::is_loopback(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace vqd4k18::test

// What a trace costs through the page's API against the driver's own read of it from the same
// simulator, on the same session: printed as a ratio, bounded only generously (the machine is
// shared, and the HTTP client is part of the figure).
#include "support/scope_fixture.h"
#include "support/direct_instrument.h"
#include "web/scope.h"
#include "web/web_server.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace vqd4k18::test {
namespace {

constexpr int kRounds = 30;

// The best time of each, run in turns so that both see the same load of the machine.
std::pair<double, double> best_seconds(const std::function<void()> &first, const std::function<void()> &second) {
    auto time = [](const std::function<void()> &run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::pair<double, double> best{1e9, 1e9};
    for (int i = 0; i < kRounds; ++i) {
        best.first = std::min(best.first, time(first));
        best.second = std::min(best.second, time(second));
    }
    return best;
}

TEST(WebSpeed, TraceAsSamplesCostsLittleMoreThanTheDriversRead) {
    auto simulator = start_simulator();
    ASSERT_TRUE(simulator);
    DirectInstrument instrument("ASRL" + simulator->device_path() + "::INSTR");
    ASSERT_GE(instrument.open_status(), VI_SUCCESS);
    web::WebServer server(instrument, {});
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(30, 0);
    const httplib::Headers binary{{"Accept", "application/octet-stream"}};
    ASSERT_EQ(client.Get("/api/settings")->status, 200);  // the settings known from here on

    auto driver_read = [&] {
        web::Trace trace;
        ViStatus status = VI_SUCCESS;
        instrument.run([&](ViSession vi) { return status = web::read_trace(vi, 1, trace); }, std::chrono::seconds(5));
        ASSERT_GE(status, VI_SUCCESS);
        ASSERT_EQ(trace.volts.size(), static_cast<std::size_t>(VQD4K18_TRACE_SAMPLES));
    };
    auto api_read = [&] {
        auto result = client.Get("/api/trace?channel=1", binary);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200);
        ASSERT_EQ(result->body.size(), 8u * VQD4K18_TRACE_SAMPLES);
    };
    const auto [driver, api] = best_seconds(driver_read, api_read);
    std::printf("a 50 000-sample trace: the driver's read %.2f ms, GET /api/trace as samples %.2f ms: %.2fx\n",
                driver * 1e3, api * 1e3, api / driver);
    EXPECT_LT(api / driver, 3.0);
    server.stop();
}

}  // namespace
}  // namespace vqd4k18::test

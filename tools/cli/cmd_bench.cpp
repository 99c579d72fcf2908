// bench: how fast the driver talks to this instrument, and what that costs over the bare bytes of
// the same exchanges on the same transport.
#include "command_support.h"
#include "json.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vqd4k18::cli {

namespace {

constexpr const char *kBenchUsage =
    "usage: vqd4k18 bench [--rounds N] [--json] [--resource NAME]\n"
    "\n"
    "Measures, in N rounds (default 7) that take the driver's call and its bare counterpart in\n"
    "turns, and reports the medians:\n"
    "  *IDN? round trips per second    vqd4k18_revisionQuery, against writing \"*IDN?\" and\n"
    "                                  reading the answer line through the extension's raw I/O\n"
    "  trace reads per second, MB/s    vqd4k18_readChToArr of channel 1 (its channel check,\n"
    "                                  the block, the status query and the decoding to volts),\n"
    "                                  against the same three queries and their answers' bytes\n"
    "                                  (\":DISP:TRAC:STAT1?\", \"TRAC? INT1\", \"*ESR?\")\n"
    "  configuration calls per second  vqd4k18_runAcquisition (run), against one \"*ESR?\"\n"
    "                                  round trip, the status query each such call ends with\n"
    "and for each the ratio of the driver's time to the bare one. The instrument is left\n"
    "acquiring. --json prints one JSON object.\n";

constexpr int kDefaultRounds = 7;
constexpr int kLongestRounds = 1000;
// Serves both as the size of the BareExchange buffer and as the count passed when the length of an
// answer is not known: 1u << 20 is 1048576 bytes.
constexpr std::size_t kLongestAnswer = 1u << 20;
constexpr ViUInt32 kTrailerWaitMs = 200;  // how long the end of an answer is waited for, once

using Clock = std::chrono::steady_clock;

// Takes its values by copy, because nth_element reorders them and the caller's figures stay in
// round order. The list must not be empty. With 7 values the result is the one at index 3 of the
// sorted order; with an even count it is the upper of the two middle values, so 4 values give
// index 2, not an average.
double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Seconds per call of each side, one figure per round.
struct Figures {
    // Not owned: it points at a string literal, used both as the row label of the table and as
    // "name" in the JSON.
    const char *name;
    int calls_per_round;
    std::function<void()> driver, bare;
    std::vector<double> driver_s, bare_s;
};

// Appends one figure to each side: the time of the whole batch divided by the number of calls, so
// 50 calls in 0.5 s are stored as 0.01 s. The loop goes over pointers, so the figures land in f
// itself and neither the functions nor the vectors are copied.
void time_round(Figures &f) {
    for (auto [call, into] : {std::make_pair(&f.driver, &f.driver_s), std::make_pair(&f.bare, &f.bare_s)}) {
        const auto start = Clock::now();
        for (int i = 0; i < f.calls_per_round; ++i) (*call)();
        into->push_back(std::chrono::duration<double>(Clock::now() - start).count() / f.calls_per_round);
    }
}

// The extension's raw I/O: the bytes of an exchange and nothing else.
class BareExchange {
public:
    explicit BareExchange(const Instrument &scope) : scope_(scope), buffer_(kLongestAnswer) {}

    void write(const std::string &command) const { send(scope_, command); }

    // Reads up to count bytes as they come: a text answer to its line end, or (binary) exactly
    // count bytes. The bytes read.
    std::size_t read(std::size_t count, bool binary) {
        // Each pass writes behind what is already there, so an answer that arrives in pieces ends
        // up contiguous. count must not exceed kLongestAnswer, the size of the buffer.
        std::size_t have = 0;
        while (have < count) {
            ViUInt32 got = 0;
            ViInt32 reason = 0;
            const ViStatus status = vqd4k18ext_read(scope_.session(), buffer_.data() + have,
                                                    static_cast<ViUInt32>(count - have), binary ? VI_TRUE : VI_FALSE,
                                                    &got, &reason);
            // Added before the status is looked at, so bytes that came in ahead of a time-out
            // still count.
            have += got;
            // A time-out ends the read instead of failing it, and so has to be tested before
            // check() sees the status. trace_answer_size depends on this: on a stream the pause is
            // the only sign that the answer is over.
            if (status == VI_ERROR_TMO || reason == VQD4K18EXT_READ_TIMEOUT) break;
            scope_.check(status, "reading an answer");
            if (reason == VQD4K18EXT_READ_END) break;
        }
        return have;
    }

    void query_line(const std::string &query) {
        write(query);
        read(kLongestAnswer, false);
    }

    void set_timeout(ViUInt32 ms) const { scope_.check(vqd4k18ext_setTimeout(scope_.session(), ms), "setting the time-out"); }
    ViUInt32 timeout() const {
        ViUInt32 ms = 0;
        scope_.check(vqd4k18ext_getTimeout(scope_.session(), &ms), "reading the time-out");
        return ms;
    }

private:
    // Only a reference, so the Instrument has to outlive this object; run_bench declares scope
    // ahead of bare for that.
    const Instrument &scope_;
    // Allocated once and overwritten from its start by each read, so no allocation falls into the
    // timed calls. Callers get only the number of bytes.
    std::vector<ViByte> buffer_;
};

// The size of the trace answer, learnt once: its bytes to END, or on a stream (which has no
// end of message) to the first pause of the line.
std::size_t trace_answer_size(BareExchange &bare, const std::string &query) {
    const ViUInt32 timeout = bare.timeout();
    // With the session's own time-out, a stream would hold the caller for that whole time after
    // the last byte. The short wait is spent here, before the timed rounds; they know the size and
    // stop by count.
    bare.set_timeout(kTrailerWaitMs);
    bare.write(query);
    const std::size_t size = bare.read(kLongestAnswer, true);
    // The timed calls, the driver's included, must run under the session's usual time-out again.
    bare.set_timeout(timeout);
    return size;
}

int run_bench(Args &args, const Globals &globals) {
    const auto rounds_text = args.value("--rounds");
    // Without --rounds the default is in range, so the error below is reached only when
    // rounds_text holds a value.
    const int rounds = rounds_text ? parse_integer("--rounds", *rounds_text) : kDefaultRounds;
    if (rounds < 1 || rounds > kLongestRounds)
        throw UsageError("--rounds: " + *rounds_text + " is not a count from 1 to " + std::to_string(kLongestRounds));
    const bool json = args.flag("--json");
    no_positionals(args);

    // Opened only after the options have passed, so a usage error never touches the instrument.
    Instrument scope(choose_target(globals.resource));
    const ViSession vi = scope.session();
    BareExchange bare(scope);
    // The size probe and the timed bare side share this one string, so the size learnt belongs to
    // the query that is timed.
    const std::string trace_query = "TRAC? INT1\r";
    scope.check(vqd4k18_runAcquisition(vi, VI_TRUE), "starting an acquisition");
    const std::size_t trace_bytes = trace_answer_size(bare, trace_query);
    // A size of 0 would let each bare trace read pass its length check without reading a byte.
    if (trace_bytes == 0) throw std::runtime_error("the instrument sent no trace");

    ViChar driver_revision[VQD4K18_DRIVER_REVISION_SIZE] = "", identity[VQD4K18_INSTRUMENT_REVISION_SIZE] = "";
    std::vector<ViReal64> volts(VQD4K18_TRACE_SAMPLES);
    ViInt32 samples = 0;
    ViReal64 start = 0, interval = 0;
    // The order matters: the report below recognises the trace entry by its index, 1. The lambdas
    // capture by reference, so the buffers above must stay in scope until the last round. With the
    // default 7 rounds, each side makes 350, 35 and 350 calls.
    std::vector<Figures> figures = {
        {"*IDN? round trips", 50,
         [&] { scope.check(vqd4k18_revisionQuery(vi, driver_revision, identity), "reading the identity"); },
         [&] { bare.query_line("*IDN?\r"); }, {}, {}},
        {"trace reads", 5,
         [&] {
             scope.check(vqd4k18_readChToArr(vi, 0, volts.data(), &samples, &start, &interval),
                         "reading the trace of channel 1");
         },
         [&] {
             bare.query_line(":DISP:TRAC:STAT1?\r");
             bare.write(trace_query);
             // A short answer would take less time and make the bare side look faster than it is,
             // so it ends the run.
             if (bare.read(trace_bytes, true) != trace_bytes) throw std::runtime_error("a trace answer came short");
             bare.query_line("*ESR?\r");
         },
         {}, {}},
        {"configuration calls", 50,
         [&] { scope.check(vqd4k18_runAcquisition(vi, VI_TRUE), "starting an acquisition"); },
         [&] { bare.query_line("*ESR?\r"); }, {}, {}},
    };
    // The three measurements alternate within each round instead of running one after the other,
    // so a slow change in the line or the instrument spreads over all of them.
    for (int round = 0; round < rounds; ++round)
        for (Figures &f : figures) time_round(f);

    std::vector<std::string> objects;
    if (!json) {
        std::printf("resource: %s\n%d rounds, medians; bare: the same bytes through the raw I/O\n\n", scope.resource_name().c_str(), rounds);
        std::printf("%-22s %12s   %12s   %7s\n", "", "driver", "bare", "ratio");
    }
    for (const Figures &f : figures) {
        // The ratio is taken between the two medians, not as the median of per-round ratios.
        // Medians of 0.010 s and 0.008 s print as 100 /s, 125 /s and 1.25x.
        const double driver_s = median(f.driver_s), bare_s = median(f.bare_s);
        const bool trace = &f == &figures[1];
        if (json) {
            JsonObject o;
            o.text("name", f.name).number("driver_per_s", 1 / driver_s).number("bare_per_s", 1 / bare_s).number("ratio", driver_s / bare_s);
            // A megabyte is 1e6 bytes here. Both rates divide the bytes of the trace answer alone
            // by the time of the whole exchange, status queries included.
            if (trace) o.integer("bytes", static_cast<long long>(trace_bytes)).number("driver_mb_per_s", trace_bytes / driver_s / 1e6).number("bare_mb_per_s", trace_bytes / bare_s / 1e6);
            // Collected and printed once after the loop, so that standard output carries a single
            // JSON object.
            objects.push_back(o.str());
            continue;
        }
        std::printf("%-22s %9.0f /s   %9.0f /s   %6.2fx\n", f.name, 1 / driver_s, 1 / bare_s, driver_s / bare_s);
        if (trace)
            std::printf("%-22s %9.1f MB/s %9.1f MB/s (%zu bytes)\n", "", trace_bytes / driver_s / 1e6, trace_bytes / bare_s / 1e6, trace_bytes);
    }
    if (json)
        std::printf("%s\n", JsonObject().text("resource", scope.resource_name()).integer("rounds", rounds).json("figures", json_array(objects)).str().c_str());
    return 0;
}

}  // namespace

const Subcommand kBench{"bench", "how fast the driver talks to the instrument, against the bare bytes", kBenchUsage, run_bench};

}  // namespace vqd4k18::cli

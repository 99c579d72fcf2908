// The HTTP side: the checks every request passes, the API's routes, the acquisitions read for
// the page and the events that announce them.
#include "web/web_server.h"

#include "web/page_assets.h"
#include "web/peer_address.h"
#include "web/scope.h"
#include "format/engineering.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vqd4k18::web {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// POST paths under /api/ that the pre-routing handler passes to action_route. Its last branch runs
// autoset for whatever is not run, stop or single, so a name added here needs a branch of its own
// there.
constexpr const char *kActions[] = {"run", "stop", "single", "autoset"};
constexpr int kMostStreams = 8;
// An open event stream keeps its worker thread for as long as it lasts. With 8 streams at most and
// 16 threads, 8 threads remain for the other requests even when every stream place is taken.
constexpr int kThreads = kMostStreams + 8;
// 65536 bytes, given to the HTTP library as its limit on request bodies.
constexpr std::size_t kLargestBody = 64 * 1024;
constexpr int kMostColumns = 4000;
constexpr int kDefaultColumns = 1000;
// The page counts as watching this long after it last asked for the screen.
constexpr auto kViewerLinger = std::chrono::seconds(3);
// The longest a stream stays silent. A changed status reaches the page within about this time, and
// the regular write is what shows that the client has gone.
constexpr auto kStreamHeartbeat = std::chrono::seconds(1);
// After a failed acquisition the next waits this long: a lost line is not hammered.
constexpr auto kRetryPause = std::chrono::milliseconds(300);

// Statuses that say the line is gone or not answering, not that a value was wrong.
bool line_failure(ViStatus status) {
    // A timeout counts as a lost line too: exchange then sets the line state to "lost" and failed
    // answers 503 rather than 502.
    return status == VI_ERROR_TMO || status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO ||
           status == VI_ERROR_INV_OBJECT || status == VI_ERROR_RSRC_NFOUND;
}

bool parameter_status(ViStatus status) {
    // The range test relies on the driver's parameter codes being consecutive and rising from 1 to
    // 8; the status for an inconsistent sixth parameter lies apart and is compared on its own.
    return (status >= VI_ERROR_PARAMETER1 && status <= VI_ERROR_PARAMETER8) ||
           status == VQD4K18_ERROR_PARAM6_INCONSISTENT;
}

std::string hex_status(ViStatus status) {
    // Error statuses are negative numbers; the cast gives their 32 bits as eight hex digits, so
    // VI_ERROR_CONN_LOST reads "0xBFFF00A6". That is 10 characters and the terminator, within the
    // 16 of the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

// With its default error handler dump throws on bytes that are not UTF-8, which would turn an odd
// instrument text into a failed request; hence the replacing handler.
void send_json(httplib::Response &res, int code, const json &body) {
    res.status = code;
    // Replacement characters for bytes that are not UTF-8: the instrument's text is shown as it came.
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response &res, int code, const std::string &message, json extra = json::object()) {
    // extra has to be a JSON object, since a string key on any other non-null value throws. A
    // field "error" already in it is overwritten by the message.
    extra["error"] = message;
    send_json(res, code, extra);
}

// The host part of a Host or Origin value: "[::1]:8080" gives "[::1]", "localhost:80" "localhost".
std::string host_part(const std::string &authority) {
    // An IPv6 address contains colons itself, so a bracketed one is cut after the bracket, not at
    // the first colon. With no closing bracket the whole text is returned.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    // Without a colon find gives npos and substr returns the whole text. An IPv6 address without
    // brackets, such as "::1", gives an empty host.
    return authority.substr(0, authority.find(':'));
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can have for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string machine_name() {
    // The buffer starts zeroed and one byte is held back from gethostname, so the name is
    // terminated even if it is cut short. On failure the result is empty, which admitted and url
    // both test for.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return lower(name);
}

// Equal texts compared in a time that does not depend on where they differ.
bool same_secret(const std::string &a, const std::string &b) {
    // The loop indexes both texts by a's size, so different lengths have to be ruled out first.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // XOR gives zero only for equal bytes, and OR keeps each bit that ever differed: 0x61 against
    // 0x63 leaves 0x02, which later equal bytes cannot clear. The loop has no early exit.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The columns parameter as a number, 1000 when it is absent, or -1 when it is unusable, which the
// routes answer with 400. trace_route and stream_route test for the parameter first, because there
// its absence means no envelope.
int columns_of(const httplib::Request &req) {
    if (!req.has_param("columns")) return kDefaultColumns;
    const std::string text = req.get_param_value("columns");
    // Digits only, and five at most, keep stoi from throwing: the largest text that passes is
    // 99999. The range test below then refuses "0" and "4001", while "0500" counts as 500.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int columns = std::stoi(text);
    return columns >= 1 && columns <= kMostColumns ? columns : -1;
}

// The samples as little-endian IEEE 754 doubles: this machine's own bytes when it is a
// little-endian one, each value's bytes reversed otherwise.
std::string little_endian_samples(const std::vector<double> &volts) {
    // Eight bytes a sample and no header: 3 samples give 24 bytes. The count travels separately,
    // in X-Samples.
    std::string out(volts.size() * sizeof(double), '\0');
    std::memcpy(out.data(), volts.data(), out.size());
    // Decided at compile time; each group of 8 bytes is reversed in place, so the order of the
    // samples stays as it was.
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
        for (std::size_t i = 0; i < out.size(); i += sizeof(double)) std::reverse(out.begin() + i, out.begin() + i + 8);
    return out;
}

}  // namespace

// Makes a token of 32 hex digits from 16 random bytes of the system. It throws when they cannot be
// read in full, so a token made of the zeroed buffer is never returned.
std::string new_token() {
    unsigned char bytes[16] = {};
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char *>(bytes), sizeof bytes)) throw std::runtime_error("no random source");
    std::string token;
    char digits[3];
    for (unsigned char b : bytes) {
        // Two digits with a leading zero, so 0x0a gives "0a" and each token has the same length.
        // The three characters of digits are those two and the terminator.
        std::snprintf(digits, sizeof digits, "%02x", b);
        token += digits;
    }
    return token;
}

// What the request handlers and the acquiring thread share. The mutex guards the changing fields
// declared after it, up to streams. It is not recursive and is never held during an exchange: the
// bodies run there take it themselves through current_settings, keep_settings and forget_settings,
// and exchange takes it afterwards. Calling any of these with the mutex held would deadlock.
struct WebServer::State {
    State(HeldInstrument &instrument, WebOptions options) : instrument(instrument), options(std::move(options)) {}

    HeldInstrument &instrument;
    // Constant after construction, so handlers read it without the mutex.
    const WebOptions options;
    httplib::Server http;
    std::thread listener, acquirer;
    // 0 until start has bound a port and -1 after a failed bind. It is written before the threads
    // start and only read after that.
    int port = 0;
    const std::string own_name = machine_name();

    std::mutex mutex;
    // One condition for several waits: the acquiring thread waits for viewers or the stop, streams
    // wait for a new sequence or the stop. Their predicates differ, so it is signalled with
    // notify_all; notify_one could wake a thread that has nothing to do.
    std::condition_variable changed;
    bool stopping = false;
    // The gateway's record of the settings. It begins with the defaults and is still what
    // current_settings returns when the instrument cannot be asked for its own.
    Settings settings;
    bool settings_known = false;
    bool settings_readable = true;  // false once the instrument did not answer its setting queries
    // Kept from the last time it was asked, so that a download need not ask the instrument again.
    std::optional<Identity> identity;
    // Replaced as a whole and not changed once published. Readers copy the pointer under the mutex
    // and then use the acquisition without it, even while a newer one takes its place.
    std::shared_ptr<const Acquisition> latest;
    // Counts the acquisitions that succeeded. 0 means none yet, which is also where each stream
    // starts, so a new stream gets an existing acquisition at once.
    std::uint64_t sequence = 0;
    std::string line_state = "ok";  // "ok", "locked" or "lost", as the last exchange found it
    std::string last_error;
    Clock::time_point viewer_seen{};
    // Open event streams: raised in stream_route and lowered when the library releases the
    // stream's provider. Above zero it keeps the acquiring thread at work.
    int streams = 0;

    // ---- Exchanges with the instrument -----------------------------------------------------

    struct Outcome {
        // To be looked at before status: status is set only by a body that ran, and otherwise
        // remains VI_SUCCESS.
        Hold hold = Hold::done;
        ViStatus status = VI_SUCCESS;
    };

    // The way each route and the acquiring thread reach the instrument. The body runs through
    // HeldInstrument::run with the session, its status is kept beside the hold's result, and the
    // line state is then updated. Calls a body makes belong to one hold, so whatever has to match,
    // such as settings and samples, belongs in one body.
    Outcome exchange(const std::function<ViStatus(ViSession)> &body) {
        Outcome outcome;
        outcome.hold = instrument.run([&](ViSession vi) { return outcome.status = body(vi); }, options.hold_wait);
        std::lock_guard<std::mutex> lock(mutex);
        const std::string before = line_state;
        // Only a lock or a lost line changes the state from "ok". A refused value or a busy
        // instrument says nothing against the line and is told to the caller alone.
        if (outcome.hold == Hold::locked) line_state = "locked";
        else if (outcome.hold == Hold::lost || line_failure(outcome.status)) line_state = "lost";
        else line_state = "ok";
        if (line_state != before) changed.notify_all();
        return outcome;
    }

    // Answers a lock, a lost line or a failed status; false when the exchange succeeded.
    bool failed(const Outcome &outcome, httplib::Response &res, const std::string &what) {
        // The hold is judged first, since without a completed hold the status means nothing. When
        // this function returns true the response is already written, and the route must return
        // without writing another.
        if (outcome.hold == Hold::locked) {
            // Asked anew after the refused attempt, so the holder may have gone by now or be
            // unknown: the text then says "another client" and the JSON field is null.
            const auto holder = instrument.lock_holder();
            send_error(res, 423, "the instrument is locked by " + holder.value_or("another client") + "; " + what + " waits",
                       {{"holder", holder ? json(*holder) : json(nullptr)}});
            return true;
        }
        if (outcome.hold == Hold::lost) {
            send_error(res, 503, "the line to the instrument is lost; " + what + " is not possible now");
            return true;
        }
        if (outcome.hold == Hold::busy) {
            res.set_header("Retry-After", "1");
            send_error(res, 503, "the instrument stayed busy with other clients; " + what + " did not run");
            return true;
        }
        // VISA warnings are positive and count as success; only negative statuses are errors.
        if (outcome.status >= VI_SUCCESS) return false;
        const std::string text = what + ": " + status_text(outcome.status);
        json extra{{"status", outcome.status}, {"status_hex", hex_status(outcome.status)}};
        // The code tells the client where the trouble is: 503 for a line that does not answer, 400
        // for a value the driver refused, 502 for any other failure of the instrument or driver.
        // The body has the status both as a signed number and in hex.
        if (line_failure(outcome.status)) send_error(res, 503, text, extra);
        else if (parameter_status(outcome.status)) send_error(res, 400, text, extra);
        else send_error(res, 502, text, extra);
        return true;
    }

    // The settings, read from the instrument once they are not known (at the start, after
    // autoset or a failed change) and the instrument answers the queries for them.
    Settings current_settings(ViSession vi) {
        {
            // To be called inside an exchange, as it may query the instrument, and with the mutex
            // free. The lock is taken for the test, released during the slow queries and taken
            // again to store the result.
            std::lock_guard<std::mutex> lock(mutex);
            if (settings_known || !settings_readable) return settings;
        }
        Settings read;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The queries start from the recorded values, not from defaults.
            read = settings;
        }
        const bool ok = read_settings(vi, read);
        std::lock_guard<std::mutex> lock(mutex);
        if (ok) {
            settings = read;
            settings_known = true;
        } else {
            settings_readable = false;
        }
        return settings;
    }

    // Marks the record as no longer matching the instrument but keeps its values as the starting
    // point; the next current_settings asks again if the instrument answers such queries.
    void forget_settings() {
        std::lock_guard<std::mutex> lock(mutex);
        settings_known = false;
    }

    // Records settings as the instrument's own, which spares the next exchange the queries. Only
    // right after send_change has succeeded with these same values.
    void keep_settings(const Settings &s) {
        std::lock_guard<std::mutex> lock(mutex);
        settings = s;
        settings_known = true;
    }

    // A writing request needs a client on loopback or one that shows the token.
    bool may_write(const httplib::Request &req) const {
        if (is_loopback(req.remote_addr)) return true;
        // Without a configured token nobody beyond loopback may write. This test has to come
        // before the comparison, because a request that shows no token gives an empty text, which
        // would equal an empty token.
        if (options.token.empty()) return false;
        // The header wins: when it is present, the token in the query is not looked at, even if
        // the header is wrong.
        const std::string shown = req.has_header("X-Token") ? req.get_header_value("X-Token")
                                                              : req.get_param_value("token");
        return same_secret(shown, options.token);
    }

    // The checks every request passes before its route: the client's address, a Host that
    // names this machine (a page of another site that a rebound name points here is refused),
    // no other origin, and the token for writes from beyond loopback.
    bool admitted(const httplib::Request &req, httplib::Response &res) const {
        // An address that cannot be parsed is refused like one outside the allowed ranges.
        const auto peer = socket_address(req.remote_addr);
        if (!peer || !options.allow.allows(reinterpret_cast<const sockaddr *>(&*peer))) {
            send_error(res, 403, "this address may not use the scope's page");
            return false;
        }
        const std::string host = lower(host_part(req.get_header_value("Host")));
        // A rebound name arrives in Host as a name, not as digits, so a numeric address is
        // accepted without comparing it with this machine's own.
        const bool numeric = address_bytes(host).has_value();
        // The test for an empty own_name matters: without it, a request with no Host would match a
        // machine whose name could not be read.
        const bool known_name = host == "localhost" || (!own_name.empty() && (host == own_name || host == own_name + ".local"));
        if (!numeric && !known_name) {
            send_error(res, 403, "the page is served under this machine's name or address only");
            return false;
        }
        if (req.has_header("Origin")) {
            const std::string origin = lower(req.get_header_value("Origin"));
            if (origin != "http://" + lower(req.get_header_value("Host"))) {
                send_error(res, 403, "requests from other sites are refused");
                return false;
            }
        }
        // Browsers send this header by themselves, also on many requests that carry no Origin. For
        // other clients it is absent, reads as empty and passes.
        if (req.get_header_value("Sec-Fetch-Site") == "cross-site") {
            send_error(res, 403, "requests from other sites are refused");
            return false;
        }
        // GET and HEAD count as reading, whatever their route; a route that changes the scope must
        // therefore use another method to come under the token.
        if (req.method != "GET" && req.method != "HEAD" && !may_write(req)) {
            send_error(res, 403, "beyond this machine the page only shows the scope: changes need the gateway's token");
            return false;
        }
        return true;
    }

    // ---- Acquisitions for the page -------------------------------------------------------

    bool watched() const { return streams > 0 || Clock::now() - viewer_seen < kViewerLinger; }

    // Body of the acquiring thread. Each round waits until somebody watches, reads the settings
    // and traces in one exchange, publishes them or the error, and sleeps until the next frame is
    // due. With no viewer the instrument is left alone.
    void acquire_loop() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Woken by screen_route and stream_route when a viewer appears and by stop. The
                // stop is tested first, so the thread ends even while pages are watching.
                changed.wait(lock, [&] { return stopping || watched(); });
                if (stopping) return;
            }
            // The pause counts from here, not from the end of the reading: with a frame interval
            // of 200 ms and a reading of 150 ms, the wait is 50 ms; a reading longer than the
            // interval is followed by the next at once.
            const auto started = Clock::now();
            // A new object each round, since handlers may still be using the one published before.
            auto acquisition = std::make_shared<Acquisition>();
            const Outcome outcome = exchange([&](ViSession vi) {
                // Read in the same hold as the traces, so that the scale stored with an
                // acquisition is the one its samples were taken with.
                acquisition->settings = current_settings(vi);
                return read_traces(vi, *acquisition);
            });
            auto pause = options.frame_interval;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (outcome.hold == Hold::done && outcome.status >= VI_SUCCESS) {
                    // A failed round neither counts nor replaces latest: the page keeps the last
                    // good traces and shows the error beside them.
                    acquisition->sequence = ++sequence;
                    latest = acquisition;
                    last_error.clear();
                } else {
                    last_error = outcome.hold == Hold::locked ? "the instrument is locked by another client"
                                 : outcome.hold == Hold::lost ? "the line to the instrument is lost"
                                 : outcome.hold == Hold::busy ? "the instrument is busy with other clients"
                                                              : "reading the traces: " + status_text(outcome.status);
                    // The longer of the two: a frame interval of 100 ms becomes 300 ms after a
                    // failure, one of 500 ms stays.
                    pause = std::max<std::chrono::milliseconds>(pause, kRetryPause);
                }
                changed.notify_all();
            }
            std::unique_lock<std::mutex> lock(mutex);
            // Signals meant for others do not shorten the pause, because the predicate looks only
            // at stopping; a stop ends it at once.
            changed.wait_until(lock, started + pause, [&] { return stopping; });
            if (stopping) return;
        }
    }

    json status_json(const httplib::Request &req) {
        // Asked before the mutex is taken, so that a call into the held instrument never runs
        // under it.
        const auto holder = instrument.lock_holder();
        std::lock_guard<std::mutex> lock(mutex);
        return {{"line", line_state},
                {"holder", holder ? json(*holder) : json(nullptr)},
                {"error", last_error.empty() ? json(nullptr) : json(last_error)},
                {"sequence", sequence},
                {"writable", may_write(req)}};
    }

    // ---- Routes --------------------------------------------------------------------------

    void identity_route(const httplib::Request &, httplib::Response &res) {
        Identity id;
        // Asks the instrument each time rather than answering from the kept identity, and
        // refreshes that one for the downloads.
        const Outcome outcome = exchange([&](ViSession vi) { return read_identity(vi, id); });
        if (failed(outcome, res, "asking the identity")) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            identity = id;
        }
        send_json(res, 200, {{"instrument", id.instrument}, {"driver", id.driver}});
    }

    void settings_route(const httplib::Request &, httplib::Response &res) {
        Settings s;
        const Outcome outcome = exchange([&](ViSession vi) {
            s = current_settings(vi);
            // current_settings reports no failure of its own, falling back on the record, so only
            // a hold that was not granted leads to an error answer here.
            return VI_SUCCESS;
        });
        if (failed(outcome, res, "reading the settings")) return;
        send_json(res, 200, to_json(s));
    }

    void change_settings_route(const httplib::Request &req, httplib::Response &res) {
        // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
        // Only the syntax is judged here; names, types and ranges are left to plan_change.
        const json change = json::parse(req.body, nullptr, false);
        if (change.is_discarded()) return send_error(res, 400, "the settings must be a JSON object");
        // The values are planned on the settings as known, and refused before any exchange.
        Settings s;
        Outcome outcome = exchange([&](ViSession vi) {
            s = current_settings(vi);
            return VI_SUCCESS;
        });
        if (failed(outcome, res, "reading the settings")) return;
        ChangeGroups groups;
        // On success plan_change has altered s to the wanted settings and marked in groups which
        // operations have to be sent; on a refusal s is unchanged and the request ends here.
        if (const auto refusal = plan_change(change, s, groups)) {
            json extra{{"field", refusal->field}};
            // VI_SUCCESS in a refusal means that a name or type was wrong before the driver's
            // checks, so there is no status to report.
            if (refusal->status != VI_SUCCESS) {
                extra["status"] = refusal->status;
                extra["status_hex"] = hex_status(refusal->status);
            }
            return send_error(res, 400, refusal->message, extra);
        }
        std::optional<Refusal> failure;
        std::vector<ErrorEntry> queue;
        outcome = exchange([&](ViSession vi) {
            failure = send_change(vi, s, groups);
            // Read while the instrument is still held, so that the entries are fetched along with
            // the failure that caused them.
            if (failure && failure->status == VQD4K18_ERROR_INSTRUMENT) read_error_queue(vi, queue);
            // Still holding the instrument: the next acquisition is read with the new settings.
            if (failure) forget_settings();
            else keep_settings(s);
            // Hands the driver's status to exchange, which judges the line by it, and to failed,
            // which picks the HTTP code.
            return failure ? failure->status : VI_SUCCESS;
        });
        if (failed(outcome, res, failure ? failure->message : "changing the settings")) {
            if (!queue.empty()) {
                // failed has already written the answer; its body is parsed back, given the
                // queue's entries and sent again under the same code.
                json body = json::parse(res.body);
                // The first push_back finds a null, made by the missing key, and turns it into an
                // array.
                for (const ErrorEntry &e : queue) body["instrument_errors"].push_back({{"code", e.code}, {"message", e.message}});
                send_json(res, res.status, body);
            }
            return;
        }
        send_json(res, 200, to_json(s));
    }

    void trace_route(const httplib::Request &req, httplib::Response &res) {
        // The channel has to be given here, while measure_route takes 1 when it is absent.
        const std::string channel = req.get_param_value("channel");
        if (channel != "1" && channel != "2") return send_error(res, 400, "channel must be 1 or 2");
        const int input = channel[0] - '0';
        const bool binary = req.get_header_value("Accept").find("application/octet-stream") != std::string::npos;
        // 0 stands for the full samples and -1 for an unusable number. The binary form always has
        // every sample; columns is checked for it but otherwise not used.
        const int columns = req.has_param("columns") ? columns_of(req) : 0;
        if (columns < 0) return send_error(res, 400, "columns must be a whole number from 1 to " + std::to_string(kMostColumns));
        Trace trace;
        Settings s;
        const Outcome outcome = exchange([&](ViSession vi) {
            // Settings and samples come from one hold, so the volts per division and the trigger
            // position in the answer fit the trace.
            s = current_settings(vi);
            return read_trace(vi, input, trace);
        });
        // A channel that is off is a state the user can change, so it gets 409 and a plain
        // sentence before failed would treat it as an error of the driver.
        if (outcome.hold == Hold::done && outcome.status == VQD4K18_ERROR_CHANNEL_NOT_ACTIVE)
            return send_error(res, 409, "channel " + channel + " is off", {{"status", outcome.status}});
        if (failed(outcome, res, "reading the trace of channel " + channel)) return;
        // Inputs count from 1, the settings' array from 0.
        const ChannelSettings &c = s.channels[static_cast<std::size_t>(input - 1)];
        if (binary) {
            char number[40];
            auto header = [&](const char *name, double value) {
                // 17 significant digits give back exactly the same double when parsed. The longest
                // such text has 24 characters, so 40 are enough.
                std::snprintf(number, sizeof number, "%.17g", value);
                res.set_header(name, number);
            };
            res.set_header("X-Channel", channel);
            res.set_header("X-Samples", std::to_string(trace.volts.size()));
            header("X-Interval-S", trace.interval_s);
            header("X-Trigger-Position-S", s.trigger_position_s());
            header("X-Volts-Per-Division", s.volts_per_division(input - 1));
            header("X-Offset-V", c.offset_v);
            // The JSON form is used for its names: range, coupling and timebase are plain numbers
            // in the settings, but clients get them as the user writes them.
            const json named = to_json(s);
            res.set_header("X-Range", named["channels"][input - 1]["range"].get<std::string>());
            res.set_header("X-Coupling", named["channels"][input - 1]["coupling"].get<std::string>());
            res.set_header("X-Probe", std::to_string(c.probe));
            res.set_header("X-Timebase", named["timebase"].get<std::string>());
            header("X-Timebase-S", s.timebase_s());
            // The samples have no times of their own: sample i lies at X-Trigger-Position-S plus i
            // times X-Interval-S, as the JSON form computes below.
            res.set_content(little_endian_samples(trace.volts), "application/octet-stream");
            return;
        }
        json body{{"channel", input}, {"samples", trace.volts.size()}, {"interval_s", trace.interval_s},
                  {"settings", to_json(s)}};
        if (columns > 0) {
            body["envelope"] = envelope(trace, s, columns);
        } else {
            json times = json::array();
            const double t0 = s.trigger_position_s();
            // Each time is multiplied out rather than added up, so rounding errors do not grow
            // along the trace. With t0 at -0.001 s and an interval of 1e-6 s, sample 500 lies at
            // -0.0005 s.
            for (std::size_t i = 0; i < trace.volts.size(); ++i) times.push_back(t0 + static_cast<double>(i) * trace.interval_s);
            body["times_s"] = std::move(times);
            body["volts"] = trace.volts;
        }
        send_json(res, 200, body);
    }

    void measure_route(const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.get_param_value("name");
        // The name and channel are settled before the exchange, so a mistyped request never
        // occupies the instrument.
        const auto measurement = measurement_of(name);
        if (!measurement) return send_error(res, 400, "no measurement is called \"" + name + "\"");
        const std::string channel = req.has_param("channel") ? req.get_param_value("channel") : "1";
        if (channel != "1" && channel != "2") return send_error(res, 400, "channel must be 1 or 2");
        Reading reading;
        const Outcome outcome =
            exchange([&](ViSession vi) { return read_measurement(vi, *measurement, channel[0] - '0', reading); });
        if (failed(outcome, res, "measuring " + name + " on channel " + channel)) return;
        // The bare value and unit are for programs, the text is the same reading formatted for
        // people.
        send_json(res, 200, {{"name", name}, {"channel", channel[0] - '0'}, {"value", reading.value},
                             {"unit", reading.unit}, {"text", format::engineering(reading.value, reading.unit)}});
    }

    void cursors_route(const httplib::Request &, httplib::Response &res) {
        Settings s;
        double t1 = 0, t2 = 0, dt = 0, tphase = 0, v1 = 0, v2 = 0, dv = 0, vphase = 0;
        const Outcome outcome = exchange([&](ViSession vi) {
            // The settings give the reference input, and the timebase and trigger position needed
            // to turn screen positions into seconds.
            s = current_settings(vi);
            return vqd4k18_readCursors(vi, static_cast<ViInt16>(s.cursors.reference), &t1, &t2, &dt, &tphase, &v1, &v2,
                                       &dv, &vphase);
        });
        if (failed(outcome, res, "reading the cursors")) return;
        // Positions run 0 to 2000 across the screen's 10 divisions.
        auto seconds = [&](double position) { return s.trigger_position_s() + position / 2000.0 * 10 * s.timebase_s(); };
        // At 500 us per division, position 500 is 2.5 divisions, or 1.25 ms after the left edge.
        // From t1 at 500 to t2 at 1500 is 5 divisions, so dt_s is 2.5 ms; the trigger position
        // cancels out in the difference.
        json body{{"channel", s.cursors.reference + 1}, {"t1", t1}, {"t2", t2}, {"t1_s", seconds(t1)}, {"t2_s", seconds(t2)},
                  {"dt_s", seconds(t2) - seconds(t1)}, {"v1", v1}, {"v2", v2}, {"dv", dv}};
        // The phase cursor's fields are given only in mode 2, so clients must expect them to be
        // missing.
        if (s.cursors.mode == 2) {
            body["tphase"] = tphase;
            body["tphase_s"] = seconds(tphase);
            body["vphase"] = vphase;
        }
        send_json(res, 200, body);
    }

    // Called from the pre-routing handler once admitted has passed the request. The whole action,
    // from reading the settings to recording the new ones, runs in one exchange.
    void action_route(const std::string &action, httplib::Response &res) {
        Settings s;
        std::optional<Refusal> failure;
        const Outcome outcome = exchange([&](ViSession vi) {
            s = current_settings(vi);
            ChangeGroups groups;
            if (action == "run" || action == "stop") {
                s.running = action == "run";
                groups.running = true;
            } else if (action == "single") {
                // A single shot needs both: the trigger mode set to single and the acquisition
                // running, so both groups are sent.
                s.trigger.mode = 2;
                s.running = true;
                groups.trigger = groups.running = true;
            } else {
                // Autoset lets the instrument choose its own settings, so there is nothing to
                // send: the record is dropped and read anew for the answer. If autoset fails, the
                // record stays.
                const ViStatus status = vqd4k18_runAutoset(vi);
                if (status < VI_SUCCESS) return status;
                forget_settings();
                s = current_settings(vi);
                return VI_SUCCESS;
            }
            failure = send_change(vi, s, groups);
            // Commands sent before the failing one remain in effect, so the record can no longer
            // be relied on and has to be read again.
            if (failure) forget_settings();
            else keep_settings(s);
            return failure ? failure->status : VI_SUCCESS;
        });
        if (failed(outcome, res, failure ? failure->message : action)) return;
        send_json(res, 200, to_json(s));
    }

    void errors_route(const httplib::Request &, httplib::Response &res) {
        std::vector<ErrorEntry> entries;
        const Outcome outcome = exchange([&](ViSession vi) { return read_error_queue(vi, entries); });
        if (failed(outcome, res, "reading the error queue")) return;
        // Started as an array, so an empty queue is answered with [] and not null.
        json list = json::array();
        for (const ErrorEntry &e : entries) list.push_back({{"code", e.code}, {"message", e.message}});
        send_json(res, 200, {{"errors", list}});
    }

    // Uses the settings stored with the acquisition rather than the current ones, which may have
    // changed since. It needs no lock, as a published acquisition does not change.
    static json screen_of(const Acquisition &acquisition, int columns) {
        json traces = json::array();
        for (const Trace &t : acquisition.traces) traces.push_back(envelope(t, acquisition.settings, columns));
        return {{"sequence", acquisition.sequence}, {"captured", acquisition.captured},
                {"settings", to_json(acquisition.settings)}, {"traces", traces}};
    }

    void screen_route(const httplib::Request &req, httplib::Response &res) {
        const int columns = columns_of(req);
        if (columns < 0) return send_error(res, 400, "columns must be a whole number from 1 to " + std::to_string(kMostColumns));
        std::shared_ptr<const Acquisition> acquisition;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Asking for the screen is what keeps acquisitions going for a page that polls. The
            // request does not wait for a new one: after an idle time it gets the last
            // acquisition, or none, and wakes the acquiring thread for the next.
            viewer_seen = Clock::now();
            acquisition = latest;
            changed.notify_all();
        }
        // A newer acquisition may arrive after the lock above is released, so the status's
        // sequence can be ahead of the one inside "acquisition", which belongs to the traces.
        json body = status_json(req);
        if (acquisition) body["acquisition"] = screen_of(*acquisition, columns);
        send_json(res, 200, body);
    }

    // The traces of the acquisition on the screen, as the program's CSV or the screen's SVG.
    void download_route(httplib::Response &res, bool csv) {
        std::shared_ptr<const Acquisition> acquisition;
        std::optional<Identity> id;
        {
            // Pointer and identity are copied under the lock, and the file is written from the
            // copies, so a long export does not hold up the acquisitions.
            std::lock_guard<std::mutex> lock(mutex);
            acquisition = latest;
            id = identity;
        }
        if (!acquisition) return send_error(res, 409, "no acquisition has been read yet");
        // The instrument is asked only if no earlier request has learned its identity; after that
        // a download works without any exchange.
        if (!id) {
            Identity read;
            const Outcome outcome = exchange([&](ViSession vi) { return read_identity(vi, read); });
            if (failed(outcome, res, "asking the identity")) return;
            id = read;
            std::lock_guard<std::mutex> lock(mutex);
            identity = read;
        }
        // The sequence number tells files of different acquisitions apart, as in "scope-12.csv".
        const std::string name = "scope-" + std::to_string(acquisition->sequence) + (csv ? ".csv" : ".svg");
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        if (csv) res.set_content(traces_csv(*acquisition, *id), "text/csv; charset=utf-8");
        else res.set_content(screen_svg(*acquisition, *id), "image/svg+xml");
    }

    // Each new acquisition announced; with columns=N the event carries its screen, as
    // /api/screen gives it, so a page redraws without asking again.
    void stream_route(const httplib::Request &req, httplib::Response &res) {
        const int columns = req.has_param("columns") ? columns_of(req) : 0;
        if (columns < 0) return send_error(res, 400, "columns must be a whole number from 1 to " + std::to_string(kMostColumns));
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The test and the increment share one lock, so two requests cannot both take the last
            // place. Only the provider's release callback gives the place back, so no return may
            // come between the increment and the setting of the provider.
            if (streams >= kMostStreams) return send_error(res, 503, "too many pages are watching the scope");
            ++streams;
            changed.notify_all();
        }
        // Settled once for the whole stream and copied into the provider, since the client's
        // address and token do not change while it lasts.
        const bool writable = may_write(req);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, writable, columns, seen = std::uint64_t{0}, said = std::string()](std::size_t,
                                                                                        httplib::DataSink &sink) mutable {
                std::shared_ptr<const Acquisition> acquisition;
                json status;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // Ends at a new acquisition, at the stop or after one second, whichever is
                    // first. A false result needs no handling: the code below then sends a status
                    // or a bare heartbeat.
                    changed.wait_for(lock, kStreamHeartbeat, [&] { return stopping || sequence != seen; });
                    if (stopping) {
                        sink.done();
                        return false;
                    }
                }
                const auto holder = instrument.lock_holder();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    status = {{"line", line_state},
                              {"holder", holder ? json(*holder) : json(nullptr)},
                              {"error", last_error.empty() ? json(nullptr) : json(last_error)},
                              {"writable", writable}};
                    // Looked at again, as the lock was released in between. Only the newest
                    // acquisition is sent: a stream that saw 4 and finds 7 skips 5 and 6, so a
                    // slow client does not build up a backlog.
                    if (sequence != seen) {
                        seen = sequence;
                        acquisition = latest;
                        viewer_seen = Clock::now();
                    }
                }
                // The envelopes are made outside the lock.
                std::string event;
                // Taken before the sequence and traces are added, so that the comparison with said
                // notices changes of the status alone.
                const std::string status_now = status.dump();
                if (acquisition) {
                    status["sequence"] = seen;
                    if (columns > 0) status["acquisition"] = screen_of(*acquisition, columns);
                    event = "event: acquisition\ndata: " + status.dump(-1, ' ', false, json::error_handler_t::replace);
                } else if (status_now != said) {
                    event = "event: status\ndata: " + status_now;
                } else {
                    // A line that begins with a colon is a comment in an event stream: browsers
                    // ignore it, but writing it keeps the connection in use and reveals a client
                    // that has left.
                    event = ": waiting";
                }
                said = status_now;
                // The empty line ends the event; without it the browser would wait for more.
                event += "\n\n";
                return sink.write(event.data(), event.size());
            },
            [this](bool) {
                // Run by the library when it is done with the stream, whether it ended well or
                // not, so the count does not drift.
                std::lock_guard<std::mutex> lock(mutex);
                --streams;
            });
    }

    // Registers handlers and limits; start calls it once, before the server listens.
    void routes() {
        http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
        http.set_payload_max_length(kLargestBody);
        // These five-second limits keep a client that stops sending or reading from holding a
        // worker thread for good.
        http.set_read_timeout(5, 0);
        http.set_write_timeout(5, 0);
        http.set_keep_alive_timeout(5);
        http.set_tcp_nodelay(true);
        // Runs before any route, so a route added below is covered by admitted without doing
        // anything itself. Handled ends the request with the answer already written.
        http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            if (!admitted(req, res)) return httplib::Server::HandlerResponse::Handled;
            // The actions take no body: answered here, before the library would wait for one that
            // a POST without Content-Length (curl -X POST) never sends.
            if (req.method == "POST")
                for (const char *action : kActions)
                    if (req.path == std::string("/api/") + action) {
                        action_route(action, res);
                        return httplib::Server::HandlerResponse::Handled;
                    }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http.set_post_routing_handler([](const httplib::Request &, httplib::Response &res) {
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("X-Frame-Options", "DENY");
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                           "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
            // Left alone when a route has set its own, as stream_route does, because set_header
            // adds a second header rather than replacing the first.
            if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
        });
        for (const PageAsset &asset : page_assets()) {
            // The handler keeps a reference to the asset, not a copy, so the table has to outlive
            // the server.
            auto serve = [&asset](const httplib::Request &, httplib::Response &res) {
                res.set_content(reinterpret_cast<const char *>(asset.data), asset.size, asset.content_type);
            };
            http.Get(asset.path, serve);
            // The index page answers under its own path and under the bare root.
            if (std::strcmp(asset.path, "/index.html") == 0) http.Get("/", serve);
        }
        using Req = const httplib::Request &;
        using Res = httplib::Response &;
        http.Get("/api/identity", [this](Req req, Res res) { identity_route(req, res); });
        http.Get("/api/settings", [this](Req req, Res res) { settings_route(req, res); });
        http.Put("/api/settings", [this](Req req, Res res) { change_settings_route(req, res); });
        http.Get("/api/trace", [this](Req req, Res res) { trace_route(req, res); });
        http.Get("/api/measure", [this](Req req, Res res) { measure_route(req, res); });
        http.Get("/api/cursors", [this](Req req, Res res) { cursors_route(req, res); });
        http.Get("/api/errors", [this](Req req, Res res) { errors_route(req, res); });
        // Answered without the instrument, so the page can build its controls even while the line
        // is lost.
        http.Get("/api/choices", [](Req, Res res) { send_json(res, 200, choices()); });
        http.Get("/api/status", [this](Req req, Res res) { send_json(res, 200, status_json(req)); });
        http.Get("/api/screen", [this](Req req, Res res) { screen_route(req, res); });
        http.Get("/api/stream", [this](Req req, Res res) { stream_route(req, res); });
        http.Get("/download/traces.csv", [this](Req, Res res) { download_route(res, true); });
        http.Get("/download/screen.svg", [this](Req, Res res) { download_route(res, false); });
    }
};

WebServer::WebServer(HeldInstrument &instrument, WebOptions options)
    : state_(std::make_unique<State>(instrument, std::move(options))) {}

// The threads use State, so they have to be joined before it is destroyed; a thread still joinable
// at its destruction would end the program.
WebServer::~WebServer() { stop(); }

bool WebServer::start(std::string &error) {
    State &s = *state_;
    s.routes();
    // Port 0 lets the system pick a free one, and bind_to_any_port returns it. Both ways leave -1
    // on failure, so one test below covers them.
    s.port = s.options.port == 0 ? s.http.bind_to_any_port(s.options.listen)
                                 : (s.http.bind_to_port(s.options.listen, s.options.port) ? s.options.port : -1);
    if (s.port <= 0) {
        error = "cannot serve HTTP on " + s.options.listen + " port " + std::to_string(s.options.port) + ": " +
                std::strerror(errno);
        return false;
    }
    // The port is already bound here, so a bind failure has been reported to the caller and cannot
    // be lost in the thread.
    s.listener = std::thread([&s] { s.http.listen_after_bind(); });
    // Serving before returning, so that a stop right after start finds the server to stop.
    for (int i = 0; i < 2000 && !s.http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Started last, when serving has begun; a failed start returns earlier and leaves no thread
    // behind.
    s.acquirer = std::thread([&s] { s.acquire_loop(); });
    return true;
}

void WebServer::stop() {
    State &s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Set before the server is stopped, so that waiting streams and the acquiring thread wake
        // and finish instead of holding up the joins below. It is set under the mutex so that a
        // thread about to wait cannot miss it.
        s.stopping = true;
        s.changed.notify_all();
    }
    s.http.stop();
    // The joinable tests allow stop to be called twice, as when the destructor follows an explicit
    // stop, or after a start that failed.
    if (s.listener.joinable()) s.listener.join();
    if (s.acquirer.joinable()) s.acquirer.join();
}

// Meaningful only after start has returned true; with a configured port of 0 this is the one the
// system chose.
std::uint16_t WebServer::port() const { return static_cast<std::uint16_t>(state_->port); }

std::string WebServer::url() const {
    const State &s = *state_;
    std::string host = s.options.listen;
    if (host == "0.0.0.0" || host == "::") host = s.own_name.empty() ? "127.0.0.1" : s.own_name;
    else if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string url = "http://" + host + ":" + std::to_string(s.port) + "/";
    // may_write reads the token from this parameter, so whoever is given the address can also
    // change the scope from beyond this machine.
    if (!s.options.token.empty()) url += "?token=" + s.options.token;
    return url;
}

}  // namespace vqd4k18::web

/*
 * Carries program messages, status reads, device clears and in-process work to one instrument
 * line, one at a time. Two guards are kept apart: line_taken_, waited for up to a deadline and
 * held through a whole exchange, and clients_mutex_, held briefly around the two maps keyed by
 * client id. report queues an error for a client, and that client's later exchange answers it from
 * the queue before the line is even asked for. with_instrument goes through the attached server
 * first, when there is one, and only then takes the line, so a client's exclusive lock is
 * respected before any I/O starts.
 */
#include "gateway/shared_instrument.h"

#include "gateway/program_message.h"
#include "platform/session_tap.h"


namespace vqd4k18::gateway {

namespace {

using server::Client;
using server::Response;

// Status-byte and device-clear calls of the protocol carry no time-out of their own.
constexpr std::chrono::seconds kControlBound{2};
constexpr std::uint8_t kMessageAvailable = 0x10;  // IEEE 488.2 status byte, MAV
constexpr std::size_t kClientsKept = 1024;
constexpr std::size_t kErrorsOwed = 10;  // per client, as a small error queue holds
constexpr char kQueryInterrupted[] = "-410,\"Query INTERRUPTED\"\r";

// The return after the switch serves a value outside the enumerators; such a status is traced as
// an I/O error.
ViStatus trace_status(Response::Status status) {
    switch (status) {
    case Response::Status::ok: return VI_SUCCESS;
    case Response::Status::timed_out: return VI_ERROR_TMO;
    case Response::Status::failed: return VI_ERROR_IO;
    case Response::Status::gone: return VI_ERROR_CONN_LOST;
    }
    return VI_ERROR_IO;
}

}  // namespace

// The line taken for the life of the guard.
class SharedInstrument::LineHold {
public:
    LineHold(SharedInstrument &owner, Clock::time_point deadline)
        : owner_(owner), taken_(owner.take_line(deadline)) {}
    // Gives the line back only if this guard got it: after a timed-out wait another holder still
    // owns the line, and clearing the flag would let a third caller in beside it.
    ~LineHold() {
        if (taken_) owner_.give_line();
    }
    LineHold(const LineHold &) = delete;
    LineHold &operator=(const LineHold &) = delete;
    bool taken() const { return taken_; }

private:
    SharedInstrument &owner_;
    const bool taken_;
};

// The line is a flag under a mutex, not a mutex held during I/O, so that a waiter can give up at
// its deadline. The predicate is checked again at the deadline, so a line freed at the last moment
// is still taken.
bool SharedInstrument::take_line(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(line_mutex_);
    if (!line_given_.wait_until(lock, deadline, [this] { return !line_taken_; })) return false;
    line_taken_ = true;
    return true;
}

void SharedInstrument::give_line() {
    {
        const std::lock_guard<std::mutex> lock(line_mutex_);
        line_taken_ = false;
    }
    // One waiter is enough to wake, since only one can take the line. Notifying after the mutex is
    // released spares the woken thread a second wait on it.
    line_given_.notify_one();
}

SharedInstrument::SharedInstrument(Options options) : line_(std::move(options.line)) {
    if (!options.trace_path.empty()) trace_file_ = platform::open_trace_file(options.trace_path, "the I/O trace");
}

void SharedInstrument::trace(const Client &client, platform::TraceDirection direction, std::string_view bytes,
                             ViStatus status) {
    if (!trace_file_) return;
    platform::SessionTrace session(trace_file_, client.address, platform::TraceDetail::summary);
    session.log(static_cast<ViSession>(client.id), direction, reinterpret_cast<const unsigned char *>(bytes.data()),
                bytes.size(), status);
}

// Even a message answered here refreshes the client's address. The status is timed_out when the
// line stays taken until deadline; the message has then not been sent and no trace entry is
// written.
Response SharedInstrument::exchange(const Client &client, std::string_view message, Clock::time_point deadline,
                                    const server::MessageSent &sent) {
    remember(client);
    // An owed error is answered without taking the line, so a long exchange of another client does
    // not delay it. The trace still shows a write and a read, as for an exchange with the
    // instrument.
    if (std::optional<std::string> owed = owed_error(client, message)) {
        trace(client, platform::TraceDirection::write, message, VI_SUCCESS);
        trace(client, platform::TraceDirection::read, *owed, VI_SUCCESS);
        Response response;
        response.bytes = std::move(*owed);
        return response;
    }
    const LineHold hold(*this, deadline);
    if (!hold.taken()) return status_only(Response::Status::timed_out);
    trace(client, platform::TraceDirection::write, message, VI_SUCCESS);
    Response response = line_.exchange(message, deadline, sent);
    // A command without an answer ends ok with no bytes, and gets no read entry in the trace.
    if (response.status != Response::Status::ok || !response.bytes.empty())
        trace(client, platform::TraceDirection::read, response.bytes, trace_status(response.status));
    return response;
}

// The message-available bit comes from the caller and the other bits from the instrument: 0x54
// read while message_available is false gives 0x44. If the line is not free in time, or gives no
// byte, just the caller's bit is returned.
std::uint8_t SharedInstrument::status_byte(const Client &, bool message_available) {
    const std::uint8_t available = message_available ? kMessageAvailable : 0;
    const Clock::time_point deadline = Clock::now() + kControlBound;
    const LineHold hold(*this, deadline);
    if (!hold.taken()) return available;
    // The instrument's own MAV says nothing of this client's answers: the gateway holds them.
    const std::optional<std::uint8_t> byte = line_.status_byte(deadline);
    return static_cast<std::uint8_t>((byte.value_or(0) & ~kMessageAvailable) | available);
}

void SharedInstrument::report(const Client &client, server::ClientEvent event) {
    const bool interrupted = event == server::ClientEvent::query_interrupted;
    trace(client, platform::TraceDirection::dropped, interrupted ? "query interrupted (-410)" : "message too long, dropped",
          VI_SUCCESS);
    // A message that was too long is traced and no more; only an interrupted query leaves an error
    // owed.
    if (!interrupted) return;
    const std::lock_guard<std::mutex> lock(clients_mutex_);
    // A queue created here is empty, so the push below it succeeds: no empty queue stays in the
    // map, which owed_error relies on. Once ten errors are owed, further ones are dropped and the
    // earliest kept.
    std::deque<std::string> &owed = owed_errors_[client.id];
    if (owed.size() < kErrorsOwed) owed.push_back(kQueryInterrupted);
    while (owed_errors_.size() > kClientsKept) owed_errors_.erase(owed_errors_.begin());
}

// The instrument's error queue is the instrument's; what the gateway owes a client comes first
// when that client asks, and goes with the client's *CLS.
std::optional<std::string> SharedInstrument::owed_error(const Client &client, std::string_view message) {
    const std::lock_guard<std::mutex> lock(clients_mutex_);
    const auto owed = owed_errors_.find(client.id);
    if (owed == owed_errors_.end()) return std::nullopt;
    const std::string_view content = scan_program_message(message).content;
    // Returning nothing after the erase lets exchange send the message on, so the instrument
    // clears its own status too.
    if (clears_status(content)) {
        owed_errors_.erase(owed);
        return std::nullopt;
    }
    if (!is_error_queue_query(content)) return std::nullopt;
    std::string error = std::move(owed->second.front());
    owed->second.pop_front();
    // The emptied queue is removed at once, so that front() above has an element to take whenever
    // an entry is found.
    if (owed->second.empty()) owed_errors_.erase(owed);
    return error;
}

void SharedInstrument::device_clear(const Client &) {
    const Clock::time_point deadline = Clock::now() + kControlBound;
    const LineHold hold(*this, deadline);
    // When the line is still taken after the two seconds, no clear is sent and the caller is not
    // told.
    if (hold.taken()) line_.device_clear(deadline);
}

void SharedInstrument::client_gone(const Client &client) {
    const std::lock_guard<std::mutex> lock(clients_mutex_);
    owed_errors_.erase(client.id);
    client_addresses_.erase(client.id);
}

std::size_t SharedInstrument::clients_kept() const {
    const std::lock_guard<std::mutex> lock(clients_mutex_);
    std::size_t kept = client_addresses_.size();
    // Counts each id once though it may be in both maps: addresses for 3 and 4 with errors owed to
    // 4 and 7 make 2 + 1 = 3.
    for (const auto &owed : owed_errors_) kept += client_addresses_.count(owed.first) == 0 ? 1 : 0;
    return kept;
}

server::Client SharedInstrument::new_client(std::string address) {
    Client client{served_ ? served_->new_client_id() : 0, std::move(address)};
    remember(client);
    return client;
}

SharedInstrument::Hold SharedInstrument::with_instrument(const Client &who, Clock::time_point deadline,
                                                         const std::function<ViStatus(ViSession)> &work,
                                                         ViStatus *work_status) {
    // busy stands unless run gets as far as the line, so it also covers a server that never called
    // run.
    Hold result = Hold::busy;
    const auto run = [&](server::InstrumentEndpoint &) {
        const LineHold hold(*this, deadline);
        if (!hold.taken()) return;
        if (!line_.open()) {
            result = Hold::line_down;
            return;
        }
        const ViStatus status = logged_work(who, work);
        if (work_status) *work_status = status;
        // Only these two statuses mark the line as lost; any other failure of work, a time-out for
        // instance, leaves the session open. Hold::done is reported either way, with the failure
        // in work_status.
        if (status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO) line_.lost();
        result = Hold::done;
    };
    if (!served_) {
        // With no server attached there is no exclusive lock to respect, and the line alone keeps
        // exchanges apart.
        run(*this);
        return result;
    }
    const server::ServedInstrument::Access access = served_->use(who.id, deadline, nullptr, run);
    return access == server::ServedInstrument::Access::locked ? Hold::locked : result;
}

ViStatus SharedInstrument::logged_work(const Client &who, const std::function<ViStatus(ViSession)> &work) {
    const ViSession vi = line_.session();
    // With nobody to log for, work runs without a tap on the session.
    if (!capture_ && !trace_file_) return work(vi);
    // One trace for the whole work, so that a block read in pieces is summarised as one.
    std::optional<platform::SessionTrace> traced;
    if (trace_file_) traced.emplace(trace_file_, who.address, platform::TraceDetail::summary);
    const auto log = [&](platform::TraceDirection direction, const unsigned char *data, std::size_t count,
                         ViStatus status) {
        if (traced) traced->log(static_cast<ViSession>(who.id), direction, data, count, status);
        if (capture_)
            capture_->record(who, direction, std::string_view(reinterpret_cast<const char *>(data), count), status);
    };
    if (const ViStatus tapped = platform::set_session_tap(vi, log); tapped < VI_SUCCESS) return tapped;
    // Untapped however work ends: the tap refers to this frame.
    const struct Untap {
        ViSession vi;
        ~Untap() { platform::set_session_tap(vi, nullptr); }
    } untap{vi};
    return work(vi);
}

std::optional<Client> SharedInstrument::lock_holder() const {
    const std::uint64_t owner = served_ ? served_->lock_owner() : 0;
    // An owner of 0 means that no client holds the lock.
    if (owner == 0) return std::nullopt;
    const std::lock_guard<std::mutex> lock(clients_mutex_);
    const auto known = client_addresses_.find(owner);
    return Client{owner, known == client_addresses_.end() ? "" : known->second};
}

void SharedInstrument::remember(const Client &client) {
    const std::lock_guard<std::mutex> lock(clients_mutex_);
    client_addresses_[client.id] = client.address;
    // The server says when a client goes; users inside the process never do. Ids grow: past the
    // bound the oldest clients are forgotten first.
    while (client_addresses_.size() > kClientsKept) client_addresses_.erase(client_addresses_.begin());
}

}  // namespace vqd4k18::gateway

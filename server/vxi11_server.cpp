// Connections are read as RPC records (rpc.h), each call decoded from the record held whole
// (vxi11_protocol.h) and answered on the thread of its connection.
#include "server/vxi11_server.h"

#include "server/message_framer.h"
#include "server/net.h"
#include "server/rpc.h"
#include "server/vxi11_protocol.h"
#include "server/xdr.h"

#include "vxi11.h"

#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

// The endpoint's device_clear is named as the procedure's macro is.
constexpr std::uint32_t kDeviceClear = device_clear;
#undef device_clear

namespace vqd4k18::server {

namespace {

// The listener a connection came in on, which decides the program it may call.
enum class Channel { core, abort, portmapper };

// Room for a call's header and credentials beside the largest write a link takes.
constexpr std::size_t kCallOverhead = 2048;
// The most one receive takes. A longer record is put together over several of them.
constexpr std::size_t kReadChunk = 64 * 1024;
// A longer datagram is cut to this size by recvfrom.
constexpr std::size_t kLargestDatagram = 8192;
// As a time-out this means none: after_ms turns it into kLongestWait, and a read with it is never
// given up as late.
constexpr std::uint32_t kForever = 0xFFFFFFFFu;
// A read with no time-out of its own still ends some day.
constexpr auto kLongestWait = std::chrono::hours(24);
// A read the server comes to this long past its own time-out (it waited behind a write answered
// before its query was) is taken as given up: it times out, and the answer waits for the next
// read. Less than the slack clients give a reply (the driver's: 500 ms).
constexpr auto kLateReadGrace = std::chrono::milliseconds(250);

// A descriptor of -1 is skipped and a closed one becomes -1, so cleanup may run over listeners
// that were never opened or were closed before.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// 2000 gives a point two seconds from now, kForever one 24 hours from now.
Clock::time_point after_ms(std::uint32_t ms) {
    return ms == kForever ? Clock::now() + kLongestWait : Clock::now() + std::chrono::milliseconds(ms);
}

// Reads what the socket holds, and when its first byte arrived (the kernel's time stamp, on the
// steady clock; now when it gives none).
ssize_t receive_stamped(int fd, char *data, std::size_t size, Clock::time_point *arrived) {
    iovec vector{data, size};
    // The CMSG macros read this buffer through cmsghdr pointers, and a plain char array need not
    // be aligned for them.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, 0);
    const Clock::time_point now = Clock::now();
    *arrived = now;
    if (got <= 0) return got;  // the control part is not filled in then
    for (cmsghdr *part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        // Copied rather than cast, as the payload need not be aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
        timespec wall{};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        // The age is taken between two wall-clock readings and then subtracted from the steady
        // clock's now. The nanosecond part may be negative: a stamp of 10.9 s read at 12.1 s gives
        // 2 s - 0.8 s = 1.2 s.
        const auto age = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                         std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        // A wall clock set back says nothing of the age.
        if (age > Clock::duration::zero()) *arrived = now - std::chrono::duration_cast<Clock::duration>(age);
    }
    return got;
}

}  // namespace

// One client's session with the instrument. Calls hold it by shared_ptr, so a link destroyed from
// elsewhere lives until the call using it ends. framer, answers and aborts are touched under the
// server's mutex_; connection serves to find the links that end with a connection.
struct Vxi11Server::Link {
    Client client;
    Connection *connection;
    MessageFramer framer;
    struct Pending {
        Response response;
        // Bytes earlier reads have taken; the next one starts at this offset.
        std::size_t sent = 0;
        // The query failed after its write was answered: the next read gets the error instead.
        std::int32_t error = DEVICE_ERROR_NONE;
    };
    // In the order the queries ran, errors among them; a read looks at the front alone.
    std::deque<Pending> answers;
    // An answer waits to be read (not only a failed query's error).
    bool holds_answer() const {
        // An answer whose due time lies ahead counts too.
        return std::any_of(answers.begin(), answers.end(), [](const Pending &p) { return p.error == DEVICE_ERROR_NONE; });
    }
    std::uint64_t aborts = 0;  // device_abort and device_clear calls, ending a waiting read
};

// One accepted socket and its thread. The thread and the connection's links keep its address, so
// it must stay where it is in connections_ until the thread is joined.
struct Vxi11Server::Connection {
    Channel channel;
    int fd;
    std::string peer;
    std::thread thread;
    // Set under mutex_ as the thread's last act; the acceptor then joins the thread and removes
    // the entry.
    bool finished = false;
    // Set by a procedure on this connection's own thread, and looked at by serve_calls once the
    // reply, if there is one, has been sent.
    bool close_after_reply = false;
    Clock::time_point arrived{};  // when the calls being answered came in
};

// The procedures' bodies, on the thread of the connection whose call they answer.
class Vxi11Server::Calls {
public:
    Calls(Vxi11Server &server, Connection &connection) : s_(server), connection_(connection) {}

    // The encoded reply to one call, or empty for no reply at all.
    StreamReply answer(const RpcCall &call) {
        // A program is served on its own channel alone: DEVICE_ASYNC called on the core port gets
        // program_unavailable.
        switch (connection_.channel) {
        case Channel::core:
            if (call.program != DEVICE_CORE) return accepted_reply(call.xid, AcceptStatus::program_unavailable);
            if (call.version != DEVICE_CORE_VERSION) return version_mismatch(call.xid, DEVICE_CORE_VERSION);
            return core(call);
        case Channel::abort:
            if (call.program != DEVICE_ASYNC) return accepted_reply(call.xid, AcceptStatus::program_unavailable);
            if (call.version != DEVICE_ASYNC_VERSION) return version_mismatch(call.xid, DEVICE_ASYNC_VERSION);
            return abort_channel(call);
        case Channel::portmapper: return portmapper(s_, call);
        }
        return {};
    }

    // Static because a datagram has no Connection: serve_datagram calls it directly, the TCP
    // channel through answer.
    static std::string portmapper(Vxi11Server &s, const RpcCall &call) {
        if (call.program != PMAPPROG) return accepted_reply(call.xid, AcceptStatus::program_unavailable);
        if (call.version != PMAPVERS) return version_mismatch(call.xid, PMAPVERS);
        XdrWriter result;
        const vxi11::Mapping mappings[] = {{DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, s.core_port_},
                                           {DEVICE_ASYNC, DEVICE_ASYNC_VERSION, IPPROTO_TCP, s.abort_port_},
                                           {PMAPPROG, PMAPVERS, IPPROTO_TCP, s.portmapper_port_},
                                           {PMAPPROG, PMAPVERS, IPPROTO_UDP, s.portmapper_port_}};
        switch (call.procedure) {
        case PMAPPROC_NULL: break;
        case PMAPPROC_GETPORT: {
            vxi11::Mapping query;
            if (!vxi11::decode(call.arguments, &query))
                return accepted_reply(call.xid, AcceptStatus::garbage_arguments);
            // Stays 0, the portmapper's word for not registered, when no row matches in all three
            // fields: DEVICE_CORE asked for over UDP gives 0, as its row says TCP.
            std::uint32_t port = 0;
            for (const vxi11::Mapping &m : mappings)
                if (m.program == query.program && m.version == query.version && m.protocol == query.protocol)
                    port = m.port;
            result.u32(port);
            break;
        }
        case PMAPPROC_SET:
        case PMAPPROC_UNSET: result.u32(0); break;  // the table is the server's own
        case PMAPPROC_DUMP: result.bytes() = vxi11::mapping_list(mappings, std::size(mappings)); break;
        default: return accepted_reply(call.xid, AcceptStatus::procedure_unavailable);
        }
        // PMAPPROC_NULL arrives here with nothing written, so its reply has no results.
        return accepted_reply(call.xid, AcceptStatus::success, result.bytes());
    }

private:
    static std::string version_mismatch(std::uint32_t xid, std::uint32_t version) {
        XdrWriter range;
        // One version is served, so it is both the lowest and the highest of the range.
        range.u32(version);
        range.u32(version);
        return accepted_reply(xid, AcceptStatus::program_mismatch, range.bytes());
    }

    // The error a test has set for this procedure, if there is one. Callers test the optional and
    // not the code, so a fault with code 0 still replaces the call's work.
    std::optional<std::int32_t> injected(std::uint32_t procedure) {
        std::lock_guard<std::mutex> lock(s_.mutex_);
        if (s_.fault_.failing_procedure && *s_.fault_.failing_procedure == procedure)
            return static_cast<std::int32_t>(s_.fault_.error_code);
        return std::nullopt;
    }

    // The returned pointer keeps the link alive after mutex_ is released, even if it leaves the
    // map meanwhile.
    std::shared_ptr<Link> find(std::int32_t id) {
        std::lock_guard<std::mutex> lock(s_.mutex_);
        const auto it = s_.links_.find(id);
        return it == s_.links_.end() ? nullptr : it->second;
    }

    // The instrument is free of other links' locks, waiting for that as the flags ask.
    std::int32_t await_access(const Link &link, std::int32_t flags, std::uint32_t lock_timeout, bool take = false) {
        // Without the flag the deadline is already reached, so another link's lock is refused at
        // once instead of waited for.
        const auto until = (flags & DEVICE_FLAG_WAITLOCK) ? after_ms(lock_timeout) : Clock::now();
        // With take the lock is held on return. Without it nothing is held, and another link may
        // lock before the caller gets to the instrument, which is why use() looks at the lock
        // again.
        const auto access = take ? s_.instrument_.lock(link.client.id, until, &s_.stopping_)
                                 : s_.instrument_.await_free(link.client.id, until, &s_.stopping_);
        switch (access) {
        case ServedInstrument::Access::granted: return DEVICE_ERROR_NONE;
        case ServedInstrument::Access::locked: return DEVICE_ERROR_LOCKED;
        case ServedInstrument::Access::cancelled: break;
        }
        // The server is stopping, which the client sees as an I/O error.
        return DEVICE_ERROR_IO;
    }

    StreamReply core(const RpcCall &call) {
        const auto garbage = [&] { return accepted_reply(call.xid, AcceptStatus::garbage_arguments); };
        const auto reply = [&](const std::string &result) {
            return accepted_reply(call.xid, AcceptStatus::success, result);
        };
        // Looked at before the arguments are decoded, so an injected fault also answers a call
        // whose arguments are garbage.
        if (const auto error = injected(call.procedure)) {
            // A procedure outside create_link to destroy_link, such as 0 or 25, gets an RPC-level
            // refusal for the fault instead of a VXI-11 result.
            if (call.procedure > destroy_link || call.procedure < create_link)
                return accepted_reply(call.xid, AcceptStatus::procedure_unavailable);
            return reply(vxi11::failed_result(call.procedure, *error));
        }
        switch (call.procedure) {
        // The null procedure, by which a client finds out whether the program answers.
        case 0: return reply({});
        case create_link: {
            vxi11::CreateLinkArgs args;
            // A device name longer than 256 bytes is malformed here, before it is compared with
            // anything.
            if (!vxi11::decode(call.arguments, 256, &args)) return garbage();
            return reply(create(args));
        }
        case device_write: {
            vxi11::WriteArgs args;
            if (!vxi11::decode(call.arguments, s_.options_.max_receive, &args)) return garbage();
            std::string result = write(call.xid, args);
            // An empty result means no reply is due now; the empty StreamReply makes serve_calls
            // send nothing.
            return result.empty() ? StreamReply() : reply(result);
        }
        case device_read: {
            vxi11::ReadArgs args;
            if (!vxi11::decode(call.arguments, &args)) return garbage();
            ReadResult result = read(args);
            // The head takes the data's size, so it must be built before the data is moved out on
            // the next line.
            std::string head = reply(vxi11::read_result_head(result.error, result.reason, result.data.size()));
            return StreamReply(std::move(head), std::move(result.data));
        }
        case device_readstb:
        case device_trigger:
        case kDeviceClear:
        case device_remote:
        case device_local: {
            vxi11::GenericArgs args;
            if (!vxi11::decode(call.arguments, &args)) return garbage();
            return reply(generic(call.procedure, args));
        }
        case device_lock: {
            vxi11::LockArgs args;
            if (!vxi11::decode(call.arguments, &args)) return garbage();
            return reply(vxi11::error_result(lock(args)));
        }
        case device_unlock:
        case destroy_link: {
            std::int32_t id = 0;
            if (!vxi11::decode_link(call.arguments, &id)) return garbage();
            // Both calls carry a link id alone and answer with an error word alone.
            return reply(vxi11::error_result(call.procedure == device_unlock ? unlock(id) : destroy(id)));
        }
        case 20: {  // device_docmd: no commands of its own; the result's data_out is empty
            XdrWriter result;
            result.i32(DEVICE_ERROR_NOT_SUPPORTED);
            result.u32(0);
            return reply(result.bytes());
        }
        case 22:  // device_enable_srq
        case 25:  // create_intr_chan
        case 26:  // destroy_intr_chan: no service requests
            return reply(vxi11::error_result(DEVICE_ERROR_NOT_SUPPORTED));
        default: return accepted_reply(call.xid, AcceptStatus::procedure_unavailable);
        }
    }

    std::string create(const vxi11::CreateLinkArgs &args) {
        if (args.device != s_.options_.device_name) return vxi11::create_link_result(DEVICE_ERROR_INVALID_ADDRESS, 0, 0, 0);
        // The id belongs to the link and not to the connection, so two links on one connection
        // shut each other out by the lock like two clients.
        auto link = std::make_shared<Link>(Link{{s_.instrument_.new_client_id(), connection_.peer}, &connection_,
                                                MessageFramer(s_.options_.max_message), {}, 0});
        // Done before the link is entered, so a refusal leaves nothing to undo, and without
        // mutex_, since it may wait for the whole lock_timeout. Unlike later calls, this one waits
        // without needing DEVICE_FLAG_WAITLOCK.
        if (args.lock_device &&
            s_.instrument_.lock(link->client.id, after_ms(args.lock_timeout), &s_.stopping_) !=
                ServedInstrument::Access::granted)
            return vxi11::create_link_result(DEVICE_ERROR_LOCKED, 0, 0, 0);
        std::lock_guard<std::mutex> lock(s_.mutex_);
        const std::int32_t id = s_.next_link_++;
        s_.links_[id] = std::move(link);
        ++s_.links_created_;
        // The client learns from this where to send device_abort and how much one write may carry.
        return vxi11::create_link_result(DEVICE_ERROR_NONE, id, s_.abort_port_, s_.options_.max_receive);
    }

    // Sends a call's reply before the call's work is done, when the client's socket takes it at
    // once; false when it would have to wait (the reply then goes at the end, as any other).
    bool reply_at_once(std::uint32_t xid, const std::string &result) {
        pollfd writable{connection_.fd, POLLOUT, 0};
        // A time-out of 0 only asks and never waits. Comparing for equality also turns down
        // POLLERR or POLLHUP set beside POLLOUT.
        if (::poll(&writable, 1, 0) != 1 || writable.revents != POLLOUT) return false;
        const StreamReply reply(accepted_reply(xid, AcceptStatus::success, result));
        const auto pieces = reply.pieces();
        // After a failed send part of the reply may be out, and a second one would garble the
        // stream. So the connection is marked to close, and true still tells the caller that no
        // other reply is to be sent.
        if (!send_within(connection_.fd, pieces.data(), pieces.size(), s_.options_.send_ms))
            connection_.close_after_reply = true;
        return true;
    }

    // Empty: no reply is due now, because the instrument went away on the message (the connection
    // closes) or because the write was answered once its last message had gone to the instrument
    // (reply_at_once), so that the client's read travels while the instrument answers; a query that
    // fails after that leaves its error for that read.
    std::string write(std::uint32_t xid, const vxi11::WriteArgs &args) {
        const auto link = find(args.link);
        if (!link) return vxi11::write_result(DEVICE_ERROR_INVALID_LINK, 0);
        // Before the framer and the queue are touched, so a write refused here leaves a half-sent
        // message and unread answers as they were.
        if (const std::int32_t error = await_access(*link, args.flags, args.lock_timeout))
            return vxi11::write_result(error, 0);
        bool interrupted = false;
        std::vector<MessageFramer::Message> messages;
        {
            std::lock_guard<std::mutex> lock(s_.mutex_);
            // IEEE 488.2 §6.3.2.3: a new message while an answer is unread interrupts that query.
            if (link->framer.empty() && !link->answers.empty()) {
                // A queue with nothing but errors is emptied without a report, since no answer is
                // lost with it. Bytes that continue a message begun earlier do not come here, as
                // the framer is not empty then.
                interrupted = link->holds_answer();
                link->answers.clear();
            }
            // One write may complete several messages or none; without DEVICE_FLAG_END an
            // unfinished one stays in the framer for the next write.
            messages = link->framer.feed(args.data, (args.flags & DEVICE_FLAG_END) != 0);
        }
        // One deadline for all messages of this write. It is set before use() waits, so time spent
        // waiting for the instrument counts against it.
        const auto deadline = after_ms(args.io_timeout);
        // await_access took no lock, so another link may hold it by now; the wait for that gets
        // the full lock_timeout anew.
        const auto lock_until = (args.flags & DEVICE_FLAG_WAITLOCK) ? after_ms(args.lock_timeout) : Clock::now();
        const auto written = static_cast<std::uint32_t>(args.data.size());
        std::int32_t error = DEVICE_ERROR_NONE;
        bool replied = false;
        // The messages run inside one use(), so no other client's exchange falls between them.
        // mutex_ is not held here: the queue functions called inside take it themselves.
        const auto access = s_.instrument_.use(link->client.id, lock_until, &s_.stopping_, [&](InstrumentEndpoint &e) {
            if (interrupted) e.report(link->client, ClientEvent::query_interrupted);
            for (MessageFramer::Message &message : messages) {
                if (message.too_long) {
                    e.report(link->client, ClientEvent::message_too_long);
                    // A message that is too long is reported and passed over; those after it still
                    // run, and it does not make the write fail.
                    continue;
                }
                const bool last = &message == &messages.back();
                Response response = e.exchange(link->client, message.bytes, deadline, [&] {
                    // Success may be claimed early just for the last message and while none before
                    // it has failed, because after this reply the write has no other way to carry
                    // an error.
                    if (last && error == DEVICE_ERROR_NONE) replied = reply_at_once(xid, vxi11::write_result(error, written));
                });
                std::int32_t failed = DEVICE_ERROR_NONE;
                switch (response.status) {
                case Response::Status::ok: break;
                case Response::Status::timed_out: failed = DEVICE_ERROR_IO_TIMEOUT; break;
                case Response::Status::failed: failed = DEVICE_ERROR_IO; break;
                // Leaves the lambda, so the remaining messages are not run; the flag then makes
                // write return empty and the connection close.
                case Response::Status::gone: connection_.close_after_reply = true; return;
                }
                if (failed != DEVICE_ERROR_NONE) {
                    // Once the write has been answered, the failure can reach the client only
                    // through its next read. Before that it becomes the write's own result, a
                    // later failure replacing an earlier one.
                    if (replied)
                        queue_error(*link, failed);
                    else
                        error = failed;
                    continue;
                }
                // A command without an answer puts nothing in the queue, so a read after it does
                // not find an empty answer.
                if (response.bytes.empty()) continue;
                if (!queue_answer(*link, std::move(response))) e.report(link->client, ClientEvent::query_deadlocked);
            }
        });
        // Either the client is to get nothing more on this connection, or it has its reply
        // already; a second reply with the same xid would be a stray record.
        if (connection_.close_after_reply || replied) return {};
        // In these two cases the lambda never ran, so no message reached the instrument and error
        // is still DEVICE_ERROR_NONE.
        if (access == ServedInstrument::Access::locked) error = DEVICE_ERROR_LOCKED;
        if (access == ServedInstrument::Access::cancelled) error = DEVICE_ERROR_IO;
        // The size is all or nothing: a failed write reports 0 bytes even when some of its
        // messages went through.
        return vxi11::write_result(error, error == DEVICE_ERROR_NONE ? written : 0);
    }

    void queue_error(Link &link, std::int32_t error) {
        std::lock_guard<std::mutex> lock(s_.mutex_);
        Link::Pending failed;
        failed.error = error;
        // Behind the answers already waiting, so reads meet results in the order of their queries.
        link.answers.push_back(std::move(failed));
        s_.changed_.notify_all();
    }

    // False when the link's unread answers would pass their bound: the answer is dropped.
    bool queue_answer(Link &link, Response response) {
        std::lock_guard<std::mutex> lock(s_.mutex_);
        std::size_t unread = response.bytes.size();
        // Bytes already read no longer count. With a bound of 1000, an answer of 600 with 200 sent
        // leaves 400: a new one of 500 fits (900), one of 700 is dropped (1100).
        for (const Link::Pending &pending : link.answers) unread += pending.response.bytes.size() - pending.sent;
        if (unread > s_.options_.max_unread) return false;
        link.answers.push_back({std::move(response), 0});
        // A read waiting on this link looks at the queue again and finds the new answer's due
        // time.
        s_.changed_.notify_all();
        return true;
    }

    struct ReadResult {
        ReadResult() = default;
        // A read that fails carries its error with no reason bits and no data.
        explicit ReadResult(std::int32_t failed) : error(failed) {}
        std::int32_t error = DEVICE_ERROR_NONE;
        std::int32_t reason = 0;
        std::string data;
    };

    // Hands out the front of the link's queue, or waits on changed_ until it is due, the deadline
    // passes, the link is aborted or the server stops. mutex_ is held throughout the loop and
    // released while waiting, which lets other threads queue, clear and abort.
    ReadResult read(const vxi11::ReadArgs &args) {
        // How long the read waited behind the calls before it (a write answered before its query
        // was): its time-out counts from its arrival.
        const auto queued = Clock::now() - connection_.arrived;
        const auto link = find(args.link);
        if (!link) return ReadResult(DEVICE_ERROR_INVALID_LINK);
        // With a time-out of 1000 ms, a read that queued 1300 ms is over 1250 and given up. One
        // that queued 1200 ms goes on with a deadline already past, yet still gets an answer that
        // is due, since the loop looks at the queue before the deadline.
        if (args.io_timeout != kForever && queued > std::chrono::milliseconds(args.io_timeout) + kLateReadGrace)
            return ReadResult(DEVICE_ERROR_IO_TIMEOUT);
        if (const std::int32_t error = await_access(*link, args.flags, args.lock_timeout)) return ReadResult(error);
        std::unique_lock<std::mutex> lock(s_.mutex_);
        const bool hold = s_.fault_.hold_reads;
        // Widened before the addition, so that a request near the 32-bit limit does not wrap where
        // size_t is wider. The extra bytes let a reply exceed what was asked for.
        const std::size_t max = std::size_t{args.request_size} + s_.fault_.overfill_reads;
        // Holding replaces the read's own time-out; an answer that is due still ends the wait. The
        // deadline is counted after the wait for the lock, so that wait does not use up the I/O
        // time.
        const auto deadline = hold ? Clock::now() + kLongestWait : after_ms(args.io_timeout) - queued;
        // A count rather than a flag: aborts from before this point do not matter, a later one
        // changes the number, and nothing has to be reset.
        const std::uint64_t aborts = link->aborts;
        for (;;) {
            if (link->aborts != aborts || s_.stopping_) return ReadResult(DEVICE_ERROR_ABORT);
            const auto now = Clock::now();
            auto wake_at = deadline;
            if (!link->answers.empty()) {
                // An answer further back that is due sooner does not overtake the front.
                Link::Pending &pending = link->answers.front();
                if (pending.error != DEVICE_ERROR_NONE) {
                    const std::int32_t error = pending.error;
                    // An error is told once; the next read sees what lies behind it.
                    link->answers.pop_front();
                    return ReadResult(error);
                }
                if (pending.response.due <= now) {
                    std::string &bytes = pending.response.bytes;
                    // Where this answer ends for the client: its size, or the hang-up if that
                    // comes first. 100 bytes with a hang-up after 40 stop at 40.
                    const std::size_t stop = std::min(bytes.size(), pending.response.hang_up_after);
                    // An answer of 120 bytes read 50 at a time gives 50, 50 and 20: the first two
                    // carry DEVICE_REASON_REQCNT, the last DEVICE_REASON_END.
                    std::size_t count = std::min(max, stop - pending.sent);
                    const bool term_set = (args.flags & DEVICE_FLAG_TERMCHRSET) != 0;
                    if (term_set) {
                        const std::size_t found = bytes.find(args.term_char, pending.sent);
                        // The character itself is included: in "1,2\n3" with '\n' set it is found
                        // at 3, so 4 bytes go out. One beyond the bytes this read would take
                        // changes nothing.
                        if (found != std::string::npos && found < pending.sent + count) count = found + 1 - pending.sent;
                    }
                    ReadResult result;
                    // Moves the offset on and keeps the old one, where this read's bytes begin.
                    const std::size_t from = std::exchange(pending.sent, pending.sent + count);
                    const bool hang_up = pending.response.hang_up_after != Response::npos && pending.sent == stop;
                    const bool whole = hang_up || pending.sent == bytes.size();
                    // An answer cut by a hang-up never says it is complete, even to the read that
                    // takes its last byte.
                    if (whole && !hang_up) result.reason |= DEVICE_REASON_END;
                    if (term_set && count > 0 && bytes[from + count - 1] == args.term_char)
                        result.reason |= DEVICE_REASON_CHR;
                    // Compared with the request and not with max, so an overfilled reply does not
                    // carry this bit; several bits may be set together.
                    if (count == args.request_size) result.reason |= DEVICE_REASON_REQCNT;
                    // An answer read in one piece (a trace, usually) leaves its queue without a copy.
                    if (from == 0 && count == bytes.size())
                        result.data = std::move(bytes);
                    else
                        result.data.assign(bytes, from, count);
                    // The reply with these bytes still goes out; serve_calls closes after sending
                    // it.
                    if (hang_up) connection_.close_after_reply = true;
                    // Last of all, because pending and bytes refer into the entry this removes.
                    if (whole) link->answers.pop_front();
                    return result;
                }
                // An answer not due yet is worth waking for unless the read's deadline comes
                // first.
                wake_at = std::min(wake_at, pending.response.due);
            }
            // After the queue, so an answer that is due wins over a deadline reached at the same
            // moment.
            if (now >= deadline) return ReadResult(DEVICE_ERROR_IO_TIMEOUT);
            // Any notification may end this, other links' included, so the loop looks at
            // everything afresh.
            s_.changed_.wait_until(lock, wake_at);
        }
    }

    std::string generic(std::uint32_t procedure, const vxi11::GenericArgs &args) {
        const auto link = find(args.link);
        // The shape depends on the procedure: device_readstb has a status byte after its error.
        if (!link) return vxi11::failed_result(procedure, DEVICE_ERROR_INVALID_LINK);
        if (const std::int32_t error = await_access(*link, args.flags, args.lock_timeout))
            return vxi11::failed_result(procedure, error);
        if (procedure == device_readstb) {
            bool waiting = false;
            {
                // Released again before use() is called. A write takes mutex_ inside its exchange,
                // so waiting for that exchange with mutex_ held would block both threads for good.
                std::lock_guard<std::mutex> lock(s_.mutex_);
                waiting = link->holds_answer();
            }
            std::uint8_t stb = 0;
            // The lock was waited for above, so one taken since then is refused at once; an
            // exchange under way is still waited for.
            const auto access = s_.instrument_.use(link->client.id, Clock::now(), &s_.stopping_,
                                                   [&](InstrumentEndpoint &e) { stb = e.status_byte(link->client, waiting); });
            return vxi11::read_stb_result(access == ServedInstrument::Access::granted ? DEVICE_ERROR_NONE : DEVICE_ERROR_LOCKED, stb);
        }
        if (procedure == kDeviceClear) {
            {
                std::lock_guard<std::mutex> lock(s_.mutex_);
                // Drops the half-received message and the unread answers. The raised count ends a
                // read waiting on this link with DEVICE_ERROR_ABORT instead of leaving it to its
                // time-out.
                link->framer.clear();
                link->answers.clear();
                ++link->aborts;
                s_.changed_.notify_all();
            }
            s_.instrument_.use(link->client.id, Clock::now(), &s_.stopping_,
                               [&](InstrumentEndpoint &e) { e.device_clear(link->client); });
        }
        // Trigger, remote and local: nothing to do for an instrument served over a line.
        return vxi11::error_result(DEVICE_ERROR_NONE);
    }

    std::int32_t lock(const vxi11::LockArgs &args) {
        const auto link = find(args.link);
        if (!link) return DEVICE_ERROR_INVALID_LINK;
        // The reason is not passed on: a stopping server also answers DEVICE_ERROR_LOCKED.
        return await_access(*link, args.flags, args.lock_timeout, true) == DEVICE_ERROR_NONE ? DEVICE_ERROR_NONE
                                                                                              : DEVICE_ERROR_LOCKED;
    }

    std::int32_t unlock(std::int32_t id) {
        const auto link = find(id);
        if (!link) return DEVICE_ERROR_INVALID_LINK;
        // Also refused when another link holds the lock: a link gives up its own alone.
        return s_.instrument_.unlock(link->client.id) ? DEVICE_ERROR_NONE : DEVICE_ERROR_NO_LOCK;
    }

    std::int32_t destroy(std::int32_t id) {
        std::shared_ptr<Link> link;
        {
            std::lock_guard<std::mutex> lock(s_.mutex_);
            const auto it = s_.links_.find(id);
            if (it == s_.links_.end()) return DEVICE_ERROR_INVALID_LINK;
            // Taken out before the erase, as release() below needs the client. A second destroy of
            // the same id finds nothing and gets DEVICE_ERROR_INVALID_LINK.
            link = std::move(it->second);
            s_.links_.erase(it);
            // Ends a read still waiting on this link, which holds its own pointer to it.
            ++link->aborts;
            ++s_.links_destroyed_;
            s_.changed_.notify_all();
        }
        // Outside mutex_, since this takes the instrument's mutex and calls the endpoint. A lock
        // the link still held goes to whoever waits for it.
        s_.instrument_.release(link->client);
        return DEVICE_ERROR_NONE;
    }

    // Runs on the abort connection's thread, so it gets through while the link's core connection
    // is waiting in a read.
    std::string abort_channel(const RpcCall &call) {
        std::int32_t id = 0;
        if (call.procedure == 0) return accepted_reply(call.xid, AcceptStatus::success);
        if (call.procedure != device_abort) return accepted_reply(call.xid, AcceptStatus::procedure_unavailable);
        if (!vxi11::decode_link(call.arguments, &id)) return accepted_reply(call.xid, AcceptStatus::garbage_arguments);
        // Counted before the lookup, so calls with an unknown link are in the number too.
        ++s_.aborts_received_;
        std::lock_guard<std::mutex> lock(s_.mutex_);
        const auto it = s_.links_.find(id);
        if (it != s_.links_.end()) {
            // The count is looked at by read alone; an exchange that is running goes on to its
            // end.
            ++it->second->aborts;
            s_.changed_.notify_all();
        }
        return accepted_reply(call.xid, AcceptStatus::success,
                              vxi11::error_result(it == s_.links_.end() ? DEVICE_ERROR_INVALID_LINK : DEVICE_ERROR_NONE));
    }

    Vxi11Server &s_;
    Connection &connection_;
};

Vxi11Server::Vxi11Server(ServedInstrument &instrument, Options options)
    : instrument_(instrument), options_(std::move(options)) {}

Vxi11Server::~Vxi11Server() { stop(); }

bool Vxi11Server::start() {
    // Already running: nothing is opened and the present listeners stay.
    if (acceptor_.joinable()) return false;
    int pipe_fds[2];
    // Port 0 lets the system choose. Clients find the core port through a portmapper and the abort
    // port in the result of create_link.
    core_fd_ = listening_socket(options_.listen_address, SOCK_STREAM, 0, &core_port_);
    abort_fd_ = listening_socket(options_.listen_address, SOCK_STREAM, 0, &abort_port_);
    bool ready = core_fd_ >= 0 && abort_fd_ >= 0;
    if (ready && options_.own_portmapper) {
        // TCP and UDP on the same port, as a portmapper serves both.
        portmapper_tcp_fd_ = listening_socket(options_.listen_address, SOCK_STREAM, *options_.own_portmapper,
                                              &portmapper_port_);
        // UDP asks for the port TCP was given, so even when own_portmapper is 0 both end up on one
        // number; if UDP cannot have it, the start fails.
        ready = portmapper_tcp_fd_ >= 0 && (portmapper_udp_fd_ = listening_socket(options_.listen_address, SOCK_DGRAM,
                                                                                   portmapper_port_, &portmapper_port_)) >= 0;
    }
    // Non-blocking, so that stop() never hangs on a full pipe.
    if (ready) ready = ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0;
    if (!ready) {
        close_listeners();
        return false;
    }
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    if (options_.register_with_machine) {
        // A portmapper refuses to set a mapping that already exists, such as one left by an
        // earlier run, so the old one goes first. A refusal does not fail the start; it just
        // leaves nothing to unset later.
        pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        registered_ = pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, core_port_) != 0;
    }
    // Before the thread starts, which looks at it first and would end at once after an earlier
    // stop().
    stopping_ = false;
    acceptor_ = std::thread(&Vxi11Server::accept_loop, this);
    return true;
}

void Vxi11Server::stop() {
    if (!acceptor_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_ because read tests it under mutex_ before it waits; otherwise the
        // notification below could be missed. A connection accepted after the shutdowns sees it
        // before its first poll.
        stopping_ = true;
        // Connections leave their poll when their socket is shut down.
        for (Connection &connection : connections_)
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
        changed_.notify_all();
    }
    // Calls waiting for the instrument sleep on its own condition variable, which changed_ does
    // not reach.
    instrument_.wake();
    const char byte = 1;
    if (::write(wake_write_, &byte, 1) < 0) {
        // a full pipe already holds a wake-up
    }
    // First the acceptor, since it adds and removes connections; after this the list holds still
    // without mutex_. The connection threads need mutex_ to finish, so joining them with it held
    // would never end.
    acceptor_.join();
    for (Connection &connection : connections_)
        if (connection.thread.joinable()) connection.thread.join();
    connections_.clear();
    close_fd(wake_read_);
    close_fd(wake_write_);
    // Just when start() set it, so that another program's registration is left alone.
    if (registered_) pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    registered_ = false;
}

std::size_t Vxi11Server::links_open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_.size();
}

bool Vxi11Server::wait_links_destroyed(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True at once when no link was ever created. A link that ended with its connection is not
    // counted as destroyed, so the wait then runs into its time-out.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return links_destroyed_ == links_created_; });
}

void Vxi11Server::set_fault(const Vxi11Fault &fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls that come later see it; a read already waiting keeps the values it copied at its
    // start.
    fault_ = fault;
}

void Vxi11Server::close_listeners() {
    close_fd(core_fd_);
    close_fd(abort_fd_);
    close_fd(portmapper_tcp_fd_);
    close_fd(portmapper_udp_fd_);
}

void Vxi11Server::serve_datagram() {
    char datagram[kLargestDatagram];
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    // Readiness from poll is no promise, as the kernel may still drop the datagram, and a blocking
    // receive would then hold up all accepting.
    const ssize_t got = ::recvfrom(portmapper_udp_fd_, datagram, sizeof datagram, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr *>(&from), &from_size);
    // A datagram passes no accept, so the address filter is applied here; a sender not let in
    // hears nothing.
    if (got <= 0 || !options_.allow.allows(reinterpret_cast<const sockaddr *>(&from))) return;
    RpcCall call;
    std::string reply;
    switch (decode_call(std::string_view(datagram, static_cast<std::size_t>(got)), &call)) {
    case CallStatus::ok: reply = Calls::portmapper(*this, call); break;
    case CallStatus::rpc_mismatch: reply = rpc_mismatch_reply(call.xid); break;
    // Garbage and stray replies get no answer, so that two servers cannot keep answering each
    // other.
    case CallStatus::not_a_call: return;
    }
    ::sendto(portmapper_udp_fd_, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<sockaddr *>(&from), from_size);
}

void Vxi11Server::accept_loop() {
    Admission admission("vqd4k18 VXI-11 server", options_.allow);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            // Threads of connections that have ended are joined as the next one comes.
            connections_.remove_if([](Connection &c) {
                // finished is set in the thread's last hold of mutex_, so the join cannot be
                // waiting for the mutex held here.
                if (!c.finished) return false;
                c.thread.join();
                return true;
            });
        }
        // poll passes over a descriptor of -1, so a server without its own portmapper needs no
        // separate set. revents start at 0, so a poll broken off by a signal finds nothing to do.
        pollfd fds[] = {{wake_read_, POLLIN, 0},
                        {core_fd_, POLLIN, 0},
                        {abort_fd_, POLLIN, 0},
                        {portmapper_tcp_fd_, POLLIN, 0},
                        {portmapper_udp_fd_, POLLIN, 0}};
        if (::poll(fds, std::size(fds), -1) < 0 && errno != EINTR) break;
        // The byte is left in the pipe; stopping_ was set before it was written, so the next round
        // leaves the loop.
        if (fds[0].revents & POLLIN) continue;  // looked at above
        if (fds[4].revents & POLLIN) serve_datagram();
        const Channel channels[] = {Channel::core, Channel::abort, Channel::portmapper};
        for (int i = 0; i < 3; ++i) {
            // Listener i is at fds[i + 1], behind the pipe, in the order of channels.
            if (!(fds[i + 1].revents & POLLIN)) continue;
            const int fd = admission.accept(fds[i + 1].fd);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // Ended connections not joined yet take no place.
            const auto serving = std::count_if(connections_.begin(), connections_.end(),
                                               [](const Connection &c) { return !c.finished; });
            if (static_cast<std::size_t>(serving) >= options_.max_connections) {
                admission.refuse(fd, Admission::Why::clients);
                continue;
            }
            try {
                // Entered before its thread starts, since the thread is given the entry's address.
                connections_.push_back(Connection{channels[i], fd, peer_address(fd), {}, false, false});
                try {
                    connections_.back().thread = std::thread(&Vxi11Server::serve_connection, this, &connections_.back());
                } catch (...) {
                    // Without a thread the entry would never become finished and would hold a
                    // place for good. The outer handler then refuses the socket.
                    connections_.pop_back();
                    throw;
                }
            } catch (const std::exception &) {  // no thread or no memory for another client
                admission.refuse(fd, Admission::Why::resources);
            }
        }
    }
    // Closed by the thread that polls them, so none is closed under a running poll.
    close_listeners();
}

void Vxi11Server::serve_connection(Connection *connection) {
    try {
        serve_calls(connection);
    } catch (const std::exception &) {
        // Out of memory part-way through a call: this connection goes, the server stays.
    }
    // Links of this connection go with it, as on an instrument whose client vanished; the
    // endpoint hears of them outside the server's own lock.
    std::vector<std::shared_ptr<Link>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = links_.begin(); it != links_.end();) {
            if (it->second->connection == connection) {
                // Moved out under mutex_, so from here on no call finds these links by id.
                gone.push_back(std::move(it->second));
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Gives back a lock such a link still held, so a client that vanished does not keep the others
    // out.
    for (const std::shared_ptr<Link> &link : gone) instrument_.release(link->client);
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(connection->fd);
    // Changed together with the close, under mutex_: stop() would otherwise shut down a number the
    // system may have given to another socket.
    connection->fd = -1;
    connection->finished = true;
    changed_.notify_all();
}

void Vxi11Server::serve_calls(Connection *connection) {
    // The largest write a link takes must fit with its call header, or the assembler would refuse
    // it as too long.
    RecordAssembler assembler(options_.max_receive + kCallOverhead);
    std::vector<std::string> records;
    std::string chunk(kReadChunk, '\0');
    Calls calls(*this, *connection);
    const int on = 1;
    ::setsockopt(connection->fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);  // else a read's time counts from now
    bool open = true;
    while (open && !stopping_) {
        pollfd waiter{connection->fd, POLLIN, 0};
        // The shorter patience or the longer depends on whether a record has been begun: stall_ms
        // within one, idle_ms between calls.
        const int ready = ::poll(&waiter, 1, assembler.partial() ? options_.stall_ms : options_.idle_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // idle or stalled too long
        // All calls completed by this read share its arrival time, which read() subtracts from its
        // time-out.
        const ssize_t got = receive_stamped(connection->fd, chunk.data(), chunk.size(), &connection->arrived);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // 0 bytes is the peer closing. After a record that is too long the stream cannot be picked
        // up again, so the connection ends without a reply.
        if (got <= 0 || !assembler.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)), &records)) break;
        // Strictly one after another, so a read sent right behind a write waits here until the
        // write's work is done.
        for (const std::string &record : records) {
            RpcCall call;
            StreamReply reply;
            switch (decode_call(record, &call)) {
            case CallStatus::ok: reply = calls.answer(call); break;
            case CallStatus::rpc_mismatch: reply = rpc_mismatch_reply(call.xid); break;
            case CallStatus::not_a_call: break;
            }
            // Views into reply, which must therefore live until the send is over.
            const auto pieces = reply.pieces();
            if (!reply.empty() && !send_within(connection->fd, pieces.data(), pieces.size(), options_.send_ms))
                open = false;
            // After the send, so a last reply still reaches the client; records behind it are
            // dropped unanswered.
            if (connection->close_after_reply) open = false;
            if (!open) break;
        }
        // feed appends, so without this the same calls would be answered again with the next
        // bytes.
        records.clear();
    }
}

}  // namespace vqd4k18::server

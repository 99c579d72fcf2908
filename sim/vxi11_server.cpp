// libtirpc does the record marking and rpcgen's dispatch decodes and answers each call; this
// file accepts the connections, feeds each call in and maps links onto the one instrument.
#include "sim/vxi11_server.h"

#include "vxi11.h"

#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/svc_auth.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqd4k18::sim {

namespace {

// Serves a simulated instrument over VXI-11 from one acceptor thread and a thread per TCP
// connection. The acceptor polls the listeners and answers UDP portmapper datagrams itself; a
// connection thread waits for a call, which serve_one_call checks and passes to the dispatch, and
// the dispatch comes back through the C functions into Calls. Those have no server argument, so
// they find their server through the thread-local current_connection, which must be set before a
// call is dispatched. Links, connections, the fault and the stopping flag are shared under mutex_.
// Stopping sets the flag, wakes the threads, joins the acceptor and then the connections.
constexpr u_int kSendBufferSize = 256 * 1024;
constexpr u_int kReceiveBufferSize = 64 * 1024;
constexpr std::size_t kCredentialRoom = 400;  // what libtirpc's own dispatch keeps for credentials
// A read with no time-out of its own still ends some day.
constexpr auto kLongestRead = std::chrono::hours(24);

enum class Channel { core, abort, portmapper };

// libtirpc declares its XDR routines with differing parameters; its calls take them as one type.
template <class Routine>
xdrproc_t xdr_routine(Routine routine) {
    // The step through void (*)() changes nothing at run time; GCC's -Wcast-function-type accepts
    // that type as a match for any function, so the cast draws no warning.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

// A client gone away must not take the test process or the program down with SIGPIPE.
void block_sigpipe() {
    // The mask belongs to the calling thread, so the acceptor and connection threads each call
    // this as they start. A write to a closed socket then fails with EPIPE instead of ending the
    // process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// Takes the descriptor by reference and leaves -1 behind, so closing twice does nothing and cannot
// hit a number the system has since given to another file.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct Vxi11Server::Connection {
    Vxi11Server *server;
    Channel channel;
    int fd;  // -1 once the connection's thread has closed it
    std::thread thread;
    // Set under mutex_ as the thread ends; accept_loop takes it as leave to join the thread and
    // drop the entry.
    bool finished = false;
    // Tells serve_connection to leave its loop after the current call, whether that call was
    // answered or not.
    bool close_after_reply = false;
    std::string read_reply;  // the data of the device_read reply being sent
};

// The connection whose call the dispatch is serving on this thread.
thread_local Vxi11Server::Connection *current_connection = nullptr;

// The procedures' bodies, with the server's state at hand.
struct Vxi11Server::Calls {
    static Vxi11Server &server() { return *current_connection->server; }

    // The error the fault sets for this procedure, if any.
    static std::optional<long> injected(unsigned long procedure) {
        // The fault is read under the lock because set_fault may replace it while calls are
        // running. mutex_ is not recursive, so callers must not hold it here.
        Vxi11Server &s = server();
        std::lock_guard<std::mutex> lock(s.mutex_);
        if (s.fault_.failing_procedure && *s.fault_.failing_procedure == procedure) return s.fault_.error_code;
        return std::nullopt;
    }

    // Looks at the id alone, not at which connection created the link: an abort arrives on another
    // connection than the link's own. The lock is released on return, so the link may be gone by
    // the time the caller goes on.
    static bool known(long link) {
        Vxi11Server &s = server();
        std::lock_guard<std::mutex> lock(s.mutex_);
        return s.links_.count(link) > 0;
    }

    // The error for a call on link, before it does its work.
    static long refusal(unsigned long procedure, long link) {
        // An injected error wins over the link check, so a faulty procedure reports it even for an
        // unknown link.
        if (const auto error = injected(procedure)) return *error;
        return known(link) ? DEVICE_ERROR_NONE : DEVICE_ERROR_INVALID_LINK;
    }

    static void create(const Create_LinkParms &parms, Create_LinkResp *result) {
        Vxi11Server &s = server();
        *result = {};
        if (const auto error = injected(create_link)) {
            result->error = *error;
            return;
        }
        // The name must match exactly. The null check comes first because comparing a string with
        // a null pointer is undefined.
        if (!parms.device || s.options_.device_name != parms.device) {
            result->error = DEVICE_ERROR_INVALID_ADDRESS;
            return;
        }
        // Taken only now, since injected() locks the same mutex. The id, the link's entry and the
        // created count change together, so wait_links_destroyed never sees one without the other.
        std::lock_guard<std::mutex> lock(s.mutex_);
        result->lid = s.next_link_++;
        s.links_[result->lid] = Link{current_connection};
        ++s.links_created_;
        // The client learns here where to open its abort channel; start() does not register that
        // port with the machine's portmapper.
        result->abortPort = s.abort_port_;
        result->maxRecvSize = s.options_.max_receive;
    }

    // False when the instrument went away on the bytes: no reply, the connection closes.
    static bool write(const Device_WriteParms &parms, Device_WriteResp *result) {
        *result = {};
        if ((result->error = refusal(device_write, parms.lid)) != DEVICE_ERROR_NONE) return true;
        // Holds the client to the maxRecvSize that create announced. A longer block is refused
        // whole, before the instrument sees any of it.
        if (parms.data.data_len > server().options_.max_receive) {
            result->error = DEVICE_ERROR_PARAMETER;
            return true;
        }
        // The view points into the decoded arguments without copying them. The END flag tells the
        // instrument whether the message is complete or more blocks follow.
        if (!server().instrument_.receive_message(std::string_view(parms.data.data_val, parms.data.data_len),
                                                  (parms.flags & DEVICE_FLAG_END) != 0)) {
            current_connection->close_after_reply = true;
            return false;
        }
        result->size = parms.data.data_len;
        return true;
    }

    static void read(const Device_ReadParms &parms, Device_ReadResp *result) {
        *result = {};
        if ((result->error = refusal(device_read, parms.lid)) != DEVICE_ERROR_NONE) return;
        bool hold = false;
        std::size_t overfill = 0;
        {
            // Copies the fault's settings and lets go of the lock before the wait below; holding
            // it there would stall the other connections and stop().
            std::lock_guard<std::mutex> lock(server().mutex_);
            hold = server().fault_.hold_reads;
            overfill = server().fault_.overfill_reads;
        }
        const auto now = std::chrono::steady_clock::now();
        // An io_timeout of 2000 gives a deadline two seconds from now. All bits set, or a fault
        // that holds reads, gives the longest wait instead. The steady clock keeps changes to the
        // system time out of it.
        const auto deadline =
            hold || parms.io_timeout == 0xFFFFFFFFUL ? now + kLongestRead : now + std::chrono::milliseconds(parms.io_timeout);
        std::optional<char> term_char;
        if (parms.flags & DEVICE_FLAG_TERMCHRSET) term_char = parms.termChar;
        Simulator::AnswerPart answer;
        // Blocks this connection's thread until there are bytes, the deadline passes or
        // abort_takes ends the wait. With requestSize 100 and an overfill of 5 it asks for 105
        // bytes, more than the client allowed.
        switch (server().instrument_.take_answer(parms.requestSize + overfill, term_char, deadline, &answer)) {
        case Simulator::Take::timed_out: result->error = DEVICE_ERROR_IO_TIMEOUT; return;
        case Simulator::Take::aborted: result->error = DEVICE_ERROR_ABORT; return;
        case Simulator::Take::bytes: break;
        }
        // Unlike a refused write, this reply is still sent; the connection closes after it.
        if (answer.hang_up) current_connection->close_after_reply = true;
        if (answer.end) result->reason |= DEVICE_REASON_END;
        // The reasons add up: a request for 10 bytes met by a final 10-byte answer that ends in
        // the termination character reports END, CHR and REQCNT. An overfilled answer is longer
        // than requestSize and gets no REQCNT.
        if (term_char && !answer.bytes.empty() && answer.bytes.back() == *term_char) result->reason |= DEVICE_REASON_CHR;
        if (answer.bytes.size() == parms.requestSize) result->reason |= DEVICE_REASON_REQCNT;
        // The reply points into the answer, kept by the connection until the reply has gone.
        current_connection->read_reply = std::move(answer.bytes);
        // The pointer is taken after the move, because a short string keeps its characters inside
        // the object and moving it changes their address.
        result->data.data_val = current_connection->read_reply.data();
        result->data.data_len = static_cast<u_int>(current_connection->read_reply.size());
    }

    static void read_status_byte(const Device_GenericParms &parms, Device_ReadStbResp *result) {
        *result = {};
        if ((result->error = refusal(device_readstb, parms.lid)) != DEVICE_ERROR_NONE) return;
        result->stb = server().instrument_.status_byte();
    }

    static void clear(const Device_GenericParms &parms, Device_Error *result) {
        if ((result->error = refusal(device_clear, parms.lid)) != DEVICE_ERROR_NONE) return;
        server().instrument_.clear_device();
    }

    // Trigger, remote, local, lock and unlock: nothing to do for a single simulated device.
    static void accept(unsigned long procedure, long link, Device_Error *result) {
        // Only the fault and the link are checked. A lock is acknowledged but not recorded, so it
        // keeps no other link out.
        result->error = refusal(procedure, link);
    }

    static void destroy(long link, Device_Error *result) {
        Vxi11Server &s = server();
        if (const auto error = injected(destroy_link)) {
            result->error = *error;
            return;
        }
        std::lock_guard<std::mutex> lock(s.mutex_);
        // Erasing reports whether the link existed. A second destroy of the same id gets an
        // invalid-link error and leaves the destroyed count alone.
        if (s.links_.erase(link) == 0) {
            result->error = DEVICE_ERROR_INVALID_LINK;
            return;
        }
        result->error = DEVICE_ERROR_NONE;
        ++s.links_destroyed_;
        s.changed_.notify_all();
    }

    // Runs on the abort connection's thread while a read may be blocked on the core connection's.
    // abort_takes ends that wait, and the read then answers DEVICE_ERROR_ABORT. Injected faults
    // are not consulted here.
    static void abort(long link, Device_Error *result) {
        ++server().aborts_received_;
        result->error = known(link) ? DEVICE_ERROR_NONE : DEVICE_ERROR_INVALID_LINK;
        if (result->error == DEVICE_ERROR_NONE) server().instrument_.abort_takes();
    }

    // Portmapper version 2: GETPORT for the two channels and itself; SET and UNSET refused.
    static void portmapper(svc_req *request, SVCXPRT *xprt) {
        Vxi11Server &s = server();
        switch (request->rq_proc) {
        case PMAPPROC_NULL: svc_sendreply(xprt, xdr_routine(xdr_void), nullptr); return;
        case PMAPPROC_GETPORT: {
            pmap query{};
            if (!svc_getargs(xprt, xdr_routine(xdr_pmap), reinterpret_cast<char *>(&query))) {
                svcerr_decode(xprt);
                return;
            }
            // Port 0 is the portmapper's answer for a program that is not registered. A query for
            // the core channel over UDP, or for another version than 1, therefore gets 0.
            u_long port = 0;
            if (query.pm_vers == 1 && query.pm_prot == IPPROTO_TCP) {
                if (query.pm_prog == DEVICE_CORE) port = s.core_port_;
                if (query.pm_prog == DEVICE_ASYNC) port = s.abort_port_;
            }
            // The protocol is not checked here, as the portmapper listens on the same port for
            // both TCP and UDP.
            if (query.pm_prog == PMAPPROG && query.pm_vers == PMAPVERS) port = s.portmapper_port_;
            svc_sendreply(xprt, xdr_routine(xdr_u_long), reinterpret_cast<char *>(&port));
            return;
        }
        case PMAPPROC_SET:
        case PMAPPROC_UNSET: {
            bool_t refused = FALSE;
            svc_sendreply(xprt, xdr_routine(xdr_bool), reinterpret_cast<char *>(&refused));
            return;
        }
        default: svcerr_noproc(xprt); return;
        }
    }
};

}  // namespace vqd4k18::sim

// rpcgen's dispatch of each program, which its header leaves undeclared.
extern "C" void device_core_1(svc_req *request, SVCXPRT *xprt);
extern "C" void device_async_1(svc_req *request, SVCXPRT *xprt);

// What rpcgen's dispatch calls: one function per procedure, results freed by the *_freeresult.
using vqd4k18::sim::Vxi11Server;
extern "C" {
// TRUE makes the dispatch send the result. Failures such as a wrong device name travel inside it
// as an error code, so the RPC call itself still succeeds.
bool_t create_link_1_svc(Create_LinkParms *parms, Create_LinkResp *result, svc_req *) {
    Vxi11Server::Calls::create(*parms, result);
    return TRUE;
}
bool_t device_write_1_svc(Device_WriteParms *parms, Device_WriteResp *result, svc_req *) {
    // FALSE makes the dispatch send nothing; Calls::write has already marked the connection to be
    // closed, so the client sees it drop instead of an answer.
    return Vxi11Server::Calls::write(*parms, result) ? TRUE : FALSE;
}
bool_t device_read_1_svc(Device_ReadParms *parms, Device_ReadResp *result, svc_req *) {
    Vxi11Server::Calls::read(*parms, result);
    return TRUE;
}
bool_t device_readstb_1_svc(Device_GenericParms *parms, Device_ReadStbResp *result, svc_req *) {
    Vxi11Server::Calls::read_status_byte(*parms, result);
    return TRUE;
}
bool_t device_trigger_1_svc(Device_GenericParms *parms, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::accept(device_trigger, parms->lid, result);
    return TRUE;
}
bool_t device_clear_1_svc(Device_GenericParms *parms, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::clear(*parms, result);
    return TRUE;
}
bool_t device_remote_1_svc(Device_GenericParms *parms, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::accept(device_remote, parms->lid, result);
    return TRUE;
}
bool_t device_local_1_svc(Device_GenericParms *parms, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::accept(device_local, parms->lid, result);
    return TRUE;
}
bool_t device_lock_1_svc(Device_LockParms *parms, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::accept(device_lock, parms->lid, result);
    return TRUE;
}
bool_t device_unlock_1_svc(Device_Link *link, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::accept(device_unlock, *link, result);
    return TRUE;
}
bool_t destroy_link_1_svc(Device_Link *link, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::destroy(*link, result);
    return TRUE;
}
bool_t device_abort_1_svc(Device_Link *link, Device_Error *result, svc_req *) {
    Vxi11Server::Calls::abort(*link, result);
    return TRUE;
}
int device_core_1_freeresult(SVCXPRT *, xdrproc_t free_result, caddr_t result) {
    // A device_read reply's data belongs to its connection, not to XDR.
    if (free_result == reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp)) {
        // With the pointer null, xdr_free skips the data. Otherwise it would pass the string's own
        // buffer to free().
        reinterpret_cast<Device_ReadResp *>(result)->data.data_val = nullptr;
        vqd4k18::sim::current_connection->read_reply.clear();
    }
    xdr_free(free_result, result);
    return 1;
}
int device_async_1_freeresult(SVCXPRT *, xdrproc_t free_result, caddr_t result) {
    xdr_free(free_result, result);
    return 1;
}
}

namespace vqd4k18::sim {

namespace {

// Reads one call from xprt and dispatches it; false once the connection has gone.
bool serve_one_call(SVCXPRT *xprt, Channel channel) {
    // The decoder writes credentials into buffers the caller provides. With MAX_AUTH_BYTES at 400
    // the array holds 1200 bytes: the credential at 0, the verifier at 400 and the decoded form,
    // rq_clntcred, at 800.
    rpc_msg message{};
    char credentials[2 * MAX_AUTH_BYTES + kCredentialRoom];
    message.rm_call.cb_cred.oa_base = credentials;
    message.rm_call.cb_verf.oa_base = credentials + MAX_AUTH_BYTES;
    // A call that cannot be received ends the connection only if the transport is dead; otherwise
    // the caller goes on to the next one.
    if (!SVC_RECV(xprt, &message)) return SVC_STAT(xprt) != XPRT_DIED;
    svc_req request{};
    request.rq_xprt = xprt;
    request.rq_prog = message.rm_call.cb_prog;
    request.rq_vers = message.rm_call.cb_vers;
    request.rq_proc = message.rm_call.cb_proc;
    request.rq_cred = message.rm_call.cb_cred;
    request.rq_clntcred = credentials + 2 * MAX_AUTH_BYTES;
    const auth_stat why = _authenticate(&request, &message);
    if (why != AUTH_OK) {
        svcerr_auth(xprt, why);
        return true;
    }
    struct Program {
        Channel channel;
        rpcprog_t number;
        rpcvers_t version;
        void (*dispatch)(svc_req *, SVCXPRT *);
    };
    static constexpr Program kPrograms[] = {
        {Channel::core, DEVICE_CORE, DEVICE_CORE_VERSION, device_core_1},
        {Channel::abort, DEVICE_ASYNC, DEVICE_ASYNC_VERSION, device_async_1},
        {Channel::portmapper, PMAPPROG, PMAPVERS, Vxi11Server::Calls::portmapper},
    };
    for (const Program &program : kPrograms) {
        // Channel and program must both match, so a core call sent to the abort port falls through
        // to the "no such program" answer.
        if (program.channel != channel || program.number != request.rq_prog) continue;
        // The lowest and highest supported versions in the answer are the same, since each program
        // has one version here.
        if (program.version != request.rq_vers)
            svcerr_progvers(xprt, program.version, program.version);
        else
            program.dispatch(&request, xprt);
        return true;
    }
    svcerr_noprog(xprt);
    return true;
}

}  // namespace

// Only a reference to the instrument is kept, so it must outlive the server.
Vxi11Server::Vxi11Server(Simulator &instrument, Options options)
    : instrument_(instrument), options_(std::move(options)) {}

Vxi11Server::~Vxi11Server() { stop(); }

// Opens a socket on the listen address and reports the port it got. Port 0 lets the system choose,
// which is why the port is read back with getsockname. On failure *bound is untouched and no
// socket stays open.
bool Vxi11Server::listen_on(int type, unsigned short port, int *fd, unsigned short *bound) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Accepts a dotted IPv4 address only; a host name fails here.
    if (::inet_pton(AF_INET, options_.listen_address.c_str(), &address.sin_addr) != 1) return false;
    *fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (*fd < 0) return false;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    if (::bind(*fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(*fd, 16) != 0) ||
        ::getsockname(*fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close_fd(*fd);
        return false;
    }
    *bound = ntohs(address.sin_port);
    return true;
}

// Returns false if already running or if a socket or the pipe cannot be made, after closing what
// was opened. After stop() it may be called again.
bool Vxi11Server::start() {
    if (acceptor_.joinable()) return false;
    int pipe_fds[2];
    // The chain stops at the first failure; listeners not reached are still -1, which
    // close_listeners skips.
    bool ready = listen_on(SOCK_STREAM, 0, &core_fd_, &core_port_) && listen_on(SOCK_STREAM, 0, &abort_fd_, &abort_port_);
    if (ready && options_.own_portmapper) {
        // TCP and UDP on the same port, as a portmapper serves both.
        ready = listen_on(SOCK_STREAM, *options_.own_portmapper, &portmapper_tcp_fd_, &portmapper_port_) &&
                listen_on(SOCK_DGRAM, portmapper_port_, &portmapper_udp_fd_, &portmapper_port_);
    }
    // Non-blocking, so that wake_all can never hang on a full pipe.
    if (ready) ready = ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0;
    if (!ready) {
        close_listeners();
        return false;
    }
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    if (options_.register_with_machine) {
        // The portmapper refuses to replace a mapping to another port, so one left by an earlier
        // process must go first. A failed registration does not fail start(); it only means stop()
        // has nothing to withdraw.
        pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        registered_ = pmap_set(DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP, core_port_) != 0;
    }
    stopping_ = false;
    // Ports and descriptors are set before the thread exists, so it and the connection threads can
    // read the ports without the lock.
    acceptor_ = std::thread(&Vxi11Server::accept_loop, this);
    return true;
}

// Does nothing when not running. It joins the server's threads, so it must not be called from one
// of them.
void Vxi11Server::stop() {
    if (!acceptor_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_all();
    // The acceptor goes first because it alone adds connections; after that the list can be walked
    // without mutex_. Holding the lock here would deadlock, as each connection thread takes it to
    // finish.
    acceptor_.join();
    for (Connection &connection : connections_)
        if (connection.thread.joinable()) connection.thread.join();
    connections_.clear();
    // Closed only after the acceptor has stopped polling it. The unread wake-up byte goes with the
    // pipe, so a later start() begins with an empty one.
    close_fd(wake_read_);
    close_fd(wake_write_);
    if (registered_) pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
    registered_ = false;
}

// The instrument gone is the server stopped: no connection stays, nothing listens.
void Vxi11Server::hang_up() { stop(); }

// True as soon as as many links were destroyed as created, at once if there were none; false on
// time-out. Links dropped with their connection are not counted as destroyed, so after one of
// those the wait runs out.
bool Vxi11Server::wait_links_destroyed(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return links_destroyed_ == links_created_; });
}

// Replaces the whole fault. A read already waiting has taken its copy and keeps its deadline.
void Vxi11Server::set_fault(const Vxi11Fault &fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

void Vxi11Server::wake_all() {
    {
        // Connections leave their poll when their socket is shut down.
        std::lock_guard<std::mutex> lock(mutex_);
        for (Connection &connection : connections_)
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
    // A thread waiting inside take_answer is not polling its socket, so the shutdown above would
    // not wake it.
    instrument_.abort_takes();
    const char byte = 1;
    if (::write(wake_write_, &byte, 1) < 0) {
        // a full pipe already holds a wake-up
    }
}

void Vxi11Server::close_listeners() {
    close_fd(core_fd_);
    close_fd(abort_fd_);
    close_fd(portmapper_tcp_fd_);
    close_fd(portmapper_udp_fd_);
}

void Vxi11Server::accept_loop() {
    block_sigpipe();
    SVCXPRT *datagrams = portmapper_udp_fd_ >= 0 ? svc_dg_create(portmapper_udp_fd_, 0, 0) : nullptr;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked before each poll, under the lock stop() sets it with.
            if (stopping_) break;
            // Threads of connections that have ended are joined as the next one comes.
            connections_.remove_if([](Connection &c) {
                if (!c.finished) return false;
                c.thread.join();
                return true;
            });
        }
        // Entries 1 to 3 must keep the order of channels[] below. poll ignores negative
        // descriptors, so a portmapper that is not in use needs no special case.
        pollfd fds[] = {{wake_read_, POLLIN, 0},
                        {core_fd_, POLLIN, 0},
                        {abort_fd_, POLLIN, 0},
                        {portmapper_tcp_fd_, POLLIN, 0},
                        {datagrams ? portmapper_udp_fd_ : -1, POLLIN, 0}};
        // After an interruption revents still holds the zeros set above, so the pass handles
        // nothing and polls again.
        if (::poll(fds, std::size(fds), -1) < 0 && errno != EINTR) break;
        // The byte stays in the pipe; the stopping check at the top of the loop is what ends it.
        if (fds[0].revents & POLLIN) continue;  // looked at above
        if (fds[4].revents & POLLIN) {
            // Calls::portmapper reaches the server through current_connection, so the datagram
            // gets a temporary one. It never enters connections_ and has no thread.
            Connection portmapper{this, Channel::portmapper, portmapper_udp_fd_, {}, false, false, {}};
            current_connection = &portmapper;
            serve_one_call(datagrams, Channel::portmapper);
            current_connection = nullptr;
        }
        const Channel channels[] = {Channel::core, Channel::abort, Channel::portmapper};
        for (int i = 0; i < 3; ++i) {
            if (!(fds[i + 1].revents & POLLIN)) continue;
            const int fd = ::accept4(fds[i + 1].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int on = 1;  // a reply leaves at once, small or not
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Held until the thread member is assigned. The new thread needs this lock to mark
            // itself finished, so nobody can see a finished connection whose thread is not yet
            // stored.
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(Connection{this, channels[i], fd, {}, false, false, {}});
            Connection *connection = &connections_.back();
            connection->thread = std::thread(&Vxi11Server::serve_connection, this, connection);
        }
    }
    if (datagrams) {
        // svc_destroy would close the socket that close_listeners closes.
        portmapper_udp_fd_ = -1;
        SVC_DESTROY(datagrams);
    }
    close_listeners();
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection accepted after wake_all went through the list has not been shut down. Without
    // this it would sit in poll and stop() would wait for it forever.
    for (Connection &connection : connections_)
        if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
}

void Vxi11Server::serve_connection(Connection *connection) {
    block_sigpipe();
    current_connection = connection;
    SVCXPRT *xprt = svc_fd_create(connection->fd, kSendBufferSize, kReceiveBufferSize);
    while (xprt) {
        // XPRT_MOREREQS means that data of a further call is already in the transport's buffer.
        // The socket may then show nothing to read, and polling it would leave that call
        // unanswered.
        if (SVC_STAT(xprt) != XPRT_MOREREQS) {
            pollfd waiter{connection->fd, POLLIN, 0};
            if (::poll(&waiter, 1, -1) < 0 && errno != EINTR) break;
        }
        {
            // A shutdown by wake_all also ends the poll, so the flag is read before trying to
            // receive.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
        }
        if (!serve_one_call(xprt, connection->channel) || connection->close_after_reply) break;
    }
    // The lock covers closing the socket and setting fd to -1 together, so wake_all cannot shut
    // down a number that has been closed and given to another socket.
    std::lock_guard<std::mutex> lock(mutex_);
    // Links of this connection go with it, as on an instrument whose client vanished.
    for (auto it = links_.begin(); it != links_.end();)
        it = it->second.connection == connection ? links_.erase(it) : std::next(it);
    if (xprt)
        SVC_DESTROY(xprt);  // closes the socket
    else
        ::close(connection->fd);
    connection->fd = -1;
    connection->finished = true;
    current_connection = nullptr;
    changed_.notify_all();
}

}  // namespace vqd4k18::sim

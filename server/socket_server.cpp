#include "server/socket_server.h"

#include "server/message_framer.h"
#include "server/net.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vqd4k18::server {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// After the bytes of an answer cut by a hang-up, the peer has this long to take them.
constexpr int kLingerMs = 500;
constexpr auto kLongestLockWait = std::chrono::hours(24);
constexpr auto kIdleCheck = std::chrono::milliseconds(5);

}  // namespace

struct SocketServer::Session {
    int fd;
    Client client;
    std::thread thread;
    std::atomic<bool> dropped{false};
    bool finished = false;

    Session(int fd_, Client client_) : fd(fd_), client(std::move(client_)) {}
};

SocketServer::SocketServer(ServedInstrument &instrument, Options options)
    : instrument_(instrument), options_(std::move(options)) {}

SocketServer::~SocketServer() { stop(); }

bool SocketServer::start() {
    if (acceptor_.joinable()) return false;
    int pipe_fds[2];
    listener_ = listening_socket(options_.listen_address, SOCK_STREAM, options_.port, &port_);
    if (listener_ < 0) return false;
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(listener_);
        listener_ = -1;
        errno = error;
        return false;
    }
    wake_read_ = pipe_fds[0];
    wake_write_ = pipe_fds[1];
    stopping_ = false;
    acceptor_ = std::thread(&SocketServer::accept_loop, this);
    return true;
}

void SocketServer::stop() {
    if (!acceptor_.joinable()) return;
    stopping_ = true;
    drop_clients();
    const char byte = 1;
    if (::write(wake_write_, &byte, 1) < 0) {
        // a full pipe already holds a wake-up
    }
    acceptor_.join();
    for (Session &session : sessions_)
        if (session.thread.joinable()) session.thread.join();
    sessions_.clear();
    for (int *fd : {&listener_, &wake_read_, &wake_write_}) {
        ::close(*fd);
        *fd = -1;
    }
    port_ = 0;
}

void SocketServer::drop_clients() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Session &session : sessions_) {
            session.dropped = true;
            // Its thread leaves its poll or send; the descriptor stays its own to close.
            if (!session.finished) ::shutdown(session.fd, SHUT_RDWR);
        }
        changed_.notify_all();
    }
    instrument_.wake();
}

std::size_t SocketServer::clients() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const Session &session : sessions_) count += session.finished ? 0 : 1;
    return count;
}

bool SocketServer::wait_idle(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(mutex_);
    // Bytes a client sent that its thread has not taken yet are work to come; the kernel says
    // nothing when they are taken, so that is looked at in short steps.
    const auto idle = [this] {
        if (in_flight_ != 0) return false;
        for (const Session &session : sessions_) {
            int waiting = 0;
            if (!session.finished && ::ioctl(session.fd, FIONREAD, &waiting) == 0 && waiting > 0) return false;
        }
        return true;
    };
    while (!idle()) {
        if (Clock::now() >= end) return false;
        changed_.wait_for(lock, kIdleCheck);
    }
    return true;
}

void SocketServer::accept_loop() {
    Admission admission("vqd4k18 socket server", options_.allow);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
            sessions_.remove_if([](Session &s) {
                if (!s.finished) return false;
                s.thread.join();
                return true;
            });
        }
        pollfd fds[] = {{wake_read_, POLLIN, 0}, {listener_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (!(fds[1].revents & POLLIN)) continue;
        const int fd = admission.accept(listener_);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t serving = 0;
        for (const Session &session : sessions_) serving += session.finished ? 0 : 1;
        if (serving >= options_.max_clients) {
            admission.refuse(fd, Admission::Why::clients);
            continue;
        }
        try {
            sessions_.emplace_back(fd, Client{instrument_.new_client_id(), peer_address(fd)});
            try {
                sessions_.back().thread = std::thread(&SocketServer::serve, this, &sessions_.back());
            } catch (...) {
                sessions_.pop_back();
                throw;
            }
        } catch (const std::exception &) {  // no thread or no memory for another client
            admission.refuse(fd, Admission::Why::resources);
        }
    }
}

bool SocketServer::wait_until_due(Session &session, Clock::time_point due) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, due, [&] { return session.dropped.load(); });
    return !session.dropped;
}

void SocketServer::serve(Session *session) {
    try {
        serve_messages(*session);
    } catch (const std::exception &) {
        // Out of memory part-way through a message: this client goes, the server stays.
    }
    instrument_.release(session->client);
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(session->fd);
    session->finished = true;
    changed_.notify_all();
}

// A client's thread taking bytes in and answering them, for wait_idle.
struct SocketServer::InFlight {
    SocketServer &server;
    explicit InFlight(SocketServer &s) : server(s) { count(true); }
    ~InFlight() { count(false); }
    void count(bool more) {
        std::lock_guard<std::mutex> lock(server.mutex_);
        more ? ++server.in_flight_ : --server.in_flight_;
        server.changed_.notify_all();
    }
};

void SocketServer::serve_messages(Session &s) {
    Session *const session = &s;
    MessageFramer framer(options_.max_message);
    std::string chunk(kReadChunk, '\0');
    bool open = true;
    while (open && !session->dropped) {
        pollfd waiter{session->fd, POLLIN, 0};
        const int ready = ::poll(&waiter, 1, framer.empty() ? options_.idle_ms : options_.stall_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // idle or stalled too long
        // Busy from before the bytes leave the socket until their answers are out, so that
        // wait_idle never sees the moment between the two as idle.
        const InFlight busy(*this);
        const ssize_t got = ::recv(session->fd, chunk.data(), chunk.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        std::vector<MessageFramer::Message> messages =
            framer.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)), false);
        for (MessageFramer::Message &message : messages) {
            if (!(open = answer(*session, message))) break;
        }
    }
}

bool SocketServer::answer(Session &session, const MessageFramer::Message &message) {
    Response response;
    // A socket has no way to say "locked": its client waits for the lock to end.
    const auto access =
        instrument_.use(session.client.id, Clock::now() + kLongestLockWait, &session.dropped, [&](InstrumentEndpoint &e) {
            if (message.too_long)
                e.report(session.client, ClientEvent::message_too_long);
            else
                response = e.exchange(session.client, message.bytes,
                                      Clock::now() + std::chrono::milliseconds(options_.exchange_ms));
        });
    if (access != ServedInstrument::Access::granted || response.status == Response::Status::gone) return false;
    // Nor an error channel: an answer that failed is one not sent, and the client times out.
    if (response.status != Response::Status::ok || response.bytes.empty()) return true;
    if (!wait_until_due(session, response.due)) return false;
    const std::string_view bytes = std::string_view(response.bytes).substr(0, response.hang_up_after);
    if (!send_within(session.fd, bytes, options_.send_ms)) return false;
    if (response.hang_up_after == Response::npos) return true;
    // The bytes before the hang-up reach the client before the connection ends.
    ::shutdown(session.fd, SHUT_WR);
    pollfd closing{session.fd, POLLIN, 0};
    char drain[4096];
    while (::poll(&closing, 1, kLingerMs) > 0 && ::recv(session.fd, drain, sizeof drain, 0) > 0) {
    }
    return false;
}

}  // namespace vqd4k18::server

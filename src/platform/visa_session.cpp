// The handle table: resource managers and the sessions they own.
#include "platform/visa_session.h"

#include <unordered_map>

namespace vqd4k18::platform {
namespace {

struct SessionTable {
    std::mutex mutex;
    std::unordered_map<ViObject, std::shared_ptr<Session>> sessions;
    // Handles count up, so a closed handle stays invalid for a long time instead of naming a new session.
    ViObject next_handle = 1;

    ViObject allocate_handle() {
        for (;;) {
            const ViObject handle = next_handle++;
            if (next_handle == VI_NULL) next_handle = 1;
            if (handle != VI_NULL && sessions.count(handle) == 0) return handle;
        }
    }
};

SessionTable &table() {
    static SessionTable instance;
    return instance;
}

// Enters session in the table under rm (under itself when rm is VI_NULL: a resource manager).
ViStatus enter_session(const std::shared_ptr<Session> &session, ViSession rm, ViSession *handle) {
    SessionTable &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    if (rm != VI_NULL) {
        const auto owner = t.sessions.find(rm);
        if (owner == t.sessions.end()) return VI_ERROR_INV_OBJECT;
        if (!owner->second->is_resource_manager()) return VI_ERROR_NSUP_OPER;
    }
    session->handle = t.allocate_handle();
    session->rm = rm != VI_NULL ? rm : session->handle;
    t.sessions.emplace(session->handle, session);
    *handle = session->handle;
    return VI_SUCCESS;
}

}  // namespace

std::shared_ptr<Session> find_session(ViObject handle) {
    SessionTable &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    const auto found = t.sessions.find(handle);
    return found == t.sessions.end() ? nullptr : found->second;
}

bool resize_formatted_buffer(FormattedBuffer &buffer, std::size_t capacity, std::size_t spare) {
    // A buffer holds at least one byte, so that formatted I/O always makes progress.
    if (capacity == 0) capacity = 1;
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[capacity + spare]);
    if (!data) return false;
    buffer.data = std::move(data);
    buffer.capacity = capacity;
    buffer.clear();
    return true;
}

ViStatus open_session_on(ViSession rm, std::unique_ptr<Transport> transport, const char *resource_name,
                         ViUInt16 interface_number, ViSession *vi, const NetworkEndpoint *network) {
    if (!transport || !vi) return VI_ERROR_INV_PARAMETER;
    if (rm == VI_NULL) return VI_ERROR_INV_OBJECT;
    return guarded([&]() -> ViStatus {
        auto session = std::make_shared<Session>();
        if (!resize_formatted_buffer(session->write_buffer, kDefaultFormattedBufferSize, 1) ||
            !resize_formatted_buffer(session->read_buffer, kDefaultFormattedBufferSize, 0))
            return VI_ERROR_ALLOC;
        transport->set_write_timeout(static_cast<int>(kDefaultTimeoutMs));
        session->transport = std::move(transport);
        session->resource_name = resource_name ? resource_name : "";
        session->interface_number = interface_number;
        if (network) session->network = *network;
        // Read at each open, so that a program can trace some sessions and not others.
        session->trace = SessionTrace::for_new_session(session->resource_name, TraceDetail::summary);
        session->capture = SessionTrace::for_new_session(session->resource_name, TraceDetail::whole);
        return enter_session(session, rm, vi);
    });
}

std::size_t open_session_count() {
    SessionTable &t = table();
    const std::lock_guard<std::mutex> lock(t.mutex);
    return t.sessions.size();
}

ViStatus set_session_tap(ViSession vi, SessionTap tap) {
    return with_session(vi, false, [&](Session &session) {
        session.tap = std::move(tap);
        return VI_SUCCESS;
    });
}

}  // namespace vqd4k18::platform

using namespace vqd4k18::platform;
using vqd4k18::guarded;

ViStatus viOpenDefaultRM(ViSession *rmSession) {
    if (!rmSession) return VI_ERROR_INV_PARAMETER;
    return guarded([&] { return enter_session(std::make_shared<Session>(), VI_NULL, rmSession); });
}

ViStatus viClose(ViObject vi) {
    return guarded([&]() -> ViStatus {
        std::vector<std::shared_ptr<Session>> closing;
        {
            SessionTable &t = table();
            const std::lock_guard<std::mutex> lock(t.mutex);
            const auto found = t.sessions.find(vi);
            if (found == t.sessions.end()) return VI_ERROR_INV_OBJECT;
            closing.reserve(t.sessions.size());
            if (found->second->is_resource_manager()) {
                // The resource manager owns its sessions: they close with it.
                for (auto it = t.sessions.begin(); it != t.sessions.end();) {
                    if (it->second->rm == vi) {
                        closing.push_back(std::move(it->second));
                        it = t.sessions.erase(it);
                    } else {
                        ++it;
                    }
                }
            } else {
                closing.push_back(std::move(found->second));
                t.sessions.erase(found);
            }
        }
        // Transports close outside the table lock; one still in use by another thread closes when
        // that operation ends, which then finds the session closed.
        for (const auto &session : closing) session->closed = true;
        return VI_SUCCESS;
    });
}

/*
 * Registers a set of services with the Avahi daemon under one instance name and picks another name
 * when that one is taken. Starting creates a poll loop and a client on it; the client's callback
 * publishes once the daemon is running, and the loop's own thread then delivers later changes.
 * Teardown stops that thread before anything it uses is freed.
 */
#include "server/mdns_announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <climits>
#include <cstdio>

#include <unistd.h>

namespace vqd4k18::server {

struct MdnsAnnouncer::State {
    std::string name;
    std::vector<Service> services;
    AvahiThreadedPoll *poll = nullptr;
    // Still null while avahi_client_new runs, which may already call client_changed; publish
    // therefore takes the client as an argument.
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;

    // On the poll's thread, or before it runs.
    void publish(AvahiClient *c) {
        // The group is made once and filled again after each reset.
        if (!group && !(group = avahi_entry_group_new(c, &State::group_changed, this))) return;
        for (const Service &service : services)
            if (avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                              name.c_str(), service.type.c_str(), nullptr, nullptr, service.port,
                                              nullptr) == AVAHI_ERR_COLLISION) {
                // The name is taken on this machine: rename starts over with every service, so
                // this half-filled pass must not go on to the commit.
                rename();
                return;
            }
        // Nothing is announced until the commit; the entries go out together.
        avahi_entry_group_commit(group);
    }

    void rename() {
        char *next = avahi_alternative_service_name(name.c_str());
        // Copied before the library's string is freed. A first clash turns "x on host" into "x on
        // host #2".
        name = next;
        avahi_free(next);
        // Takes out entries already added, so that publishing again does not add them twice.
        if (group) avahi_entry_group_reset(group);
        if (client) publish(client);
    }

    // Collisions with other machines turn up here, after the commit.
    static void group_changed(AvahiEntryGroup *, AvahiEntryGroupState state, void *self) {
        if (state == AVAHI_ENTRY_GROUP_COLLISION) static_cast<State *>(self)->rename();
    }

    static void client_changed(AvahiClient *c, AvahiClientState state, void *self) {
        auto *s = static_cast<State *>(self);
        if (state == AVAHI_CLIENT_S_RUNNING) s->publish(c);
        // The host name itself clashes: the entries are withdrawn until the daemon reports running
        // again and publish refills the group.
        if (state == AVAHI_CLIENT_S_COLLISION && s->group) avahi_entry_group_reset(s->group);
    }
};

MdnsAnnouncer::MdnsAnnouncer(std::string name, std::vector<Service> services) : state_(std::make_unique<State>()) {
    state_->name = std::move(name);
    state_->services = std::move(services);
}

MdnsAnnouncer::~MdnsAnnouncer() {
    // Stopping the thread first means no callback can run while the client goes; the poll goes
    // last because the client's watches belong to it.
    if (state_->poll) avahi_threaded_poll_stop(state_->poll);
    if (state_->client) avahi_client_free(state_->client);  // and its group
    if (state_->poll) avahi_threaded_poll_free(state_->poll);
}

bool MdnsAnnouncer::start() {
    // Static, so it is said once per process, however many announcers are started.
    static std::atomic<bool> said_no_daemon{false};
    if (!(state_->poll = avahi_threaded_poll_new())) return false;
    int error = 0;
    state_->client = avahi_client_new(avahi_threaded_poll_get(state_->poll), AvahiClientFlags(0), &State::client_changed,
                                      state_.get(), &error);
    if (!state_->client) {
        if (!said_no_daemon.exchange(true))
            std::fprintf(stderr, "no mDNS announcement: %s (no Avahi daemon running?)\n", avahi_strerror(error));
        avahi_threaded_poll_free(state_->poll);
        // Nulled so that the destructor does not free it a second time.
        state_->poll = nullptr;
        return false;
    }
    // The thread starts only once client is set, so callbacks on it find the state complete.
    return avahi_threaded_poll_start(state_->poll) == 0;
}

std::unique_ptr<MdnsAnnouncer> announce_on_network(const std::string &listen_address, const std::string &program,
                                                   std::vector<MdnsAnnouncer::Service> services) {
    if (listen_address.compare(0, 4, "127.") == 0 || listen_address == "::1") return nullptr;
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host) != 0 || !host[0]) std::snprintf(host, sizeof host, "localhost");
    auto announcer = std::make_unique<MdnsAnnouncer>(program + " on " + host, std::move(services));
    // The result is not passed on: the caller gets an announcer even when no daemon was reached.
    announcer->start();
    return announcer;
}

}  // namespace vqd4k18::server

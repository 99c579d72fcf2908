// Announces a server's services over mDNS/DNS-SD (for example "_vxi-11._tcp" and
// "_scpi-raw._tcp") through the machine's Avahi daemon, for as long as the announcer lives.
// Without a daemon it says so once on standard error and the server goes on unannounced.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vqd4k18::server {

class MdnsAnnouncer {
public:
    struct Service {
        std::string type;  // "_vxi-11._tcp"
        std::uint16_t port = 0;
    };

    // name: the instance name people see ("vqd4k18-gateway on host"); a name another
    // service holds is replaced by Avahi's next alternative.
    MdnsAnnouncer(std::string name, std::vector<Service> services);
    ~MdnsAnnouncer();
    MdnsAnnouncer(const MdnsAnnouncer &) = delete;
    MdnsAnnouncer &operator=(const MdnsAnnouncer &) = delete;

    // Starts announcing; false when no daemon can be reached (said once).
    bool start();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A started announcer for a server on listen_address, named "<program> on <host name>"; null for
// a loopback address, which is this machine's alone.
std::unique_ptr<MdnsAnnouncer> announce_on_network(const std::string &listen_address, const std::string &program,
                                                   std::vector<MdnsAnnouncer::Service> services);

}  // namespace vqd4k18::server

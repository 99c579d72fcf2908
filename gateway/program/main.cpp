// vqd4k18-gateway: one instrument's line held by this program and shared with many clients over
// VXI-11 and a raw socket, each client its own session.
#include "gateway/program/options.h"
#include "gateway/shared_instrument.h"
#include "platform/resource.h"
#include "server/exchange_capture.h"
#include "server/mdns_announcer.h"
#include "server/net.h"
#include "server/socket_server.h"
#include "server/vxi11_service.h"
#include "web/gateway_instrument.h"
#include "web/peer_address.h"
#include "web/web_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace {

using namespace vqd4k18;
using namespace std::chrono_literals;

constexpr auto kFirstContact = 3s;

// The instrument's identity, to say what is shared; "" when it does not answer now.
std::string identity_of(gateway::SharedInstrument &instrument) {
    const server::Client self{0, "vqd4k18-gateway"};
    const server::Response answer = instrument.exchange(self, "*IDN?", server::Clock::now() + kFirstContact);
    std::string identity = answer.status == server::Response::Status::ok ? answer.bytes : "";
    while (!identity.empty() && (identity.back() == '\r' || identity.back() == '\n')) identity.pop_back();
    return identity;
}

// A name no transport takes is a mistake to say now, not an instrument to wait for. A name
// beginning with USB is the serial search, which no single resource names.
bool names_a_resource(const std::string &resource) {
    if (strncasecmp(resource.c_str(), "USB", 3) == 0) return true;
    platform::Resource parsed;
    platform::OpenTransport open = nullptr;
    return platform::parse_resource_name(resource, &parsed, &open) != VI_ERROR_INV_RSRC_NAME;
}

}  // namespace

int main(int argc, char **argv) {
    gateway::program::Settings settings;
    const std::string error = gateway::program::parse_arguments(std::vector<std::string>(argv + 1, argv + argc),
                                                                std::getenv("VQD4K18_RESOURCE"), &settings);
    if (!error.empty()) {
        std::fprintf(stderr, "vqd4k18-gateway: %s\n(vqd4k18-gateway --help tells more)\n", error.c_str());
        return 2;
    }
    if (settings.help) {
        std::fputs(gateway::program::usage_text(), stdout);
        return 0;
    }
    if (settings.version) {
        std::printf("vqd4k18-gateway %s\n", VQD4K18_VERSION);
        return 0;
    }
    if (!names_a_resource(settings.resource)) {
        std::fprintf(stderr, "vqd4k18-gateway: %s is not a resource name (ASRL3::INSTR, TCPIP::host::INSTR, ...)\n",
                     settings.resource.c_str());
        return 2;
    }
    std::string listen_address, problem;
    if (!server::numeric_listen_address(settings.listen_address, server::kListenNameWaitMs, &listen_address,
                                        &problem)) {
        std::fprintf(stderr, "vqd4k18-gateway: --listen: %s\n", problem.c_str());
        return 1;
    }
    settings.listen_address = listen_address;
    // The signals that stop serving are taken by sigwait, in this thread alone; a client gone
    // while its answer is sent is an error of that send, not the end of the program.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    gateway::SharedInstrument::Options options;
    options.line.resource = settings.resource;
    options.trace_path = settings.trace_path;
    gateway::SharedInstrument instrument(options);
    const std::string identity = identity_of(instrument);
    // What clients exchange, recorded on its way between them and the instrument.
    std::unique_ptr<server::ExchangeCapture> capture;
    if (!settings.capture_path.empty() && !(capture = server::ExchangeCapture::open(settings.capture_path))) return 1;
    std::optional<server::CapturedEndpoint> captured;
    if (capture) {
        captured.emplace(instrument, *capture);
        instrument.capture_into(*capture);
    }
    server::ServedInstrument served(captured ? static_cast<server::InstrumentEndpoint &>(*captured) : instrument);
    instrument.attach(served);

    server::Vxi11Server::Options vxi11_options;
    vxi11_options.listen_address = settings.listen_address;
    vxi11_options.allow = settings.allow;
    std::unique_ptr<server::Vxi11Server> vxi11 = server::start_vxi11_service(served, vxi11_options);
    if (!vxi11) {
        std::fprintf(stderr, "vqd4k18-gateway: cannot serve VXI-11 on %s\n", settings.listen_address.c_str());
        return 1;
    }
    server::SocketServer::Options socket_options;
    socket_options.listen_address = settings.listen_address;
    socket_options.port = settings.tcp_port;
    socket_options.allow = settings.allow;
    server::SocketServer socket(served, socket_options);
    if (!socket.start()) {
        std::fprintf(stderr, "vqd4k18-gateway: cannot serve TCP on %s port %u: %s\n", settings.listen_address.c_str(),
                     static_cast<unsigned>(settings.tcp_port), std::strerror(errno));
        return 1;
    }

    // The names to open, one a line: VXI-11 (and how it is found), then the socket.
    std::fputs(server::vxi11_service_description(*vxi11).c_str(), stdout);
    std::printf("TCPIP::%s::%u::SOCKET\n", server::resource_host(settings.listen_address).c_str(),
                static_cast<unsigned>(socket.port()));
    if (identity.empty())
        std::printf("sharing %s (it does not answer now: clients get errors until it does)\n", settings.resource.c_str());
    else
        std::printf("sharing %s: %s\n", settings.resource.c_str(), identity.c_str());

    // The scope's web page: one more client of the same instrument, its address on a line of its own.
    std::unique_ptr<web::GatewayInstrument> page_instrument;
    std::unique_ptr<web::WebServer> page;
    if (settings.http_port) {
        web::WebOptions page_options;
        page_options.listen = settings.listen_address;
        page_options.port = *settings.http_port;
        page_options.allow = settings.allow;
        page_options.hold_wait = settings.page_wait;
        std::string page_error;
        try {
            // Beyond loopback a change needs the token, which the printed address carries.
            if (!web::is_loopback(settings.listen_address)) page_options.token = web::new_token();
        } catch (const std::exception &e) {
            page_error = e.what();
        }
        page_instrument = std::make_unique<web::GatewayInstrument>(instrument, "web page");
        page = std::make_unique<web::WebServer>(*page_instrument, page_options);
        if (!page_error.empty() || !page->start(page_error)) {
            std::fprintf(stderr, "vqd4k18-gateway: %s\n", page_error.c_str());
            return 1;
        }
        std::printf("%s\n", page->url().c_str());
    }
    std::fflush(stdout);

    std::unique_ptr<server::MdnsAnnouncer> announcer = server::announce_on_network(
        settings.listen_address, "vqd4k18-gateway",
        {{"_vxi-11._tcp", server::vxi11_portmapper_port(*vxi11)}, {"_scpi-raw._tcp", socket.port()}});

    int received = 0;
    sigwait(&stop_signals, &received);
    page.reset();
    announcer.reset();
    socket.stop();
    vxi11->stop();
    return 0;
}

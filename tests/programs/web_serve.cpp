// The scope's page served in front of one instrument this program opens alone: web_serve RESOURCE.
// Prints the page's address, then serves until SIGINT or SIGTERM.
#include "web/direct_instrument.h"
#include "web/web_server.h"

#include <csignal>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_serve RESOURCE\n");
        return 2;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vqd4k18::web::DirectInstrument instrument(argv[1]);
    if (instrument.open_status() < VI_SUCCESS) {
        std::fprintf(stderr, "web_serve: cannot open %s\n", argv[1]);
        return 1;
    }
    vqd4k18::web::WebServer server(instrument, {});
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "web_serve: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", server.url().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    return 0;
}

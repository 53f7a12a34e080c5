// Hosts the bridge with one configured camera, the way the runner does, and prints the
// port it listens on. Runs until standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bridge_server.h"
#include "camera_bridge.h"

int main(int argc, char** argv) {
    const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
    tando::CameraBridge bridge;
    bridge.add(0x2B16, 0x6689, "configured",
               [](bool, std::int32_t, double, tando::Exposure&) { return false; });
    tando::BridgeServer server(bridge);
    if (!server.start(port)) {
        std::fprintf(stderr, "cannot listen on port %u\n", port);
        return 1;
    }
    std::printf("%u\n", server.port());
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

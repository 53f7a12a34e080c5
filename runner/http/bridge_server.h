#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "bridge_connection.h"
#include "camera_bridge.h"

namespace tando {

// How long the server thread may block before the next session falls due: whole
// microseconds, truncated, at least one; empty means no limit.
std::optional<std::chrono::microseconds> waitLimit(std::optional<SteadyTime> nextExpiration,
                                                   SteadyTime now);

// The loopback HTTP/1.1 endpoint of the web inspection application. One thread reads
// every open connection from one event loop, routes one complete request at a time, and
// drives the expiry of control sessions.
class BridgeServer {
  public:
    explicit BridgeServer(CameraBridge& bridge, ConnectionLimits limits = {});
    // Stops the server thread, releases every control session and closes the socket.
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port) and starts the server thread.
    bool start(std::uint16_t port);
    // The bound port; 0 before a successful start.
    std::uint16_t port() const;

  private:
    void run();
    int wake() const;

    CameraBridge& bridge_;
    const ConnectionLimits limits_;
    int listener_ = -1;
    int epoll_ = -1;  // the server thread's wait set; exists while the listener does
    sockaddr_in address_{};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace tando

#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "bridge_connection.h"
#include "camera_bridge.h"

namespace tando {

// How long the server thread may block before the next session falls due: whole
// microseconds, truncated, at least one; empty means no limit.
std::optional<std::chrono::microseconds> waitLimit(std::optional<SteadyTime> nextExpiration,
                                                   SteadyTime now);

// Wakes the server thread from a camera's call thread once a parked request's reply is
// there. Shared with the calls, which may end after the server: the descriptor is closed
// when the last holder lets go.
struct Waker {
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    void wake() const;
    void drain() const;

    const int fd;
};

// The loopback HTTP/1.1 endpoint of the web inspection application. One thread reads
// every open connection from one event loop, routes one complete request at a time, and
// drives the expiry of control sessions. It never waits for a camera: a request that needs
// one is parked until the camera's call thread has its reply, or until its time-out.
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
    // woken is what a camera's call thread calls once a parked request's reply is there.
    void run(const std::function<void()>& woken);
    int wake() const;

    CameraBridge& bridge_;
    const ConnectionLimits limits_;
    int listener_ = -1;
    int epoll_ = -1;  // the server thread's wait set; exists while the listener does
    std::shared_ptr<Waker> waker_;
    sockaddr_in address_{};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace tando

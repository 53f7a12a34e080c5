#pragma once

#include <cstdint>

#include "camera_bridge.h"

namespace tando {

// The loopback HTTP/1.1 endpoint of the web inspection application.
class BridgeServer {
  public:
    explicit BridgeServer(CameraBridge& bridge);
    // Stops the server thread, releases every control session and closes the socket.
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    bool start(std::uint16_t port);

  private:
    CameraBridge& bridge_;
};

}  // namespace tando

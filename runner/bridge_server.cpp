#include "bridge_server.h"

namespace tando {

BridgeServer::BridgeServer(CameraBridge& bridge) : bridge_(bridge) {}

BridgeServer::~BridgeServer() = default;

bool BridgeServer::start(std::uint16_t) {
    return false;
}

}  // namespace tando

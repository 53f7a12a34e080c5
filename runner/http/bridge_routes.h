#pragma once

#include "camera_bridge.h"
#include "http_request.h"

namespace tando {

// The Host value a browser sends for the bridge's fixed address.
inline constexpr const char* kBridgeHost = "127.0.0.1:47831";

// Gives a parsed request its meaning: the Host and Origin gate, the CORS preflight, the
// status document and the token-checked control actions. Server thread only.
Reply route(CameraBridge& bridge, const Request& request);

}  // namespace tando

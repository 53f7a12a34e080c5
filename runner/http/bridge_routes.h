#pragma once

#include <optional>

#include "camera_bridge.h"
#include "http_request.h"

namespace tando {

// The Host value a browser sends for the bridge's fixed address.
inline constexpr const char* kBridgeHost = "127.0.0.1:47831";

// Gives a parsed request its meaning: the Host and Origin gate, the CORS preflight, the
// status document and the token-checked control actions. Server thread only. A control
// action that needs its camera returns nothing: `later` takes its reply, on the camera's call
// thread.
std::optional<Reply> route(CameraBridge& bridge, const Request& request, Answer later);
// The same, waiting for the camera's reply (at most kCameraAnswerTimeout).
Reply route(CameraBridge& bridge, const Request& request);

}  // namespace tando

#pragma once

#include <chrono>
#include <string>

#include "camera_bridge.h"
#include "http_request.h"

namespace tando {

// The byte form of a reply: status line, fixed headers, the CORS block when the
// request's origin is allowed, the content length and the body.
std::string frameResponse(const Reply& reply, const Request& request);

struct ConnectionLimits {
    std::chrono::milliseconds idle{1500};   // longest wait for the next bytes
    std::chrono::milliseconds total{2000};  // the whole request head must arrive by then
};

// Reads one request from a connected socket, answers it and closes the socket. Reads are
// bounded by limits, sends by the socket's send time-out, so one slow or hostile client
// cannot stall the bridge.
void serveConnection(int fd, CameraBridge& bridge, const ConnectionLimits& limits = {});

}  // namespace tando

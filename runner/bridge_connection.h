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
    std::chrono::milliseconds send{1500};   // per send, for a peer that stops reading
};

// Reads one request from a connected socket, answers it and closes the socket. Every
// read and send is bounded, so one slow or hostile client cannot stall the bridge.
void serveConnection(int fd, CameraBridge& bridge, const ConnectionLimits& limits = {});

}  // namespace tando

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "camera_bridge.h"
#include "http_request.h"

namespace tando {

// The byte form of a reply: status line, fixed headers, the CORS block when the
// request's origin is allowed, the content length and the body.
std::string frameResponse(const Reply& reply, const Request& request);

struct ConnectionLimits {
    std::chrono::milliseconds idle{1500};   // longest wait for the next bytes
    std::chrono::milliseconds total{2000};  // the whole request head must arrive by then
    std::chrono::milliseconds send{1500};   // longest wait for a peer to take the reply
    std::size_t maxOpen = 128;              // connections held at once; the oldest idle goes
    std::chrono::milliseconds camera{kCameraAnswerTimeout};  // longest wait for a camera
};

// A reply that a camera's call thread hands over to the server thread.
struct ParkedReply {
    std::mutex mutex;
    std::optional<Reply> reply;
};

// One accepted, non-blocking connection: it reads a request head, is answered once, and
// is closed. Its deadlines are on the steady clock.
struct BridgeConnection {
    using Time = std::chrono::steady_clock::time_point;

    BridgeConnection(int fd, Time now, const ConnectionLimits& limits);

    // Reads what has arrived. True when reading is over: the head is complete or too
    // long, or the peer closed or failed.
    bool receive();
    // Frames the answer to what was read: the router's reply for a complete head that
    // parses, else 400 "invalid". A reply that has to wait for a camera parks the connection
    // instead; woken is called, on the camera's call thread, once collect can frame it.
    void answer(CameraBridge& bridge, const std::function<void()>& woken);
    // Frames the reply of a parked connection once its camera has answered, or 503
    // "exposureUnavailable" once the wait is over. True when the connection now answers.
    bool collect(bool waitOver);
    // Sends what the peer takes now. True when the connection is finished: everything
    // was sent or the peer is gone.
    bool send();
    // Flushes the reply with the FIN and closes the descriptor.
    void close();

    bool answering() const { return answered_; }
    bool parked() const { return parked_ != nullptr; }
    // When the connection has waited too long for the peer.
    Time deadline() const;
    // The last time the peer sent or took bytes; the oldest goes first when full.
    Time lastProgress() const { return lastProgress_; }
    int fd() const { return fd_; }

  private:
    void frame(const Reply& reply, const Request& request);

    int fd_;
    const ConnectionLimits& limits_;
    Time headDeadline_;
    Time lastProgress_;
    bool answered_ = false;
    std::string bytes_;  // the request head while reading, then the framed reply
    std::size_t sent_ = 0;
    std::shared_ptr<ParkedReply> parked_;  // while waiting for a camera
    Request request_;                      // the request whose reply is awaited
    Time parkedUntil_;
};

}  // namespace tando

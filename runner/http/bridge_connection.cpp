#include "bridge_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "bridge_documents.h"
#include "bridge_origin.h"
#include "bridge_routes.h"

namespace tando {

namespace {

constexpr std::size_t kMaxRequestBytes = 8192;
constexpr std::size_t kReadChunk = 2048;

bool headEnded(const std::string& bytes) {
    return bytes.find("\r\n\r\n") != std::string::npos;
}

}  // namespace

std::string frameResponse(const Reply& reply, const Request& request) {
    std::string out;
    out.reserve(reply.body.size() + 400);
    out += "HTTP/1.1 ";
    out += std::to_string(reply.status);
    out += reply.status < 300 ? " OK" : " Error";
    out += "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n";
    const std::string& origin = request.header("origin");
    if (isAllowedOrigin(origin)) {
        out += "Access-Control-Allow-Origin: ";
        out += origin;
        out +=
            "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: X-Tando-Token\r\nAccess-Control-Max-Age: 600\r\n";
    }
    out += "Content-Length: ";
    out += std::to_string(reply.body.size());
    out += "\r\n\r\n";
    out += reply.body;
    return out;
}

BridgeConnection::BridgeConnection(int fd, Time now, const ConnectionLimits& limits)
    : fd_(fd), limits_(limits), headDeadline_(now + limits.total), lastProgress_(now) {}

bool BridgeConnection::receive() {
    char chunk[kReadChunk];
    while (bytes_.size() < kMaxRequestBytes && !headEnded(bytes_)) {
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (got <= 0) {
            return true;
        }
        bytes_.append(chunk, static_cast<std::size_t>(got));
        lastProgress_ = std::chrono::steady_clock::now();
    }
    return true;
}

void BridgeConnection::answer(CameraBridge& bridge, const std::function<void()>& woken) {
    Request request;
    Reply reply = errorReply(400, "invalid");
    if (bytes_.size() >= 4 && bytes_.size() <= kMaxRequestBytes && headEnded(bytes_) &&
        parseRequest(bytes_, request)) {
        try {
            auto parked = std::make_shared<ParkedReply>();
            const auto now = route(bridge, request, [parked, woken](const Reply& later) {
                {
                    std::lock_guard lock(parked->mutex);
                    parked->reply = later;
                }
                woken();
            });
            if (!now) {
                parked_ = std::move(parked);
                request_ = std::move(request);
                parkedUntil_ = std::chrono::steady_clock::now() + limits_.camera;
                return;
            }
            reply = *now;
        } catch (const std::exception&) {
            // Out of memory while building a document: refuse this request, keep serving.
            reply = errorReply(400, "invalid");
        }
    }
    frame(reply, request);
}

bool BridgeConnection::collect(bool waitOver) {
    if (!parked_) {
        return false;
    }
    std::optional<Reply> reply;
    {
        std::lock_guard lock(parked_->mutex);
        reply = parked_->reply;
    }
    if (!reply && !waitOver) {
        return false;
    }
    // The camera's call goes on; what it does is recorded when it ends, as a request's that
    // came after it would be.
    frame(reply.value_or(errorReply(503, "exposureUnavailable")), request_);
    parked_.reset();
    return true;
}

void BridgeConnection::frame(const Reply& reply, const Request& request) {
    bytes_ = frameResponse(reply, request);
    answered_ = true;
    lastProgress_ = std::chrono::steady_clock::now();
}

bool BridgeConnection::send() {
    while (sent_ < bytes_.size()) {
        // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the runner.
        // MSG_MORE holds the reply back until the shutdown in close, so that the reply
        // and the FIN leave in one segment.
        const ssize_t n =
            ::send(fd_, bytes_.data() + sent_, bytes_.size() - sent_, MSG_NOSIGNAL | MSG_MORE);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (n <= 0) {
            return true;
        }
        sent_ += static_cast<std::size_t>(n);
        lastProgress_ = std::chrono::steady_clock::now();
    }
    return true;
}

void BridgeConnection::close() {
    // Sends what is held back, with the FIN. A close alone would discard it when the
    // client sent more than was read, since the kernel then resets the connection.
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
}

BridgeConnection::Time BridgeConnection::deadline() const {
    if (parked_) {
        return parkedUntil_;
    }
    if (answered_) {
        return lastProgress_ + limits_.send;
    }
    return std::min(lastProgress_ + limits_.idle, headDeadline_);
}

}  // namespace tando

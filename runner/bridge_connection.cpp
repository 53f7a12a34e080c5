#include "bridge_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bridge_documents.h"
#include "bridge_origin.h"
#include "bridge_routes.h"

namespace tando {

namespace {

constexpr std::size_t kMaxRequestBytes = 8192;
constexpr std::size_t kReadChunk = 2048;

using Deadline = std::chrono::steady_clock::time_point;

// Waits until fd is readable, at most the idle limit and never past the deadline.
bool waitReadable(int fd, Deadline deadline, std::chrono::milliseconds idle) {
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, idle).count()));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

std::string readRequestHead(int fd, const ConnectionLimits& limits) {
    std::string buffer;
    const Deadline deadline = std::chrono::steady_clock::now() + limits.total;
    char chunk[kReadChunk];
    while (buffer.size() < kMaxRequestBytes && buffer.find("\r\n\r\n") == std::string::npos) {
        // Try first: the request has usually arrived by the time it is read.
        ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReadable(fd, deadline, limits.idle)) {
                break;
            }
            got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        }
        if (got <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return buffer;
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the runner.
        // MSG_MORE holds the reply back until the shutdown below, so that the reply and
        // the FIN leave in one segment.
        const ssize_t n =
            ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_MORE);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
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

void serveConnection(int fd, CameraBridge& bridge, const ConnectionLimits& limits) {
    const std::string head = readRequestHead(fd, limits);
    Request request;
    Reply reply = errorReply(400, "invalid");
    if (head.size() >= 4 && head.size() <= kMaxRequestBytes &&
        head.find("\r\n\r\n") != std::string::npos && parseRequest(head, request)) {
        try {
            reply = route(bridge, request);
        } catch (const std::exception&) {
            // Out of memory while building a document: refuse this request, keep serving.
            reply = errorReply(400, "invalid");
        }
    }
    sendAll(fd, frameResponse(reply, request));
    // Sends what is held back, with the FIN. A close alone would discard it when the
    // client sent more than was read, since the kernel then resets the connection.
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace tando

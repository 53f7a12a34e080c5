#include "bridge_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bridge_connection.h"
#include "bridge_origin.h"

namespace tando {

namespace {

constexpr int kBacklog = 8;
// Per send on an accepted connection, for a peer that stops reading.
constexpr timeval kSendTimeout{1, 500'000};

}  // namespace

std::optional<std::chrono::microseconds> waitLimit(std::optional<SteadyTime> nextExpiration,
                                                   SteadyTime now) {
    if (!nextExpiration) {
        return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*nextExpiration - now);
    return std::max(left, std::chrono::microseconds(1));
}

BridgeServer::BridgeServer(CameraBridge& bridge) : bridge_(bridge) {}

BridgeServer::~BridgeServer() {
    running_ = false;
    if (listener_ >= 0 && thread_.joinable()) {
        const int waker = wake();
        thread_.join();
        if (waker >= 0) {
            ::close(waker);
        }
    }
    bridge_.expire(true);
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

// The thread blocks in poll on the listener; an incoming connection makes it readable.
// Returns the waking socket, closed by the caller after the join.
int BridgeServer::wake() const {
    const int waker = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (waker >= 0) {
        ::connect(waker, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }
    return waker;
}

bool BridgeServer::start(std::uint16_t port) {
    // Read the deployment setting now, so that a bad value is reported at start-up.
    productionOrigin();

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        return false;
    }
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted connections inherit it, which saves a system call per request.
    ::setsockopt(listener_, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address_.sin_port = htons(port);
    socklen_t length = sizeof address_;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
        ::listen(listener_, kBacklog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

std::uint16_t BridgeServer::port() const {
    return listener_ >= 0 ? ntohs(address_.sin_port) : 0;
}

void BridgeServer::run() {
    while (running_) {
        const auto limit = waitLimit(bridge_.nextExpiration(), bridge_.now());
        timespec timeout{};
        if (limit) {
            timeout.tv_sec = static_cast<time_t>(limit->count() / 1'000'000);
            timeout.tv_nsec = static_cast<long>(limit->count() % 1'000'000 * 1000);
        }
        pollfd entry{listener_, POLLIN, 0};
        const int ready = ::ppoll(&entry, 1, limit ? &timeout : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (ready > 0 && running_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                serveConnection(fd, bridge_);
            }
        }
        bridge_.expire(false);
    }
}

}  // namespace tando

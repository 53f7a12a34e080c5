#include "bridge_server.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>

#include "bridge_origin.h"
#include "platform/accept_pause.h"

namespace tando {

namespace {

// As many as the server holds open, so that a burst of connections waits in the backlog
// rather than in handshake retransmissions, which take a second or more.
constexpr int kBacklog = static_cast<int>(ConnectionLimits{}.maxOpen);

using Clock = std::chrono::steady_clock;

}  // namespace

Waker::Waker() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void Waker::wake() const {
    const std::uint64_t one = 1;
    // A full counter already means a pending wake-up, so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

void Waker::drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
}

namespace {

bool watchDescriptor(int epoll, int fd, std::uint32_t events, bool added) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return ::epoll_ctl(epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

timespec toTimespec(std::chrono::nanoseconds wait) {
    wait = std::max(wait, std::chrono::nanoseconds(0));
    return {static_cast<time_t>(wait.count() / 1'000'000'000),
            static_cast<long>(wait.count() % 1'000'000'000)};
}

// The connections of the server thread and the descriptors it watches. Everything here
// runs on that thread only, but woken, which the cameras' call threads call.
struct OpenConnections {
    OpenConnections(CameraBridge& bridge, const ConnectionLimits& limits, int listener, int epoll,
                    std::function<void()> woken)
        : bridge(bridge),
          limits(limits),
          listener(listener),
          epoll(epoll),
          woken(std::move(woken)) {}
    ~OpenConnections() {
        for (auto& [fd, connection] : open) {
            connection.close();
        }
    }

    void watch(int fd, std::uint32_t events, bool added) {
        watchDescriptor(epoll, fd, events, added);
    }

    // A parked connection is not watched: its peer has nothing to say until it is answered.
    void unwatch(int fd) { ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr); }

    // Takes one waiting connection and serves at once what has already arrived; only a
    // connection that has to wait for its peer is kept and watched.
    void accept() {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (platform::acceptFailedForResources(errno)) {
                watch(listener, 0, true);
                acceptResumes = Clock::now() + platform::kAcceptPause;
            }
            return;  // otherwise the client gave up before it was taken
        }
        BridgeConnection connection(fd, Clock::now(), limits);
        if (advance(connection)) {
            return;
        }
        if (open.size() >= limits.maxOpen) {
            dropOldest();
        }
        if (!connection.parked()) {
            watch(fd, connection.answering() ? EPOLLOUT : EPOLLIN, false);
        }
        open.emplace(fd, std::move(connection));
    }

    // A watched connection whose peer sent bytes, took bytes, or went away.
    void progress(int fd) {
        const auto it = open.find(fd);
        if (it == open.end()) {
            return;
        }
        BridgeConnection& connection = it->second;
        const bool wasAnswering = connection.answering();
        if (advance(connection)) {
            open.erase(it);
        } else if (connection.parked()) {
            unwatch(fd);
        } else if (!wasAnswering && connection.answering()) {
            watch(fd, EPOLLOUT, true);
        }
    }

    // Answers the parked connections whose cameras have answered.
    void collectAnswered() {
        for (auto it = open.begin(); it != open.end();) {
            BridgeConnection& connection = (it++)->second;
            if (connection.parked() && connection.collect(false)) {
                sendCollected(connection);
            }
        }
    }

    // A connection that was parked and now answers: sends what its peer takes at once, and
    // watches it for the rest.
    void sendCollected(BridgeConnection& connection) {
        if (connection.send()) {
            finish(connection);
        } else {
            watch(connection.fd(), EPOLLOUT, false);
        }
    }

    // Reads, answers and sends as far as the peer allows. True when the connection is
    // finished and closed.
    bool advance(BridgeConnection& connection) {
        if (connection.parked()) {
            return false;
        }
        if (!connection.answering()) {
            if (!connection.receive()) {
                return false;
            }
            connection.answer(bridge, woken);
            if (connection.parked()) {
                return false;
            }
        }
        if (!connection.send()) {
            return false;
        }
        connection.close();
        return true;
    }

    void finish(BridgeConnection& connection) {
        connection.close();
        open.erase(connection.fd());
    }

    // Full: the connection that has waited longest for its peer gets what a slow
    // request gets, as far as it takes it at once, and makes room.
    void dropOldest() {
        auto oldest = std::min_element(open.begin(), open.end(), [](auto& a, auto& b) {
            return a.second.lastProgress() < b.second.lastProgress();
        });
        if (!oldest->second.answering() && !oldest->second.parked()) {
            oldest->second.answer(bridge, woken);
        }
        oldest->second.collect(true);
        oldest->second.send();
        finish(oldest->second);
    }

    // Answers requests that ran out of time and closes peers that stopped taking replies.
    void enforceDeadlines(Clock::time_point now) {
        for (auto it = open.begin(); it != open.end();) {
            BridgeConnection& connection = (it++)->second;
            if (connection.deadline() > now) {
                continue;
            }
            if (connection.parked()) {
                connection.collect(true);
                sendCollected(connection);
                continue;
            }
            if (connection.answering()) {
                finish(connection);
                continue;
            }
            connection.answer(bridge, woken);
            if (connection.parked()) {
                unwatch(connection.fd());  // until its camera answers or its time-out passes
                continue;
            }
            if (connection.send()) {
                finish(connection);
            } else {
                watch(connection.fd(), EPOLLOUT, true);
            }
        }
        if (acceptResumes && *acceptResumes <= now) {
            acceptResumes.reset();
            watch(listener, EPOLLIN, true);
        }
    }

    // The earliest connection deadline or the end of an accept pause, if any.
    std::optional<Clock::time_point> nextDeadline() const {
        std::optional<Clock::time_point> next = acceptResumes;
        for (const auto& [fd, connection] : open) {
            if (!next || connection.deadline() < *next) {
                next = connection.deadline();
            }
        }
        return next;
    }

    CameraBridge& bridge;
    const ConnectionLimits& limits;
    const int listener;
    const int epoll;
    const std::function<void()> woken;
    std::unordered_map<int, BridgeConnection> open;
    std::optional<Clock::time_point> acceptResumes;
};

}  // namespace

std::optional<std::chrono::microseconds> waitLimit(std::optional<SteadyTime> nextExpiration,
                                                   SteadyTime now) {
    if (!nextExpiration) {
        return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*nextExpiration - now);
    return std::max(left, std::chrono::microseconds(1));
}

BridgeServer::BridgeServer(CameraBridge& bridge, ConnectionLimits limits)
    : bridge_(bridge), limits_(limits) {}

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
    // Calls still on their way, from requests answered by their time-out, end before what
    // they use goes away, unless their camera is stuck.
    waitForCameraCalls(Clock::now() + kCameraAnswerTimeout);
    if (listener_ >= 0) {
        ::close(listener_);
        ::close(epoll_);
    }
}

// The thread waits on the listener among others; an incoming connection wakes it.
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

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        return false;
    }
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address_.sin_port = htons(port);
    socklen_t length = sizeof address_;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
        ::listen(listener_, kBacklog) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0 ||
        (epoll_ = ::epoll_create1(EPOLL_CLOEXEC)) < 0 ||
        !watchDescriptor(epoll_, listener_, EPOLLIN, false) ||
        (waker_ = std::make_shared<Waker>())->fd < 0 ||
        !watchDescriptor(epoll_, waker_->fd, EPOLLIN, false)) {
        waker_.reset();
        if (epoll_ >= 0) {
            ::close(epoll_);
            epoll_ = -1;
        }
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    running_ = true;
    // The waker is handed over here rather than taken by the thread: its first copy, which
    // the sanitizers check, is then made while the process still has descriptors.
    thread_ = std::thread([this, woken = [waker = waker_] { waker->wake(); }] { run(woken); });
    return true;
}

std::uint16_t BridgeServer::port() const {
    return listener_ >= 0 ? ntohs(address_.sin_port) : 0;
}

void BridgeServer::run(const std::function<void()>& woken) {
    OpenConnections connections(bridge_, limits_, listener_, epoll_, woken);
    std::array<epoll_event, 64> events{};
    while (running_) {
        // Sleep until a descriptor is ready, the next session falls due, or the next
        // connection runs out of time, whichever comes first.
        std::optional<std::chrono::nanoseconds> wait =
            waitLimit(bridge_.nextExpiration(), bridge_.now());
        const Clock::time_point now = Clock::now();
        if (const auto deadline = connections.nextDeadline()) {
            wait = std::min(wait.value_or(*deadline - now), *deadline - now);
        }
        const timespec timeout = toTimespec(wait.value_or(std::chrono::nanoseconds(0)));
        const int ready = ::epoll_pwait2(epoll_, events.data(), static_cast<int>(events.size()),
                                         wait ? &timeout : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (!running_) {
            break;
        }
        for (int i = 0; i < ready; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == listener_) {
                connections.accept();
            } else if (fd == waker_->fd) {
                waker_->drain();
                connections.collectAnswered();
            } else {
                connections.progress(fd);
            }
        }
        connections.enforceDeadlines(Clock::now());
        bridge_.expire(false);
    }
}

}  // namespace tando

#include "platform/sim/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/accept_pause.h"

namespace tando::platform::sim {

namespace {

// A client that stops reading its answers is dropped rather than stalling the bus.
constexpr timeval kSendTimeout{2, 0};

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Removes a socket left behind by an earlier run; refuses to touch anything else.
bool removeStaleSocket(const std::string& path, std::string& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = systemError("cannot inspect " + path);
        return false;
    }
    if (!S_ISSOCK(info.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
    }
    if (::unlink(path.c_str()) != 0) {
        error = systemError("cannot remove stale socket " + path);
        return false;
    }
    return true;
}

}  // namespace

struct ControlServer::Client {
    int fd;
    std::string pending;      // the line received so far
    bool discarding = false;  // inside a line already refused as too long
};

std::unique_ptr<ControlServer> ControlServer::start(const std::string& path, Handler handler,
                                                    std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "control socket path must have 1 to " +
                std::to_string(sizeof address.sun_path - 1) + " bytes: " + path;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (!removeStaleSocket(path, error)) {
        return nullptr;
    }

    // Non-blocking, so that a client that gives up before it is accepted cannot stall us.
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        error = systemError("socket");
        return nullptr;
    }
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 8) != 0) {
        error = systemError("cannot listen on " + path);
        ::close(listenFd);
        return nullptr;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        error = systemError("eventfd");
        ::close(listenFd);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<ControlServer>(
        new ControlServer(path, std::move(handler), listenFd, stopFd));
}

ControlServer::ControlServer(std::string path, Handler handler, int listenFd, int stopFd)
    : path_(std::move(path)), handler_(std::move(handler)), listenFd_(listenFd), stopFd_(stopFd) {
    thread_ = std::thread([this] { serve(); });
}

ControlServer::~ControlServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
    ::unlink(path_.c_str());
}

void ControlServer::serve() {
    using Clock = std::chrono::steady_clock;
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    Clock::time_point acceptResumes{};  // accepting pauses until then
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(acceptResumes - Clock::now());
        const bool paused = left.count() > 0;
        // A negative descriptor is skipped by poll: the listener while accepting is paused.
        fds.assign({{stopFd_, POLLIN, 0}, {paused ? -1 : listenFd_, POLLIN, 0}});
        for (const auto& client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), paused ? static_cast<int>(left.count()) : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        // Walk backwards so that dropping a client leaves the earlier indexes intact.
        for (std::size_t i = clients.size(); i > 0; --i) {
            if (fds[i + 1].revents != 0 && !receive(clients[i - 1])) {
                ::close(clients[i - 1].fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 1));
            }
        }
        if (fds[1].revents != 0 && !accept(clients)) {
            acceptResumes = Clock::now() + kAcceptPause;
        }
    }
    for (const auto& client : clients) {
        ::close(client.fd);
    }
}

bool ControlServer::accept(std::vector<Client>& clients) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors or memory, the listener stays readable: pause rather than spin.
        // Otherwise the client gave up before we got to it.
        return !acceptFailedForResources(errno);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    clients.push_back({fd, {}, false});
    return true;
}

bool ControlServer::receive(Client& client) {
    char buffer[4096];
    const ssize_t received = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) {
        return true;
    }
    if (received <= 0) {
        return false;  // gone; a half-sent line dies with the connection
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(received));
    while (!chunk.empty()) {
        const auto newline = chunk.find('\n');
        if (!client.discarding) {
            client.pending.append(chunk.substr(0, newline));
        }
        if (newline == std::string_view::npos) {
            break;
        }
        chunk.remove_prefix(newline + 1);
        if (client.discarding) {
            client.discarding = false;
            continue;
        }
        std::string line = std::move(client.pending);
        client.pending.clear();
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (line.size() > kMaxCommandLine) {
            if (!reply(client, "error line too long")) {
                return false;
            }
            continue;
        }
        std::string answer;
        for (const auto& answerLine : handler_(line)) {
            answer += answerLine;
            answer += '\n';
        }
        if (!sendAll(client.fd, answer)) {
            return false;
        }
    }
    // Refuse an overlong line as soon as it is known (allowing for a "\r" still to be
    // stripped), then skip to its end.
    if (client.pending.size() > kMaxCommandLine + 1) {
        client.pending.clear();
        client.discarding = true;
        return reply(client, "error line too long");
    }
    return true;
}

bool ControlServer::reply(Client& client, std::string_view line) {
    return sendAll(client.fd, std::string(line) + '\n');
}

}  // namespace tando::platform::sim

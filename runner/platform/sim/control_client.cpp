/*
 * Talks to the control socket as a client: it sends a command line and gathers the answer lines
 * into a ControlAnswer. send writes through sendRaw and then calls readLine until the answer is
 * complete. Bytes that arrive beyond the current line wait in received_ for the next readLine, so
 * lines must be taken in order. After a send that timed out, disconnecting discards the rest of
 * the old answer, which the next send would otherwise read as its own.
 */
#include "platform/sim/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tando::platform::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it before anything else can change that value.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::vector<std::string> ControlAnswer::wireLines() const {
    switch (kind) {
        case Kind::Ok:
            return {"ok"};
        case Kind::Error:
            return {"error " + reason};
        case Kind::Listing:
            break;
    }
    // Reading a listing drops its "end", so it is put back here.
    auto all = lines;
    all.emplace_back("end");
    return all;
}

ControlClient::~ControlClient() {
    disconnect();
}

// The moved-from client is left with -1, so its destructor does not close the descriptor that now
// belongs here.
ControlClient::ControlClient(ControlClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)) {}

ControlClient& ControlClient::operator=(ControlClient&& other) noexcept {
    // Without this test a self-move would close its own connection.
    if (this != &other) {
        disconnect();
        fd_ = std::exchange(other.fd_, -1);
        received_ = std::move(other.received_);
    }
    return *this;
}

void ControlClient::disconnect() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Leftover bytes belong to the old connection and must not be read as an answer on the next
    // one.
    received_.clear();
}

bool ControlClient::connect(const std::string& socketPath, std::string& problem) {
    disconnect();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 is the longest accepted.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        problem = "bad socket path: " + socketPath;
        return false;
    }
    // No terminator is copied; the zero-initialised address already supplies it.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = systemError("socket");
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The message is built before close, which could overwrite errno.
        problem = systemError("cannot connect to " + socketPath);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool ControlClient::sendRaw(std::string_view bytes, std::string& problem) {
    if (fd_ < 0) {
        problem = "not connected";
        return false;
    }
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            problem = systemError("send");
            return false;
        }
        // A stream socket may take just part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool ControlClient::readLine(std::string& line, std::string& problem,
                             std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        problem = "not connected";
        return false;
    }
    // One fixed deadline, so interrupted polls and partial lines do not extend the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Look in the buffer before waiting: one recv can bring several lines, and poll would not
        // report those already taken from the socket.
        const auto newline = received_.find('\n');
        if (newline != std::string::npos) {
            line = received_.substr(0, newline);
            received_.erase(0, newline + 1);
            return true;
        }
        // Rounded up, so that 0.4 ms left still polls for 1 ms instead of counting as expired.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd{fd_, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&fd, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            problem = systemError("poll");
            return false;
        }
        if (ready == 0) {
            problem = "no answer within " + std::to_string(timeout.count()) + " ms";
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            problem = got == 0 ? "connection closed by the bus" : systemError("recv");
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool ControlClient::send(std::string_view command, ControlAnswer& answer, std::string& problem,
                         std::chrono::milliseconds timeout) {
    // An embedded line feed would make two commands with two answers, and the second would be
    // taken for the answer to a later command.
    if (command.find('\n') != std::string_view::npos) {
        problem = "a command is one line";
        return false;
    }
    if (!sendRaw(std::string(command) + '\n', problem)) {
        return false;
    }
    // All lines of the answer share this deadline, so a long listing gets no fresh time-out per
    // line.
    const auto deadline = Clock::now() + timeout;
    const auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    // Filled locally, so the caller's answer stays as it was when reading fails.
    ControlAnswer parsed;
    parsed.kind = ControlAnswer::Kind::Listing;
    std::string line;
    for (;;) {
        if (!readLine(line, problem, remaining())) {
            return false;
        }
        // "ok" and "error" have their special meaning on the first line alone; after a listing has
        // begun, the same text is an entry.
        if (parsed.lines.empty() && line == "ok") {
            parsed.kind = ControlAnswer::Kind::Ok;
            break;
        }
        if (parsed.lines.empty() && (line == "error" || line.starts_with("error "))) {
            parsed.kind = ControlAnswer::Kind::Error;
            // "error " is six characters: "error no device" gives "no device", and a bare "error"
            // gives an empty reason.
            parsed.reason = line.size() > 6 ? line.substr(6) : "";
            break;
        }
        if (line == "end") {
            break;
        }
        parsed.lines.push_back(std::move(line));
    }
    answer = std::move(parsed);
    return true;
}

}  // namespace tando::platform::sim

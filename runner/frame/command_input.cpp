/*
 * Splits a descriptor's byte stream into lines: next() serves them from pending_ and calls fill()
 * to block for more bytes only when no full line is buffered. Once input has ended, ended_ keeps
 * later calls from polling again.
 */
#include "command_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tando {

std::optional<std::string> CommandInput::next() {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (ended_ || !fill()) {
            ended_ = true;
            if (pending_.empty()) {
                return std::nullopt;
            }
            // Emptying pending_ here makes the following call report the end.
            return std::exchange(pending_, {});
        }
    }
}

// Appends what the input has; false at its end, on an error, or when told to stop.
bool CommandInput::fill() {
    pollfd fds[2] = {{input_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Checked before the input, so stop wins when both are ready; clearing pending_ keeps
        // next() from returning a half-read line as the last one.
        if (fds[1].revents != 0) {
            pending_.clear();
            return false;
        }
        char bytes[4096];
        const auto count = ::read(input_, bytes, sizeof bytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        pending_.append(bytes, static_cast<std::size_t>(count));
        return true;
    }
}

}  // namespace tando

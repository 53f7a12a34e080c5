/*
 * Runs a program with its standard streams on pipes and lets tests wait for what it prints. Two
 * reader threads split the output into lines and store them under one mutex, and each stored line
 * wakes the waiting calls, which check the collected lines again. Exit is watched through a pidfd,
 * and an eventfd tells both readers to stop early. The pattern functions at the end compare
 * collected lines with expected text and order.
 */
#include "runner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

namespace tando::testing {

std::string withoutTimestamp(const std::string& line) {
    // "2025-03-07 14:05:09 [": digits everywhere but at the separators.
    static const std::string shape = "dddd-dd-dd dd:dd:dd [";
    if (line.size() < shape.size()) {
        return line;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) {
            return line;
        }
    }
    // The last character of the shape is the bracket, which belongs to the text, so the cut is one
    // short of the shape's length.
    return line.substr(shape.size() - 1);
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const Env& env) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. A child holding the write end
    // of its own input would never see that input end. The copies dup2 makes on 0, 1 and 2 do not
    // inherit the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        std::abort();
    }
    // Everything the child needs is made before the fork: between fork and exec the child of
    // a threaded process (the emulation runs threads) may only make async-signal-safe calls,
    // and setenv or malloc could wait for ever on a lock another thread held at the fork.
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // The parent's environment with env laid over it, later entries winning, as setenv would.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // For an entry without "=", find gives npos, so the whole text becomes the key and the
        // value is empty.
        const auto equals = text.find('=');
        variables[std::string(text.substr(0, equals))] =
            equals == text.npos ? "" : std::string(text.substr(equals + 1));
    }
    for (const auto& [key, value] : env) {
        variables[key] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [key, value] : variables) {
        envText.push_back(key + "=" + value);
    }
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (auto& text : texts) {
            list.push_back(text.data());
        }
        list.push_back(nullptr);
        return list;
    };
    // These lists point into the strings of argvText and envText, so neither vector may change
    // before the exec.
    std::vector<char*> argv = pointers(argvText);
    std::vector<char*> envp = pointers(envText);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdinFd_ = in[1];
    // Must exist before the reader threads start, since they poll it from their first round.
    hangUpFd_ = ::eventfd(0, EFD_CLOEXEC);
    // A pidfd becomes readable when the process ends, which lets waitExit use poll with a timeout
    // instead of a blocking waitpid.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    outReader_ = std::thread([this, fd = out[0]] { readStream(fd, out_); });
    errReader_ = std::thread([this, fd = err[0]] { readStream(fd, err_); });
}

ChildProcess::~ChildProcess() {
    // A recorded status means the process was already reaped, and its pid may since belong to
    // another process, so it is signalled only without one.
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
        waitExit(5s);
    }
    closeInput();
    // After hangUp both threads are already joined; they are joined together, so testing one is
    // enough.
    if (outReader_.joinable()) {
        outReader_.join();
        errReader_.join();
    }
    ::close(hangUpFd_);
    if (pidFd_ >= 0) {
        ::close(pidFd_);
    }
}

void ChildProcess::readStream(int fd, std::vector<std::string>& into) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {hangUpFd_, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Checked before the data, so a hang-up drops whatever is still in the pipe.
        if (ready[1].revents != 0) {
            break;
        }
        const auto count = ::read(fd, buffer, sizeof buffer);
        // Zero means that every write end is closed; a read error ends the stream in the same way.
        if (count <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        // One read may hold several lines or only part of one: "ab\ncd" stores "ab" and keeps "cd"
        // until its newline arrives.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard lock(mutex_);
            into.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    // Text after the last newline still counts as a line once the stream ends.
    if (!pending.empty()) {
        into.push_back(pending);
    }
    // Lowered under the lock and after the last line is stored, so a waiter that sees 0 also sees
    // all the lines.
    --openStreams_;
    changed_.notify_all();
    ::close(fd);
}

std::optional<std::string> ChildProcess::waitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout,
    std::size_t from) {
    std::unique_lock lock(mutex_);
    // Kept outside the predicate so that each wake-up goes on where the last one stopped. Every
    // line is handed to match at most once, which the counter in waitForCount depends on. The
    // match runs with the mutex held, so it must not call methods that lock it.
    std::size_t checked = from;
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (; checked < out_.size(); ++checked) {
            auto text = withoutTimestamp(out_[checked]);
            if (match(text)) {
                found = text;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool ChildProcess::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    return waitForLine([&](const std::string& line) { return line == text; }, timeout).has_value();
}

bool ChildProcess::waitForCount(const std::string& text, std::size_t n,
                                std::chrono::milliseconds timeout) {
    std::size_t seen = 0;
    // Counting happens inside the match: with n = 2 the first equal line makes seen 1 and is
    // passed over, and the second ends the wait. An n of 0 would never match.
    return waitForLine([&](const std::string& line) { return line == text && ++seen == n; },
                       timeout)
        .has_value();
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&] { return std::find(err_.begin(), err_.end(), text) != err_.end(); });
}

std::vector<std::string> ChildProcess::lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& line : out_) {
        result.push_back(withoutTimestamp(line));
    }
    return result;
}

std::size_t ChildProcess::lineCount() {
    std::lock_guard lock(mutex_);
    return out_.size();
}

std::vector<std::string> ChildProcess::errorLines() {
    std::lock_guard lock(mutex_);
    return err_;
}

std::vector<std::string> ChildProcess::linesAfter(const std::string& from) {
    // Works on a copy, so the iterators stay valid while the readers add lines.
    auto all = lines();
    auto start = std::find(all.begin(), all.end(), from);
    if (start == all.end()) {
        return {};
    }
    return {start + 1, all.end()};
}

void ChildProcess::write(const std::string& text) {
    [[maybe_unused]] auto written = ::write(stdinFd_, text.data(), text.size());
}

void ChildProcess::closeInput() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        // Marks the input as closed, so that the destructor can call this again without closing a
        // reused descriptor number.
        stdinFd_ = -1;
    }
}

void ChildProcess::hangUp() {
    // The eventfd is never read, so this single write keeps it readable for both readers. Each
    // then leaves its loop and closes its own pipe end. As both threads are joined here, this can
    // be called only once.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(hangUpFd_, &one, sizeof one);
    outReader_.join();
    errReader_.join();
    closeInput();
}

void ChildProcess::signal(int signalNumber) {
    ::kill(pid_, signalNumber);
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (exitStatus_) {
        return exitStatus_;
    }
    pollfd ready{pidFd_, POLLIN, 0};
    // Without an exit in time the process is killed, so that the waitpid below cannot block for
    // long.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 128 + 9 = 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    {
        // A child of the process may still hold the pipes; do not wait for it forever.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [this] { return openStreams_ == 0; });
    }
    // No event means the process had to be killed, and the caller gets nullopt. The status is
    // stored all the same, which keeps the destructor from signalling or reaping it again.
    if (ready.revents == 0) {
        return std::nullopt;
    }
    return exitStatus_;
}

}  // namespace tando::testing

namespace tando::testing {

bool matchesPattern(const std::string& line, const std::string& pattern) {
    std::size_t at = 0;
    const auto consumeRun = [&](const char* characters) {
        const std::size_t start = at;
        // strchr also finds the terminating zero of the set, so a zero byte in the line has to be
        // ruled out separately.
        while (at < line.size() && std::strchr(characters, line[at]) && line[at] != '\0') {
            ++at;
        }
        return at > start;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 3, "{n}") == 0) {
            // Only "{n}" accepts a minus sign: "u16={n}" matches "u16=-12". Runs take as many
            // digits as they can and give none back, so "{n}5" does not match "125".
            if (at < line.size() && line[at] == '-') {
                ++at;
            }
            if (!consumeRun("0123456789")) {
                return false;
            }
            // Together with the loop's own step this passes the three characters of the
            // placeholder.
            i += 2;
        } else if (pattern.compare(i, 3, "{h}") == 0) {
            if (!consumeRun("0123456789abcdef")) {
                return false;
            }
            i += 2;
        } else if (at < line.size() && line[at] == pattern[i]) {
            ++at;
        } else {
            return false;
        }
    }
    // Text left over in the line makes the match fail.
    return at == line.size();
}

std::string findInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& patterns) {
    std::size_t at = 0;
    for (const auto& pattern : patterns) {
        while (at < lines.size() && !matchesPattern(lines[at], pattern)) {
            ++at;
        }
        if (at == lines.size()) {
            return "not found in order: " + pattern;
        }
        // A line serves one pattern only, so the same pattern listed twice needs two matching
        // lines.
        ++at;
    }
    return {};
}

}  // namespace tando::testing

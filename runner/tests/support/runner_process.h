#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tando::testing {

using namespace std::chrono_literals;

// "2025-03-07 14:05:09 [INFO] text" -> "[INFO] text"; other lines unchanged.
std::string withoutTimestamp(const std::string& line);

// A child process with its three standard streams on pipes. Output is collected line by
// line on reader threads; waits block on a condition variable with a deadline.
class ChildProcess {
  public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    ChildProcess(const std::string& path, const std::vector<std::string>& args, const Env& env);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for a standard output line (timestamp removed) that satisfies match; returns it.
    // Lines before index `from` are not looked at.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout = 10s,
                                           std::size_t from = 0);
    // How many standard output lines have been collected so far.
    std::size_t lineCount();
    // Waits for a line equal to text, with the timestamp removed.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 10s);
    // Waits until n standard output lines equal text, with the timestamp removed.
    bool waitForCount(const std::string& text, std::size_t n,
                      std::chrono::milliseconds timeout = 10s);
    // Waits until standard error holds a line equal to text.
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout = 10s);

    // Standard output lines so far, timestamps removed.
    std::vector<std::string> lines();
    std::vector<std::string> errorLines();
    // Lines after the first one equal to from (from excluded), timestamps removed.
    std::vector<std::string> linesAfter(const std::string& from);

    void write(const std::string& text);
    void closeInput();
    // Closes all three pipes at once, as a parent that dies does: output is no longer read,
    // so the process's next write to it fails.
    void hangUp();
    void signal(int signalNumber);
    // The exit status, or nullopt when the process did not end in time (it is then killed).
    // Once it returns, every line the process wrote has been collected.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 20s);
    int pid() const { return pid_; }

  private:
    void readStream(int fd, std::vector<std::string>& into);

    int pid_ = -1;
    int pidFd_ = -1;
    int stdinFd_ = -1;
    int hangUpFd_ = -1;  // readable once the readers must close their ends
    std::optional<int> exitStatus_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    int openStreams_ = 2;
    std::thread outReader_;
    std::thread errReader_;
};

}  // namespace tando::testing

namespace tando::testing {

// Whole-line match where "{n}" stands for a decimal number and "{h}" for hex digits.
bool matchesPattern(const std::string& line, const std::string& pattern);

// The lines of `lines` matching `patterns` must appear in that order; returns a message
// naming the first pattern that was not found, or empty when all were found.
std::string findInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& patterns);

}  // namespace tando::testing

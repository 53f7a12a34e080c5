/*
 * Runs the server binary as a child process with its standard output on a pipe, and turns that
 * pipe into lines a test can wait for. The constructor returns only once the child has printed its
 * "listening" line, from which it takes the port, so a client can connect at once. nextLine and
 * nextLineWith share one buffer and consume what they read, so lines must be asked for in the
 * order the server prints them. waitForExit reaps the child and resets pid_, which tells the
 * destructor that no process is left to stop.
 */
#include "camera_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "usbip_camera_binary.h"

extern char** environ;

namespace tando::usbip_camera::testing {

namespace {

// Only guards against a hung server; every wait is for an event.
constexpr int kGuardMs = 20000;

}  // namespace

std::string withoutTimestamp(const std::string& line) {
    const auto space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

CameraProcess::CameraProcess(std::vector<std::string> arguments) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy that adddup2 places on its
    // standard output does not inherit the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> argv{usbipCameraBinary(), "--port", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (auto& argument : argv) {
        // These pointers lead into argv's own strings, so argv must stay unchanged until
        // posix_spawn returns.
        raw.push_back(argument.data());
    }
    raw.push_back(nullptr);
    const int result =
        posix_spawn(&pid_, usbipCameraBinary(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read would never report the end of output after the
    // child exits.
    close(pipeFds[1]);
    stdoutFd_ = pipeFds[0];
    if (result != 0) {
        throw std::runtime_error("could not start tando-usbip-camera");
    }
    const auto listening = nextLineWith("listening ");
    if (!listening) {
        // The destructor does not run for a half-made object: end the server here.
        kill(pid_, SIGKILL);
        waitForExit();
        close(stdoutFd_);
        throw std::runtime_error("tando-usbip-camera did not listen");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->find("port=") + 5)));
}

CameraProcess::~CameraProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitForExit();
    }
    close(stdoutFd_);
}

std::optional<std::string> CameraProcess::nextLine() {
    while (true) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            auto line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        pollfd fd{stdoutFd_, POLLIN, 0};
        if (poll(&fd, 1, kGuardMs) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t count = read(stdoutFd_, chunk, sizeof chunk);
        // An unfinished last line stays in buffer_ and is not returned.
        if (count <= 0) {
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> CameraProcess::nextLineWith(const std::string& prefix) {
    while (auto line = nextLine()) {
        // The "listening" line on standard output has no time stamp when the journal is a file.
        if (line->starts_with(prefix) || withoutTimestamp(*line).starts_with(prefix)) {
            return line;
        }
    }
    return std::nullopt;
}

void CameraProcess::signal(int signal) const {
    kill(pid_, signal);
}

int CameraProcess::waitForExit() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    // A reaped pid may be reused by the system, so the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tando::usbip_camera::testing

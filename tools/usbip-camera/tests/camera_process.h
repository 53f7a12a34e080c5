#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tando::usbip_camera::testing {

// The real tando-usbip-camera on a free loopback port, its standard output read line by line.
// Ends it with SIGTERM when it goes out of scope.
class CameraProcess {
  public:
    explicit CameraProcess(std::vector<std::string> arguments = {});
    ~CameraProcess();
    CameraProcess(const CameraProcess&) = delete;
    CameraProcess& operator=(const CameraProcess&) = delete;

    std::uint16_t port() const { return port_; }

    // The next line of standard output; nothing at its end. Blocks until the line comes.
    std::optional<std::string> nextLine();

    // The next line that starts, after its time stamp, with `prefix`, skipping others.
    std::optional<std::string> nextLineWith(const std::string& prefix);

    void signal(int signal) const;

    // Waits for the process to end; its exit status, or -1 when a signal ended it.
    int waitForExit();

  private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string buffer_;
    std::uint16_t port_ = 0;
};

// The text of a journal line after its time stamp.
std::string withoutTimestamp(const std::string& line);

}  // namespace tando::usbip_camera::testing

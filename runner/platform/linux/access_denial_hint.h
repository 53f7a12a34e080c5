#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace tando::platform::linux_usb {

// Says once for a device which node it may not open and how to grant access, when the denial
// outlasts its first second. udev gives a new node its seat ACL only after it has handled the
// node's own event, which comes after the device's, so a denial or two at first is normal.
class AccessDenialHint {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kGrace{1000};

    // For each denied open: the line to log, once, when access has stayed denied since a
    // denial at least kGrace before now.
    std::optional<std::string> denied(const std::string& node, Clock::time_point now);

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> first_;
    bool told_ = false;
};

}  // namespace tando::platform::linux_usb

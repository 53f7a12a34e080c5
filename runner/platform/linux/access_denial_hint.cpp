/*
 * Measures how long opens have been denied and builds a single log line, with a remedy chosen by
 * node path, under a mutex.
 */
#include "platform/linux/access_denial_hint.h"

namespace tando::platform::linux_usb {

namespace {

std::string remedyFor(const std::string& node) {
    const std::string rule =
        "install the udev rule 70-tando-camera.rules (README, \"Permissions\") and plug the "
        "camera in again";
    if (node.rfind("/dev/video", 0) == 0) {
        return rule + ", or add the user to the video group";
    }
    return rule + ", or write a rule with GROUP= or MODE= for the USB device node";
}

}  // namespace

std::optional<std::string> AccessDenialHint::denied(const std::string& node,
                                                    Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // The clock starts at the first denial and is never reset. Denials at 0 and 400 ms return
    // nothing, one at 1200 ms returns the line with "1200 ms", and later ones nothing.
    if (!first_) {
        first_ = now;
    }
    if (told_ || now - *first_ < kGrace) {
        return std::nullopt;
    }
    told_ = true;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *first_);
    return "Permission denied opening " + node + " for " + std::to_string(waited.count()) +
           " ms: " + remedyFor(node);
}

}  // namespace tando::platform::linux_usb

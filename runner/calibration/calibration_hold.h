#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calibration_restorer.h"
#include "platform/control_watch.h"
#include "platform/usb_registry.h"
#include "restore_limit.h"
#include "uvc_wb_attach_racer.h"

namespace tando::platform {
class RunLoop;
}

namespace tando {

// The values the calibration leaves on a camera; the exposure controls are left empty.
platform::ControlValues calibratedValues();

// What a hold needs from whoever keeps the camera, so that it never reaches into the attach
// bookkeeping or the registry itself.
struct HoldHooks {
    // The camera's name as the device gives it, escaped, for log lines.
    std::string name;
    // The exposure time, in 100 µs units, at which a control session holds the camera in
    // manual exposure; empty when no session holds one or its own request is under way. On
    // the loop's thread.
    std::function<std::optional<std::int64_t>()> heldExposure;
    // Writes the holding session's manual exposure again; on the restorer's thread.
    std::function<void()> restoreExposure;
    // False once the camera has gone; on any thread.
    std::function<bool()> stillConnected;
    // False once the camera is no longer configured: calibrated again, failed or gone. Its
    // own calibration decides then. On the loop's thread.
    std::function<bool()> stillConfigured;
    // The calibration can no longer be held: a restore failed or another program won. On the
    // loop's thread.
    std::function<void()> failed;
};

// Holds a configured camera's calibration while other programs use it: when one of them
// changes a calibrated control (a browser resets them all whenever a page starts a stream),
// the calibration is written again at once, in the apply path's order, on the watch's own
// handle. Lives on the run loop's thread; its restores run on its restorer's.
class CalibrationHold : public std::enable_shared_from_this<CalibrationHold> {
  public:
    // Starts watching the camera; null, after one log line, when it cannot be held.
    static std::shared_ptr<CalibrationHold> start(platform::Service service, std::uint32_t location,
                                                  HoldHooks hooks, platform::RunLoop& loop);

    CalibrationHold(platform::Service service, std::uint32_t location, HoldHooks hooks,
                    platform::RunLoop& loop);

  private:
    // Compares what the camera holds with what it should, and restores on a difference.
    void check();
    void restored(const ApplyOutcome& outcome);
    void giveUp();
    // No more checks and restores: the hold is over.
    void stop();
    std::string where() const;

    const platform::Service service_;
    const std::uint32_t location_;
    const HoldHooks hooks_;
    platform::RunLoop& loop_;
    std::unique_ptr<platform::ControlWatch> watch_;
    std::unique_ptr<CalibrationRestorer> restorer_;
    RestoreLimit limit_;
    bool restoring_ = false;
};

}  // namespace tando

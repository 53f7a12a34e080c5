#include "calibration_hold.h"

#include "log.h"
#include "options.h"
#include "platform/backend.h"
#include "platform/run_loop.h"
#include "uvc_wb_attach_racer.h"

namespace tando {

namespace {

using platform::CameraControl;

// The automatic-exposure mode bit of manual exposure.
constexpr std::int64_t kManualExposure = 1;

// "white balance automatic 0 -> 1, contrast 1 -> 32"; empty when every value is as it
// should be. A control the camera did not report, or that is not held, never differs.
std::string differences(const platform::ControlValues& held, const platform::ControlValues& now) {
    std::string text;
    for (std::size_t i = 0; i < platform::kCameraControlCount; ++i) {
        if (!held[i] || !now[i] || *held[i] == *now[i]) {
            continue;
        }
        text += text.empty() ? "" : ", ";
        text += std::string(platform::cameraControlName(static_cast<CameraControl>(i))) + ' ' +
                std::to_string(*held[i]) + " -> " + std::to_string(*now[i]);
    }
    return text;
}

}  // namespace

platform::ControlValues calibratedValues() {
    platform::ControlValues values;
    at(values, CameraControl::WbAuto) = 0;
    at(values, CameraControl::WbTemperature) = calibratedWb();
    at(values, CameraControl::Contrast) = contrast;
    at(values, CameraControl::Saturation) = saturation;
    at(values, CameraControl::Backlight) = backlight;
    return values;
}

std::shared_ptr<CalibrationHold> CalibrationHold::start(platform::Service service,
                                                        std::uint32_t location, HoldHooks hooks,
                                                        platform::RunLoop& loop) {
    auto hold =
        std::make_shared<CalibrationHold>(std::move(service), location, std::move(hooks), loop);
    const auto code = platform::backend().watchControls(
        hold->service_, loop,
        [weak = std::weak_ptr(hold)] {
            if (const auto self = weak.lock()) {
                self->check();
            }
        },
        hold->watch_);
    if (code != platform::kReturnSuccess || !hold->watch_) {
        logLine("WARN", "Calibration of " + hold->where() +
                            " cannot be held: the camera does not report control changes (" +
                            krString(code) + "); another program may undo it unnoticed.");
        return nullptr;
    }
    hold->restorer_ = std::make_unique<CalibrationRestorer>(
        hold->watch_->writer(), location,
        RestoreHooks{hold->hooks_.stillConnected, hold->hooks_.restoreExposure,
                     [weak = std::weak_ptr(hold), &loop](const ApplyOutcome& outcome) {
                         loop.perform([weak, outcome] {
                             if (const auto self = weak.lock()) {
                                 self->restored(outcome);
                             }
                         });
                         loop.wakeUp();
                     }});
    // A change that came between the calibration's last write and the watch is caught here.
    hold->check();
    return hold;
}

CalibrationHold::CalibrationHold(platform::Service service, std::uint32_t location, HoldHooks hooks,
                                 platform::RunLoop& loop)
    : service_(std::move(service)), location_(location), hooks_(std::move(hooks)), loop_(loop) {}

std::string CalibrationHold::where() const {
    return "'" + hooks_.name + "' at " + hex32(location_);
}

void CalibrationHold::check() {
    // A change during a restore is looked at once the restore is done: what the camera then
    // holds is what counts, and the restore's own writes are not mistaken for another's.
    if (restoring_ || !watch_) {
        return;
    }
    // The values, then the session's exposure, with no round trip to the camera in between:
    // a session's request that ended between the two would look like another program's.
    const platform::ControlValues now = watch_->read();
    platform::ControlValues held = calibratedValues();
    const auto exposure = hooks_.heldExposure();
    if (exposure) {
        at(held, CameraControl::AeMode) = kManualExposure;
        at(held, CameraControl::ExposureTime) = *exposure;
    }
    const std::string changed = differences(held, now);
    if (changed.empty() || !hooks_.stillConfigured()) {
        return;
    }
    if (!limit_.admit(std::chrono::steady_clock::now())) {
        giveUp();
        return;
    }
    logLine("INFO", "Calibration of " + where() + " was changed by another program (" + changed +
                        "); restoring.");
    restoring_ = true;
    watch_->listen(false);
    restorer_->restore(exposure.has_value());
}

void CalibrationHold::restored(const ApplyOutcome& outcome) {
    restoring_ = false;
    if (!outcome.success) {
        stop();
        // A camera that is gone is forgotten by its removal, not marked.
        if (!outcome.deviceGone) {
            hooks_.failed();
        }
        return;
    }
    // Whatever changed while the restore ran.
    watch_->listen(true);
    check();
}

void CalibrationHold::giveUp() {
    logLine("ERROR", "Calibration of " + where() +
                         " is no longer restored: another program keeps changing its controls "
                         "(more than " +
                         std::to_string(RestoreLimit::kRestoresAllowed) + " restores within " +
                         std::to_string(RestoreLimit::kRestoreWindow.count()) +
                         " s). Re-plug the camera once that program has stopped.");
    stop();
    hooks_.failed();
}

void CalibrationHold::stop() {
    restorer_.reset();
    watch_.reset();
}

}  // namespace tando

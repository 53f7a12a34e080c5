#include "platform/sim/sim_control_watch.h"

#include "platform/run_loop.h"

namespace tando::platform::sim {

SimControlWatch::SimControlWatch(std::shared_ptr<SimDevice> device, RunLoop& loop, Changed changed)
    : device_(std::move(device)), changed_(std::make_shared<Changed>(std::move(changed))) {
    listener_ = device_->addControlListener([weak = std::weak_ptr(changed_), &loop] {
        loop.perform([weak] {
            if (const auto changed = weak.lock()) {
                (*changed)();
            }
        });
        loop.wakeUp();
    });
}

SimControlWatch::~SimControlWatch() {
    device_->removeControlListener(listener_);
}

ControlValues SimControlWatch::read() {
    ControlValues values;
    const auto controls = device_->controls();
    if (!controls || !device_->attached()) {
        return values;
    }
    at(values, CameraControl::WbAuto) = controls->wbAuto;
    at(values, CameraControl::WbTemperature) = controls->wbTemp;
    at(values, CameraControl::Contrast) = controls->contrast;
    at(values, CameraControl::Saturation) = controls->saturation;
    at(values, CameraControl::Backlight) = controls->backlight;
    at(values, CameraControl::AeMode) = controls->aeMode;
    at(values, CameraControl::ExposureTime) = controls->exposureTime;
    return values;
}

}  // namespace tando::platform::sim

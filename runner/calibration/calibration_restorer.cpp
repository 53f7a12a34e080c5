/*
 * Writes calibrated control values back to a camera on a worker thread that sleeps between
 * requests. A call to restore leaves a request in the shared state and wakes the thread, which
 * writes the controls in order, adds the session's exposure if asked and reports through the
 * hooks. The mutex guards the request and the stop flag, and is not held during camera writes or
 * hooks.
 */
#include "calibration_restorer.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "log.h"
#include "options.h"
#include "workers.h"

namespace tando {

namespace {

using platform::CameraControl;

bool isDeviceGone(platform::ReturnCode code) {
    return code == platform::kReturnNoDevice || code == platform::kReturnNotResponding;
}

}  // namespace

struct CalibrationRestorer::Shared {
    std::shared_ptr<platform::ControlWriter> writer;
    std::uint32_t location;
    RestoreHooks hooks;

    std::mutex mutex;
    std::condition_variable wake;
    // A stored false is still a request, for a restore without exposure; only an empty value lets
    // the thread sleep.
    std::optional<bool> request;  // whether the exposure is held too
    bool stopping = false;

    bool stopped() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // The writes of writeCalibration, in its order, on the open handle.
    ApplyOutcome writeBack() {
        struct Write {
            CameraControl control;
            std::int64_t value;
            bool counts;  // the second automatic-off only guards against the camera
        };
        const Write writes[] = {
            {CameraControl::WbAuto, 0, true},
            {CameraControl::WbTemperature, calibratedWb(), true},
            {CameraControl::WbAuto, 0, false},
            {CameraControl::Contrast, contrast, true},
            {CameraControl::Saturation, saturation, true},
            {CameraControl::Backlight, backlight, true},
        };
        ApplyOutcome outcome{true, false};
        for (const auto& write : writes) {
            if (stopped() || !hooks.stillConnected()) {
                // A stop while the camera is still connected gives {false, false}: a failure, but
                // not a removal.
                return {false, !hooks.stillConnected()};
            }
            const auto code = writer->write(write.control, write.value);
            if (code == platform::kReturnSuccess) {
                continue;
            }
            logLine("ERROR", "SET_CUR " + std::string(platform::cameraControlName(write.control)) +
                                 " failed: " + krString(code));
            if (isDeviceGone(code)) {
                return {false, true};
            }
            // A refused write does not end the sequence. If the uncounted third write is refused,
            // that is logged but success stays as it was.
            outcome.success = outcome.success && !write.counts;
        }
        return outcome;
    }

    void run() {
        for (;;) {
            bool exposureHeld = false;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || request; });
                if (stopping) {
                    return;
                }
                // Emptying the request makes the next wait sleep, while one that arrives during
                // the writes is kept for the next round.
                exposureHeld = *std::exchange(request, std::nullopt);
            }
            const ApplyOutcome outcome = writeBack();
            if (outcome.success && exposureHeld) {
                hooks.restoreExposure();
            }
            logLine("INFO", "Restore result for locationID=" + hex32(location) + ": " +
                                (outcome.success ? "SUCCESS" : "FAILED"));
            hooks.restored(outcome);
        }
    }
};

CalibrationRestorer::CalibrationRestorer(std::shared_ptr<platform::ControlWriter> writer,
                                         std::uint32_t location, RestoreHooks hooks)
    : shared_(std::make_shared<Shared>(std::move(writer), location, std::move(hooks))) {
    // The thread shares ownership of the state, which therefore outlives a restorer destroyed
    // during a write.
    gWorkers.start([shared = shared_] { shared->run(); });
}

CalibrationRestorer::~CalibrationRestorer() {
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the mutex, so that it cannot fall between the thread's test and its sleep,
        // where the wake-up would be lost.
        shared_->stopping = true;
    }
    shared_->wake.notify_one();
}

void CalibrationRestorer::restore(bool exposureHeld) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->request = exposureHeld;
    }
    shared_->wake.notify_one();
}

}  // namespace tando

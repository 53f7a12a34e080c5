/*
 * Keeps at most one hold per location and queues each start or release on the main run loop, which
 * lets the map go without a lock. The hold's hooks reach the bridge through the captured camera,
 * so they follow that camera and not whatever occupies its location later.
 */
#include "calibration_holds.h"

#include <cmath>
#include <map>

#include "attach.h"
#include "calibration_hold.h"
#include "identity.h"
#include "log.h"
#include "platform/run_loop.h"

namespace tando {

namespace {

struct HeldCamera {
    std::shared_ptr<Camera> camera;
    std::shared_ptr<CalibrationHold> hold;
};

// Touched on the main run loop's thread only.
std::map<std::uint32_t, HeldCamera> gHolds;

// The service of the camera when it is still registered at location and configured.
platform::Service configuredService(std::uint32_t location, const std::shared_ptr<Camera>& camera) {
    std::lock_guard stateLock(gStateMutex);
    // Comparing the camera as well as the location rules out a replacement plugged into the same
    // port.
    const auto known = gBridgeCameras.find(location);
    if (known == gBridgeCameras.end() || known->second.camera != camera) {
        return {};
    }
    std::lock_guard registryLock(gBridge.mutex);
    if (!camera->connected || camera->state != "configured") {
        return {};
    }
    return known->second.service;
}

HoldHooks holdHooks(const platform::Service& service, const std::shared_ptr<Camera>& camera) {
    DeviceIdentity id;
    readDeviceIdentity(service, id);
    return {
        escapeDeviceText(id.name),
        [camera]() -> std::optional<std::int64_t> {
            const auto exposure = gBridge.heldManualExposure(camera);
            if (!exposure) {
                return std::nullopt;
            }
            // Scaled by 10000 and rounded to the nearest integer: 0.0333 becomes 333.
            return std::llround(*exposure * 10000.0);
        },
        [camera] { gBridge.reassertExposure(camera); },
        [camera] { return camera->connected.load(); },
        [camera] {
            std::lock_guard lock(gBridge.mutex);
            return camera->connected && camera->state == "configured";
        },
        [camera] { gBridge.state(camera, "failed"); },
    };
}

}  // namespace

void holdCalibration(std::uint32_t location, const std::shared_ptr<Camera>& camera) {
    auto& loop = platform::RunLoop::main();
    loop.perform([location, camera, &loop] {
        // Checked when the block runs, because the camera may have been removed or sent for
        // recalibration since it was queued.
        const auto service = configuredService(location, camera);
        if (!service) {
            return;
        }
        auto hold = CalibrationHold::start(service, location, holdHooks(service, camera), loop);
        if (hold) {
            gHolds[location] = {camera, std::move(hold)};
        }
    });
    loop.wakeUp();
}

void releaseHold(std::uint32_t location, const std::shared_ptr<Camera>& camera) {
    auto& loop = platform::RunLoop::main();
    loop.perform([location, camera] {
        const auto held = gHolds.find(location);
        // A late release for an old camera must not end the hold of its successor at this
        // location.
        if (held != gHolds.end() && held->second.camera == camera) {
            gHolds.erase(held);
        }
    });
    loop.wakeUp();
}

void releaseAllHolds() {
    gHolds.clear();
}

}  // namespace tando

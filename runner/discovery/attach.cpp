#include "attach.h"

#include <algorithm>
#include <deque>

#include "calibration_holds.h"
#include "exposure.h"
#include "identity.h"
#include "log.h"
#include "uvc_wb_attach_racer.h"
#include "workers.h"

namespace tando {

std::mutex gStateMutex;
std::map<std::uint32_t, LocatedCamera> gBridgeCameras;
std::set<std::uint32_t> gApplyingLocationIDs;
std::set<std::uint32_t> gReconnectRequiredLocationIDs;
std::set<std::uint32_t> gConfiguredLocationIDs;

namespace {

// Recognised devices whose removal was handled before their attach, oldest first. Attaches
// and removals reach the run loop apart, and a removal's delivery drains every removal queued
// by then, so a camera pulled soon after it was plugged can have its removal handled first;
// its attach, still to come, must then not register a camera that is no longer there. Each
// entry is normally taken by that attach; the bound only keeps a lost one from staying.
// Guarded by gStateMutex.
std::deque<platform::Service> gRemovedBeforeAttach;
constexpr std::size_t kRemovedBeforeAttachKept = 16;

// Whether the service's removal was handled before this attach of it; forgets the removal.
// Call with gStateMutex held.
bool takeRemovalBeforeAttachLocked(const platform::Service& service) {
    const auto found =
        std::find_if(gRemovedBeforeAttach.begin(), gRemovedBeforeAttach.end(),
                     [&](const auto& removed) { return removed.isSameEntry(service); });
    if (found == gRemovedBeforeAttach.end()) {
        return false;
    }
    gRemovedBeforeAttach.erase(found);
    return true;
}

enum class AttachKind { Startup, Live, Reapply };

struct RecognisedModel {
    std::int32_t vid;
    std::int32_t pid;
    bool calibrated;
};

constexpr RecognisedModel kRecognisedModels[] = {
    {kFullSpectrumVid, kFullSpectrumPid, true},
    {0x16D0, 0x14CF, false},
    {0x0C45, 0x636D, false},
};

const RecognisedModel* findModel(std::int32_t vid, std::int32_t pid) {
    for (const auto& model : kRecognisedModels) {
        if (model.vid == vid && model.pid == pid) {
            return &model;
        }
    }
    return nullptr;
}

void reportReconnectRequired(std::uint32_t location) {
    {
        std::lock_guard lock(gStateMutex);
        if (gReconnectRequiredLocationIDs.contains(location) ||
            gApplyingLocationIDs.contains(location)) {
            logLine("WARN", "Startup camera already handled for locationID=" + hex32(location) +
                                "; ignoring duplicate.");
            return;
        }
        gReconnectRequiredLocationIDs.insert(location);
    }
    logLine("ERROR", "CALIBRATION_RECONNECT_REQUIRED startupExisting=1 locationID=" +
                         hex32(location) + "; no UVC requests submitted");
    logLine("INFO", "Apply result for locationID=" + hex32(location) + ": RECONNECT_REQUIRED");
}

// The worker's result: the location leaves the applying set (and joins the configured one),
// and the camera takes its state, unless it was unplugged meanwhile.
void recordApplyOutcome(std::uint32_t location, const std::shared_ptr<Camera>& camera,
                        const ApplyOutcome& outcome) {
    logLine("INFO", "Apply result for locationID=" + hex32(location) + ": " +
                        (outcome.success ? "SUCCESS" : "FAILED") +
                        (outcome.deviceGone ? " deviceGone=1" : ""));
    {
        std::lock_guard lock(gStateMutex);
        if (camera->connected) {
            gApplyingLocationIDs.erase(location);
            if (outcome.success) {
                gConfiguredLocationIDs.insert(location);
            }
        }
    }
    {
        std::lock_guard lock(gBridge.mutex);
        if (!camera->connected) {
            return;
        }
        camera->state = outcome.success ? "configured" : "failed";
        gBridge.reportLocked();
    }
    if (outcome.success) {
        holdCalibration(location, camera);
    }
}

ApplyHooks applyHooks(std::uint32_t location, const std::shared_ptr<Camera>& camera) {
    return {
        [](const platform::Service& service) {
            DeviceIdentity id;
            readDeviceIdentity(service, id);
            return describeDevice(id);
        },
        [camera] { return camera->connected.load(); },
        [location, camera](const ApplyOutcome& outcome) {
            recordApplyOutcome(location, camera, outcome);
        },
    };
}

void startCalibration(const platform::Service& service, std::uint32_t location,
                      const std::shared_ptr<Camera>& camera) {
    {
        std::lock_guard lock(gStateMutex);
        // The device may have gone, or been replaced, since it was looked up; a location
        // entered here for it would then never leave the set.
        const auto known = gBridgeCameras.find(location);
        if (known == gBridgeCameras.end() || known->second.camera != camera || !camera->connected) {
            return;
        }
        if (gApplyingLocationIDs.contains(location)) {
            logLine("WARN", "Apply already in progress for locationID=" + hex32(location) +
                                "; ignoring duplicate attach.");
            return;
        }
        gApplyingLocationIDs.insert(location);
    }
    // Configuring first: a hold still starting up then leaves the camera to this worker.
    gBridge.state(camera, "configuring");
    releaseHold(location, camera);
    gWorkers.start(makeApplyJob(service, applyHooks(location, camera)));
}

// Retires the record at location as a removal does. Call with gStateMutex held.
void retireLocationLocked(std::uint32_t location) {
    gApplyingLocationIDs.erase(location);
    gReconnectRequiredLocationIDs.erase(location);
    gConfiguredLocationIDs.erase(location);
    const auto known = gBridgeCameras.find(location);
    if (known != gBridgeCameras.end()) {
        releaseHold(location, known->second.camera);
        gBridge.remove(known->second.camera);
        gBridgeCameras.erase(known);
    }
}

void attachDevice(const platform::Service& service, AttachKind kind) {
    DeviceIdentity id;
    if (!readDeviceIdentity(service, id)) {
        logLine("WARN", "Matched service but could not read VID/PID.");
        return;
    }
    const RecognisedModel* model = findModel(id.vid, id.pid);
    if (!model) {
        return;
    }
    const std::uint32_t location = id.locationID;
    logLine("INFO", "USB device reports " + describeDevice(id) +
                        " service=" + hexReturn(static_cast<std::int32_t>(service.handle())));

    const bool startup = kind == AttachKind::Startup;
    std::shared_ptr<Camera> camera;
    {
        std::lock_guard lock(gStateMutex);
        if (kind != AttachKind::Reapply && takeRemovalBeforeAttachLocked(service)) {
            logLine("INFO", "Device at locationID=" + hex32(location) +
                                " was removed before its attach was handled; not registered.");
            return;
        }
        auto known = gBridgeCameras.find(location);
        const bool sameDevice =
            known != gBridgeCameras.end() && known->second.service.isSameEntry(service);
        if (kind == AttachKind::Reapply && !sameDevice) {
            // Gone since the command looked, or replaced by a device whose own attach
            // registers it.
            return;
        }
        if (known != gBridgeCameras.end() && !sameDevice) {
            // Plugged into the port before the old device's removal was delivered.
            retireLocationLocked(location);
            known = gBridgeCameras.end();
        }
        if (known == gBridgeCameras.end()) {
            const char* initialState = !model->calibrated ? "configured"
                                       : startup          ? "reconnectRequired"
                                                          : "configuring";
            camera = gBridge.add(id.vid, id.pid, initialState, makeExposureSetter(service));
            gBridgeCameras[location] = {camera, service};
        } else if (startup) {
            return;
        } else {
            camera = known->second.camera;
            std::lock_guard registryLock(gBridge.mutex);
            if (!camera->connected || camera->state != "configured") {
                return;
            }
        }
    }

    if (!model->calibrated) {
        return;
    }
    if (startup) {
        reportReconnectRequired(location);
    } else {
        startCalibration(service, location, camera);
    }
}

}  // namespace

void startApplyForDevice(const platform::Service& service, bool startup) {
    attachDevice(service, startup ? AttachKind::Startup : AttachKind::Live);
}

void reapplyForDevice(const platform::Service& service) {
    attachDevice(service, AttachKind::Reapply);
}

void forgetDevice(const platform::Service& service, const DeviceIdentity& identity) {
    const std::uint32_t location = identity.locationID;
    std::lock_guard lock(gStateMutex);
    const auto known = gBridgeCameras.find(location);
    if (known == gBridgeCameras.end() && findModel(identity.vid, identity.pid)) {
        // Nothing registered: its attach has not been handled yet. (A device that replaced
        // it at the port would hold the location: removals come in the order of the unplugs.)
        gRemovedBeforeAttach.push_back(service);
        if (gRemovedBeforeAttach.size() > kRemovedBeforeAttachKept) {
            gRemovedBeforeAttach.pop_front();
        }
    }
    if (known != gBridgeCameras.end() && !known->second.service.isSameEntry(service)) {
        return;
    }
    retireLocationLocked(location);
}

}  // namespace tando

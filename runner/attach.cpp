/*
 * Turns a matched USB service into a registered camera and, on a fresh attach, hands it to a
 * worker for calibration. A recognised model is looked up by location, added to gBridge if the
 * location is new, and then left alone, marked as needing a reconnect, or given an apply job. The
 * index and the sets are keyed by location and share gStateMutex. forgetLocation clears a location
 * from all of them, which lets a later attach there start afresh.
 */
#include "attach.h"

#include "discovery.h"
#include "exposure.h"
#include "log.h"
#include "uvc_wb_attach_racer.h"
#include "workers.h"

namespace tando {

std::mutex gStateMutex;
std::map<std::uint32_t, std::shared_ptr<Camera>> gBridgeCameras;
std::set<std::uint32_t> gApplyingLocationIDs;
std::set<std::uint32_t> gReconnectRequiredLocationIDs;
std::set<std::uint32_t> gConfiguredLocationIDs;

namespace {

struct RecognisedModel {
    std::int32_t vid;
    std::int32_t pid;
    // When false, the camera is registered as "configured" at once and no apply job is started for
    // it.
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
        // Inserted under the same lock as the check above, so a second startup report for this
        // location takes the duplicate path.
        gReconnectRequiredLocationIDs.insert(location);
    }
    logLine("ERROR", "CALIBRATION_RECONNECT_REQUIRED startupExisting=1 locationID=" +
                         hex32(location) + "; no UVC requests submitted");
    logLine("INFO", "Apply result for locationID=" + hex32(location) + ": RECONNECT_REQUIRED");
}

void startCalibration(const platform::Service& service, std::uint32_t location,
                      const std::shared_ptr<Camera>& camera) {
    {
        std::lock_guard lock(gStateMutex);
        if (gApplyingLocationIDs.contains(location)) {
            logLine("WARN", "Apply already in progress for locationID=" + hex32(location) +
                                "; ignoring duplicate attach.");
            return;
        }
        // Check and insert share one lock, so two attaches at one location cannot both start a
        // job.
        gApplyingLocationIDs.insert(location);
    }
    // Set before the job starts, so that it cannot overwrite a state the job reports.
    gBridge.state(camera, "configuring");
    gWorkers.start(makeApplyJob(service, location, camera));
}

}  // namespace

void startApplyForDevice(const platform::Service& service, bool startup) {
    DeviceIdentity id;
    if (!readDeviceIdentity(service, id)) {
        logLine("WARN", "Matched service but could not read VID/PID.");
        return;
    }
    const auto& [vid, pid, location, name] = id;
    const RecognisedModel* model = findModel(vid, pid);
    if (!model) {
        return;
    }
    logLine("INFO", "USB device reports name='" + name + "' vid=" + hex16(vid) +
                        " pid=" + hex16(pid) + " locationID=" + hex32(location) +
                        " service=" + hexReturn(static_cast<std::int32_t>(service.handle())));

    std::shared_ptr<Camera> camera;
    {
        // Held from the lookup to the insert, or two calls for one location could each register a
        // camera. gBridge.add reports through onState inside this lock, so that callback must not
        // take gStateMutex.
        std::lock_guard lock(gStateMutex);
        auto known = gBridgeCameras.find(location);
        if (known == gBridgeCameras.end()) {
            const char* initialState = !model->calibrated ? "configured"
                                       : startup          ? "reconnectRequired"
                                                          : "configuring";
            camera = gBridge.add(vid, pid, initialState, makeExposureSetter(service));
            gBridgeCameras[location] = camera;
        } else if (startup) {
            return;
        } else {
            camera = known->second;
            std::lock_guard registryLock(gBridge.mutex);
            // A camera still known at this location is calibrated again only from "configured";
            // one that is configuring, failed or waiting for a reconnect is left as it is.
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

void forgetLocation(std::uint32_t location) {
    std::lock_guard lock(gStateMutex);
    gApplyingLocationIDs.erase(location);
    gReconnectRequiredLocationIDs.erase(location);
    gConfiguredLocationIDs.erase(location);
    auto known = gBridgeCameras.find(location);
    if (known != gBridgeCameras.end()) {
        // Marks the camera disconnected, which requests still holding a reference to it can see;
        // the object itself lives until the last reference goes.
        gBridge.remove(known->second);
        gBridgeCameras.erase(known);
    }
}

}  // namespace tando

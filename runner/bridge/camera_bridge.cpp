/*
 * Keeps the registry of attached cameras and tells a listener about its overall state. add, state
 * and remove change it under the mutex and then call reportLocked, which condenses the camera
 * states into one word for onState. Cameras are shared pointers, so one that was removed lives on,
 * marked as disconnected, for as long as a request holds it.
 */
#include "camera_bridge.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace tando {

CameraBridge gBridge;

const char* cameraType(const Camera& camera) {
    return (camera.vid == kFullSpectrumVid && camera.pid == kFullSpectrumPid) ? "full_spectrum"
                                                                              : "ir";
}

CameraBridge::CameraBridge() : CameraBridge(std::chrono::steady_clock::now, randomToken()) {}

CameraBridge::CameraBridge(Clock clock, std::string tokenText)
    : token(std::move(tokenText)), clock_(std::move(clock)) {}

std::shared_ptr<Camera> CameraBridge::add(std::int32_t vid, std::int32_t pid,
                                          const std::string& initialState,
                                          ExposureSetter applyExposure) {
    std::lock_guard lock(mutex);
    auto camera = std::make_shared<Camera>();
    // The counter only goes up, so a camera attached again gets a new id and requests with the old
    // one are answered 404.
    ++cameraCounter;
    camera->id = "camera-" + std::to_string(cameraCounter);
    camera->vid = vid;
    camera->pid = pid;
    camera->state = initialState;
    camera->applyExposure = std::move(applyExposure);
    cameras[camera->id] = camera;
    reportLocked();
    return camera;
}

void CameraBridge::state(const std::shared_ptr<Camera>& camera, const std::string& text) {
    std::lock_guard lock(mutex);
    // A late result for a camera that has been removed is dropped here.
    if (!camera || !camera->connected) {
        return;
    }
    camera->state = text;
    reportLocked();
}

void CameraBridge::remove(const std::shared_ptr<Camera>& camera) {
    if (!camera) {
        return;
    }
    std::lock_guard lock(mutex);
    // Device calls read this flag without the mutex, so one that has not started yet is skipped.
    camera->connected = false;
    cameras.erase(camera->id);
    reportLocked();
}

std::string CameraBridge::aggregateStateLocked() const {
    std::string aggregate = cameras.empty() ? "waiting" : "configured";
    bool anyFailed = false;
    bool anyReconnect = false;
    bool anyConfiguring = false;
    for (const auto& [id, camera] : cameras) {
        anyFailed |= camera->state == "failed";
        anyReconnect |= camera->state == "reconnectRequired";
        anyConfiguring |= camera->state == "configuring";
    }
    // The last match wins, so "configuring" outranks "reconnectRequired", which outranks "failed":
    // one failed and one configuring camera report "configuring".
    if (anyFailed) {
        aggregate = "failed";
    }
    if (anyReconnect) {
        aggregate = "reconnectRequired";
    }
    if (anyConfiguring) {
        aggregate = "configuring";
    }
    return aggregate;
}

void CameraBridge::reportLocked() {
    if (!onState) {
        return;
    }
    // Runs with the mutex held, so the callback must not call a method that locks it.
    onState(aggregateStateLocked());
}

std::string randomToken() {
    std::uint32_t words[8] = {};
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    if (!urandom.read(reinterpret_cast<char*>(words), sizeof words)) {
        // An empty or predictable token would let any request pass the token check.
        std::random_device device;
        for (auto& word : words) {
            word = device();
        }
    }
    std::string token;
    char digits[9];
    for (const auto word : words) {
        // The padding keeps leading zeros, so 0x1f becomes 0000001f and the token length is fixed;
        // the ninth char holds the terminator.
        std::snprintf(digits, sizeof digits, "%08x", word);
        token += digits;
    }
    return token;
}

}  // namespace tando

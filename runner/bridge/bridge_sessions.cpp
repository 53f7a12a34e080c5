/*
 * Gives one session at a time control of a camera's exposure and carries its requests to the
 * device. control has beginControl check a request under the registry mutex; one that needs the
 * device becomes a DeviceCall, which callDevice runs on the camera's call queue without the mutex
 * and then records under it. lastSeen decides both takeover and expiry. exposureRequests is raised
 * before a device call and lowered after it, so that readers can tell when the stored exposure is
 * in flux. reassertExposure goes through the same queue.
 */
#include <cmath>
#include <future>
#include <vector>

#include "bridge_documents.h"
#include "camera_bridge.h"

namespace tando {

namespace {

using std::chrono::seconds;

// A different tab may take a camera over only after the holder fell silent this long.
constexpr auto kTakeoverGrace = seconds(10);
// A session nobody touched for this long is released.
constexpr auto kSessionLifetime = seconds(180);

constexpr std::size_t kMinSessionLength = 16;
constexpr std::size_t kMaxSessionLength = 64;

// This rate, not the one in the request, is what the device is driven with; the request's fps is
// only range-checked.
double typeFrameRate(const Camera& camera) {
    return std::string_view(cameraType(camera)) == "full_spectrum" ? 30.0 : 60.0;
}

// The length minimum keeps an empty id out, because an empty session field means that nobody holds
// the camera. Steps -5 to 5 match the eleven entries of Exposure::steps.
bool validArguments(const std::string& sessionId, std::int32_t step, double fps) {
    return sessionId.size() >= kMinSessionLength && sessionId.size() <= kMaxSessionLength &&
           step >= -5 && step <= 5 && std::isfinite(fps) && fps >= 1.0 && fps <= 120.0;
}

}  // namespace

std::optional<Reply> CameraBridge::control(const std::string& cameraId,
                                           const std::string& sessionId, const std::string& action,
                                           bool autoMode, std::int32_t step, double fps,
                                           Answer answer) {
    if (!validArguments(sessionId, step, fps)) {
        return errorReply(400, "invalid");
    }
    std::shared_ptr<Camera> camera;
    {
        std::lock_guard lock(mutex);
        if (const auto found = cameras.find(cameraId); found != cameras.end()) {
            camera = found->second;
        }
    }
    // An unknown id leaves camera null and falls through to beginControl, which answers 404.
    if (camera && camera->calls.busy()) {
        // Checked only once the calls before it have ended, as it would have been had it
        // come after them: a session's set still follows its own earlier set.
        camera->calls.post(
            [this, cameraId, sessionId, action, autoMode, step, fps, answer = std::move(answer)] {
                // Already on the call thread, so the device call is made inline; posting it again
                // would put it behind requests that came later.
                answer(controlHere(cameraId, sessionId, action, autoMode, step, fps));
            });
        return std::nullopt;
    }
    auto begun = beginControl(cameraId, sessionId, action, autoMode, step, fps);
    if (const auto* reply = std::get_if<Reply>(&begun)) {
        return *reply;
    }
    auto call = std::get<DeviceCall>(std::move(begun));
    // A separate reference, because the lambda below moves call away and the queue must stay alive
    // while post runs.
    const auto held = call.camera;
    held->calls.post(
        [this, call = std::move(call), answer = std::move(answer)] { answer(callDevice(call)); });
    return std::nullopt;
}

// Must not run on the camera's own call thread: the queued work could not start until this wait
// gave up.
Reply CameraBridge::control(const std::string& cameraId, const std::string& sessionId,
                            const std::string& action, bool autoMode, std::int32_t step,
                            double fps) {
    // Shared with the callback because the answer may arrive after the wait below has timed out.
    // The device call is not cancelled then, and callDevice still records its result.
    auto answered = std::make_shared<std::promise<Reply>>();
    auto later = answered->get_future();
    const auto now = control(cameraId, sessionId, action, autoMode, step, fps,
                             [answered](const Reply& reply) { answered->set_value(reply); });
    if (now) {
        return *now;
    }
    if (later.wait_for(kCameraAnswerTimeout) != std::future_status::ready) {
        return errorReply(503, "exposureUnavailable");
    }
    return later.get();
}

Reply CameraBridge::controlHere(const std::string& cameraId, const std::string& sessionId,
                                const std::string& action, bool autoMode, std::int32_t step,
                                double fps) {
    auto begun = beginControl(cameraId, sessionId, action, autoMode, step, fps);
    if (const auto* reply = std::get_if<Reply>(&begun)) {
        return *reply;
    }
    return callDevice(std::get<DeviceCall>(begun));
}

// The order of the checks decides which error a request gets. Nothing is changed until they pass,
// apart from lastSeen for a heartbeat or a repeated claim by the holder.
std::variant<Reply, CameraBridge::DeviceCall> CameraBridge::beginControl(
    const std::string& cameraId, const std::string& sessionId, const std::string& action,
    bool autoMode, std::int32_t step, double fps) {
    if (!validArguments(sessionId, step, fps)) {
        return errorReply(400, "invalid");
    }
    const bool claim = action == "claim";
    const bool set = action == "set";
    const bool release = action == "release";
    const bool heartbeat = action == "heartbeat";

    {
        std::lock_guard lock(mutex);
        const auto found = cameras.find(cameraId);
        if (found == cameras.end()) {
            return errorReply(404, "disconnected");
        }
        const auto camera = found->second;
        const SteadyTime now = clock_();

        if (!camera->session.empty() && camera->session != sessionId) {
            // Only a claim can take over, and only after more than 10 s of silence: if the holder
            // was last seen at 0 s, a claim at 10 s gets "inUse" and one at 11 s goes on, while a
            // set at 11 s is still refused.
            if (!claim || now - camera->lastSeen <= kTakeoverGrace) {
                return errorReply(409, "inUse");
            }
        }
        if (claim || set) {
            const std::string_view type = cameraType(*camera);
            int sameType = 0;
            for (const auto& [id, other] : cameras) {
                // The requested camera counts itself, so 2 means that another of its type is
                // attached. Two different models that both map to "ir" clash as well.
                sameType += type == cameraType(*other) ? 1 : 0;
            }
            if (sameType >= 2) {
                return errorReply(409, "ambiguous");
            }
        }
        // Answered before the state checks below, so a holder can keep its session alive while a
        // camera is being calibrated.
        if (heartbeat) {
            if (camera->session != sessionId) {
                return errorReply(409, "expired");
            }
            camera->lastSeen = now;
            return Reply{200, exposureJSON(camera->exposure)};
        }
        if (!claim && !set && !release) {
            return errorReply(400, "invalid");
        }
        if ((set || release) && camera->session != sessionId) {
            return errorReply(409, "expired");
        }
        // Calibration of any camera blocks these requests, not just calibration of the one asked
        // for.
        for (const auto& [id, other] : cameras) {
            if (other->state == "configuring") {
                return errorReply(409, "configuring");
            }
        }
        if (camera->state != "configured") {
            return errorReply(409, "reconnectRequired");
        }
        // A repeated claim by the holder only refreshes lastSeen; going on would reset its manual
        // step to auto.
        if (claim && camera->session == sessionId) {
            camera->lastSeen = now;
            return Reply{200, exposureJSON(camera->exposure)};
        }
        // Claim and release both put the camera in auto at step 0, whatever arguments came with
        // them.
        if (claim || release) {
            autoMode = true;
            step = 0;
        }
        // Recorded before the device answers, so a rival claim is already refused with "inUse"
        // while the call is under way. callDevice clears it again if the call fails.
        camera->session = sessionId;
        camera->lastSeen = now;
        camera->fps = typeFrameRate(*camera);
        // Each DeviceCall returned must reach callDevice, which takes this count back; otherwise
        // heldManualExposure and reassertHere would treat the camera as busy for good.
        ++camera->exposureRequests;
        return DeviceCall{camera, camera->applyExposure, autoMode, step, camera->fps, release};
    }
}

Reply CameraBridge::callDevice(const DeviceCall& call) {
    const auto& camera = call.camera;
    // The device request takes up to a second; attach, detach and calibration results
    // must not wait for it, so it runs without the registry mutex.
    Exposure result;
    // connected is atomic and may be read without the mutex. A camera that is gone or has no
    // setter counts as not applied, without touching the device.
    const bool applied = camera->connected && call.setter &&
                         call.setter(call.autoMode, call.step, call.rate, result);

    std::lock_guard lock(mutex);
    // Lowered before the early returns, so that the count balances on each path.
    --camera->exposureRequests;
    if (!camera->connected) {
        return errorReply(404, "disconnected");
    }
    if (call.release) {
        camera->session.clear();
    }
    // A failure ends the session even for a plain set, so the client has to claim again; available
    // stays false until a later request succeeds.
    if (!applied) {
        camera->session.clear();
        camera->exposure.available = false;
        return errorReply(503, "exposureUnavailable");
    }
    camera->exposure = result;
    return {200, exposureJSON(result)};
}

void CameraBridge::expire(bool all) {
    struct Held {
        std::shared_ptr<Camera> camera;
        std::string session;
        double fps;
    };
    // Collected first and released after the lock ends, because control takes the same mutex,
    // which is not recursive.
    std::vector<Held> held;
    {
        std::lock_guard lock(mutex);
        const SteadyTime now = clock_();
        for (const auto& [id, camera] : cameras) {
            if (!camera->session.empty() && (all || now - camera->lastSeen >= kSessionLifetime)) {
                held.push_back({camera, camera->session, camera->fps});
            }
        }
    }
    for (const auto& [camera, session, fps] : held) {
        // A refused release ("configuring", "reconnectRequired") must still free the
        // camera, or a dead tab would hold it for ever.
        auto freed = [this, camera = camera, session = session](const Reply&) {
            std::lock_guard lock(mutex);
            // The camera may have been taken over since the list was made; the new holder's
            // session must survive.
            if (camera->session == session) {
                camera->session.clear();
            }
        };
        // With all set, each release is waited for in turn. Otherwise control may return nothing,
        // and freed then runs later on the call thread.
        if (all) {
            freed(control(camera->id, session, "release", true, 0, fps));
        } else if (const auto reply =
                       control(camera->id, session, "release", true, 0, fps, freed)) {
            freed(*reply);
        }
    }
}

std::optional<double> CameraBridge::heldManualExposure(const std::shared_ptr<Camera>& camera) {
    std::lock_guard lock(mutex);
    if (camera->session.empty() || camera->exposureRequests > 0 || !camera->exposure.available ||
        camera->exposure.autoMode) {
        return std::nullopt;
    }
    return camera->exposure.seconds;
}

// Waits without a time limit, so it must not be called on the camera's call thread, nor with the
// registry mutex held, which reassertHere needs.
void CameraBridge::reassertExposure(const std::shared_ptr<Camera>& camera) {
    // In turn with the camera's requests, so that it never crosses one on the device.
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    camera->calls.post([this, camera, done] {
        reassertHere(camera);
        done->set_value();
    });
    ended.wait();
}

void CameraBridge::reassertHere(const std::shared_ptr<Camera>& camera) {
    std::string session;
    std::int32_t step = 0;
    double rate = 0.0;
    ExposureSetter setter;
    {
        std::lock_guard lock(mutex);
        // A counted request may be queued behind this one and will write its own exposure, so the
        // older one is not sent again.
        if (camera->session.empty() || camera->exposureRequests > 0 || camera->exposure.autoMode) {
            return;
        }
        // Counted like a control request, and the values are copied, so that the device call below
        // can run without the mutex.
        ++camera->exposureRequests;
        session = camera->session;
        step = camera->exposure.step;
        rate = camera->fps;
        setter = camera->applyExposure;
    }
    Exposure result;
    const bool applied = camera->connected && setter && setter(false, step, rate, result);

    std::lock_guard lock(mutex);
    --camera->exposureRequests;
    if (camera->session != session) {
        return;  // released or taken over meanwhile: that request decided
    }
    if (!applied) {
        camera->session.clear();
        camera->exposure.available = false;
        return;
    }
    camera->exposure = result;
}

std::optional<SteadyTime> CameraBridge::nextExpiration() {
    std::lock_guard lock(mutex);
    std::optional<SteadyTime> earliest;
    for (const auto& [id, camera] : cameras) {
        if (!camera->session.empty()) {
            // Sessions last seen at 40 s and 100 s give 220 s. expire compares with >=, so a run
            // at exactly that time already releases the first one.
            const SteadyTime expiry = camera->lastSeen + kSessionLifetime;
            if (!earliest || expiry < *earliest) {
                earliest = expiry;
            }
        }
    }
    return earliest;
}

}  // namespace tando

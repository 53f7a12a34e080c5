#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "camera_calls.h"

namespace tando {

struct Exposure {
    bool available = false;
    bool autoMode = true;  // "auto" in the documents; a keyword in C++
    std::int32_t step = 0;
    double seconds = 0.0;
    std::array<double, 11> steps{};  // step -5 at index 0
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Switches one physical camera's exposure; true when the device confirmed the request.
using ExposureSetter =
    std::function<bool(bool autoMode, std::int32_t step, double fps, Exposure& out)>;

// The registry's record of one attached camera. Mutable fields are guarded by the
// registry's mutex, except connected, which is read after the mutex is released.
struct Camera {
    std::string id;
    std::int32_t vid = 0;
    std::int32_t pid = 0;
    std::string state;
    std::atomic<bool> connected{true};
    Exposure exposure;
    std::string session;
    SteadyTime lastSeen{};
    double fps = 30.0;
    ExposureSetter applyExposure;
    // Exposure requests on their way to the device; meanwhile what the device holds is
    // neither the stored exposure nor yet the new one.
    int exposureRequests = 0;
    // Where the camera's exposure requests run, one at a time, in the order they came.
    CameraCalls calls;
};

inline constexpr std::int32_t kFullSpectrumVid = 0x2B16;
inline constexpr std::int32_t kFullSpectrumPid = 0x6689;

// "full_spectrum" for the calibrated model, "ir" for every other camera.
const char* cameraType(const Camera& camera);

struct Reply {
    int status = 0;
    std::string body;
};

// Takes the reply to a request that had to wait for its camera; on the camera's call thread.
using Answer = std::function<void(const Reply& reply)>;

// How long a request waits for its camera before it is answered as failed (503
// "exposureUnavailable"): longer than a camera that answers takes for a whole exposure request.
inline constexpr std::chrono::milliseconds kCameraAnswerTimeout{3000};

class CameraBridge {
  public:
    using Clock = std::function<SteadyTime()>;

    CameraBridge();
    // Tests pass their own clock and token.
    CameraBridge(Clock clock, std::string token);

    std::shared_ptr<Camera> add(std::int32_t vid, std::int32_t pid, const std::string& state,
                                ExposureSetter applyExposure);
    void state(const std::shared_ptr<Camera>& camera, const std::string& text);
    void remove(const std::shared_ptr<Camera>& camera);
    // Call with mutex held: reports the aggregate state through onState.
    void reportLocked();
    std::string aggregateStateLocked() const;

    // Control sessions. A request answered without its camera's device returns the reply; one
    // that needs the device, or comes while the camera's earlier request is still on its way,
    // returns nothing and is answered through `answer` on the camera's call thread, once the
    // requests before it have ended. Whoever waits for that answer never waits for the device.
    std::optional<Reply> control(const std::string& cameraId, const std::string& sessionId,
                                 const std::string& action, bool autoMode, std::int32_t step,
                                 double fps, Answer answer);
    // The same, waiting for the answer at most kCameraAnswerTimeout.
    Reply control(const std::string& cameraId, const std::string& sessionId,
                  const std::string& action, bool autoMode, std::int32_t step, double fps);
    // Releases the sessions that fell silent, or all of them. Only `all` waits for the
    // cameras, each at most kCameraAnswerTimeout.
    void expire(bool all);
    std::optional<SteadyTime> nextExpiration();
    // The exposure time in seconds at which a session holds the camera in manual exposure;
    // empty when none does or its request is on its way.
    std::optional<double> heldManualExposure(const std::shared_ptr<Camera>& camera);
    // Writes that exposure to the device again, after another program changed it. A failure
    // ends the session as a failed request does.
    void reassertExposure(const std::shared_ptr<Camera>& camera);

    // Documents.
    std::string status();

    SteadyTime now() const { return clock_(); }

    // Lock order: the attach bookkeeping's gStateMutex, then this, then gLogMutex.
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Camera>> cameras;
    std::uint64_t cameraCounter = 0;
    const std::string version = "1.1.5";
    std::optional<SteadyTime> lastWebActivity;  // server thread only
    const std::string token;
    std::function<void(const std::string&)> onState;
    std::function<void()> onWebActivity;

  private:
    // A control request's device call, checked and counted in exposureRequests.
    struct DeviceCall {
        std::shared_ptr<Camera> camera;
        ExposureSetter setter;
        bool autoMode = true;
        std::int32_t step = 0;
        double rate = 0.0;
        bool release = false;
    };
    // The checks of a control request, under the mutex: its reply, or the call it needs.
    std::variant<Reply, DeviceCall> beginControl(const std::string& cameraId,
                                                 const std::string& sessionId,
                                                 const std::string& action, bool autoMode,
                                                 std::int32_t step, double fps);
    // Makes the call and records its result; on the camera's call thread.
    Reply callDevice(const DeviceCall& call);
    // The whole request, its device call included, on the calling thread.
    Reply controlHere(const std::string& cameraId, const std::string& sessionId,
                      const std::string& action, bool autoMode, std::int32_t step, double fps);
    void reassertHere(const std::shared_ptr<Camera>& camera);

    Clock clock_;
};

// 64 lowercase hexadecimal digits from /dev/urandom.
std::string randomToken();

extern CameraBridge gBridge;

}  // namespace tando

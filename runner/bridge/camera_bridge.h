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
#include <vector>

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
};

inline constexpr std::int32_t kFullSpectrumVid = 0x2B16;
inline constexpr std::int32_t kFullSpectrumPid = 0x6689;

// "full_spectrum" for the calibrated model, "ir" for every other camera.
const char* cameraType(const Camera& camera);

struct Reply {
    int status = 0;
    std::string body;
};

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

    // Control sessions.
    Reply control(const std::string& cameraId, const std::string& sessionId,
                  const std::string& action, bool autoMode, std::int32_t step, double fps);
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
    Clock clock_;
};

// 64 lowercase hexadecimal digits from /dev/urandom.
std::string randomToken();

extern CameraBridge gBridge;

}  // namespace tando

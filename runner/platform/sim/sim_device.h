#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/device_config.h"
#include "platform/sim/uvc_camera.h"
#include "platform/usb_device.h"
#include "platform/usb_registry.h"

namespace tando::platform::sim {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// One control transfer as the device saw it.
struct RecordedRequest {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
    std::vector<std::uint8_t> data;  // SET data as sent, GET data as returned
};

// "0x21 0x01 0x0a00 0x0200 2 f00a"; "-" stands for an empty data stage.
std::string formatRequest(const RecordedRequest& request);

// A simulated device: its registry entry, which stays readable after a detach, and the
// device behind it. The identity is fixed at attach; the rest is guarded by the device's own
// mutex because interfaces on several threads reach it.
class SimDevice final : public RegistryEntry {
  public:
    SimDevice(DeviceConfig config, std::uint32_t handle, SteadyClock clock);

    std::uint32_t handle() const override { return handle_; }
    PropertyValue property(std::string_view key) const override;
    std::optional<std::string> entryName() const override { return config_.entryName; }

    const DeviceConfig& config() const { return config_; }

    // `owner` identifies the interface; one interface at a time may hold the device open.
    ReturnCode open(const void* owner);
    ReturnCode close(const void* owner);
    // Closes the device when `owner` still holds it; for interfaces going away.
    void release(const void* owner);

    // A write that a camera takes tells every control listener but the writer's own
    // (listener 0: no listener's), as uvcvideo tells every handle but the writing one.
    ReturnCode request(DeviceRequest& request, int writer = 0);
    ReturnCode configurationDescriptor(std::uint8_t index, std::vector<std::uint8_t>& bytes) const;
    // Whether a plug-in may be created for the device now.
    ReturnCode plugInStatus() const;

    void markDetached();
    bool attached() const;
    std::vector<RecordedRequest> requests() const;
    std::optional<CameraControls> controls() const;

    // Another program changing the camera's controls, as a browser does when it starts a
    // stream: listeners are told, the device's own requests are not journalled. False with a
    // reason when the device is no camera or the name is unknown.
    bool changeControl(std::string_view name, std::uint32_t value, std::string& error);
    bool resetControls(std::string& error);
    // What Chromium does to a camera when a page starts a stream: white balance automatic
    // written off, then on, each its own write through the driver; the camera's automatic
    // white balance then settles on its own temperature. Its batch resets of the other
    // controls never reach the camera: the kernel refuses them.
    bool resetControlsAsChromium(std::string& error);
    // The camera refuses every write from now on, as one that has failed does. False with a
    // reason when the device is no camera.
    bool failWrites(std::string& error);
    // The camera takes its next control write and answers it, carrying it out only then, when
    // answerHeldWrite says so (or the device is detached): a camera slow to answer, for as
    // long as a test needs. The caller stays blocked meanwhile. False with a reason when the
    // device is no camera (or, for answering, no write is held back or on its way).
    bool holdNextWrite(std::string& error);
    bool answerHeldWrite(std::string& error);
    // Waits until a write is held back; false with a reason when none came in time.
    bool waitForHeldWrite(std::chrono::milliseconds limit, std::string& error);
    // Listeners hear of those changes and of the writes a camera takes, with every value
    // and when they held, on the thread that made them.
    using ControlListener =
        std::function<void(const CameraControls& values, std::chrono::steady_clock::time_point at)>;
    int addControlListener(ControlListener listener);
    void removeControlListener(int id);
    // How often the device was opened since it was attached, refusals included.
    std::size_t opens() const;

  private:
    bool overrideControls(const std::function<void(CameraControls&)>& change, std::string& error);
    // Every listener but the one with id except; under the mutex.
    std::vector<ControlListener> listenersBut(int except) const;
    // Outside the mutex, with the values and when they held (read under it, as a control
    // event's time stamp is taken when it is queued).
    static void tell(const std::vector<ControlListener>& listeners, const CameraControls& values,
                     std::chrono::steady_clock::time_point at);

    const DeviceConfig config_;
    const std::uint32_t handle_;
    const SteadyClock clock_;
    const std::chrono::steady_clock::time_point busyUntil_;

    mutable std::mutex mutex_;
    std::condition_variable writes_;  // a write held back, or its answer
    enum class HeldWrite { None, Awaited, Held, Answered };
    HeldWrite heldWrite_ = HeldWrite::None;
    bool attached_ = true;
    const void* openOwner_ = nullptr;
    std::optional<UvcCamera> camera_;
    std::vector<RecordedRequest> log_;
    std::map<int, ControlListener> listeners_;
    int nextListener_ = 1;
    std::size_t opens_ = 0;
};

}  // namespace tando::platform::sim

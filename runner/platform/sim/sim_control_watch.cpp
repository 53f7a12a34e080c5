/*
 * Keeps a simulated camera's control values in a ledger and writes controls back through one
 * shared handle. The listener registered in the constructor records changed values at once, on
 * whichever thread calls it, then queues the changed callback for the run loop. Reads are answered
 * from the ledger and send no request to the device. The listener holds the handle and the
 * callback only weakly, so it keeps neither alive.
 */
#include "platform/sim/sim_control_watch.h"

#include <cstddef>

#include "platform/control_ledger.h"
#include "platform/run_loop.h"
#include "platform/uvc_wire.h"

namespace tando::platform::sim {

namespace {

// Where each control sits on the wire, in CameraControl's order.
struct WireControl {
    std::uint32_t CameraControls::*value;
    bool onTerminal;  // else on the processing unit
    std::uint8_t selector;
    std::uint16_t length;
};
// Indexed by the enum's number, so a row out of place would send one control's value to another.
constexpr WireControl kWire[kCameraControlCount] = {
    {&CameraControls::wbAuto, false, 0x0B, 1},      {&CameraControls::wbTemp, false, 0x0A, 2},
    {&CameraControls::contrast, false, 0x03, 2},    {&CameraControls::saturation, false, 0x07, 2},
    {&CameraControls::backlight, false, 0x01, 2},   {&CameraControls::aeMode, true, 0x02, 1},
    {&CameraControls::exposureTime, true, 0x04, 4},
};

void tellAll(ControlLedger& ledger, const CameraControls& values, ControlLedger::Time at) {
    for (std::size_t i = 0; i < kCameraControlCount; ++i) {
        ledger.tell(static_cast<CameraControl>(i), values.*(kWire[i].value), at);
    }
}

}  // namespace

// The watch's own handle to the camera, with what it knows of the values.
class SimControlWatch::Handle final : public ControlWriter {
  public:
    explicit Handle(std::shared_ptr<SimDevice> device) : device_(std::move(device)) {}

    ReturnCode write(CameraControl control, std::int64_t value) override {
        const auto& wire = kWire[static_cast<std::size_t>(control)];
        std::uint8_t data[4] = {};
        // Least significant byte first: 4600 (0x11F8) with length 2 goes out as F8 11. Higher
        // bytes are dropped.
        for (std::uint16_t i = 0; i < wire.length; ++i) {
            data[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        const std::uint8_t entity =
            wire.onTerminal ? device_->config().camera.terminalId : kProcessingUnitId;
        // Selector and entity each go in the high byte of their field: selector 0x0A becomes
        // 0x0A00.
        DeviceRequest request{kRequestTypeSet,
                              kSetCur,
                              static_cast<std::uint16_t>(wire.selector << 8),
                              static_cast<std::uint16_t>(entity << 8),
                              wire.length,
                              data,
                              0};
        // Taken before the request, so that a change told while it runs counts as newer than this
        // write.
        const auto sentAt = std::chrono::steady_clock::now();
        const ReturnCode code = device_->request(request, listener_);
        if (code == kReturnSuccess) {
            ledger_.tell(control, value, sentAt);
        }
        return code;
    }

    std::shared_ptr<SimDevice> device_;
    ControlLedger ledger_;
    int listener_ = 0;
};

SimControlWatch::SimControlWatch(std::shared_ptr<SimDevice> device, RunLoop& loop, Changed changed)
    : handle_(std::make_shared<Handle>(std::move(device))),
      changed_(std::make_shared<Changed>(std::move(changed))) {
    auto& camera = *handle_->device_;
    // Registered before the first read below, so no change can slip in between the two. The loop
    // is captured by reference and must outlive the listener.
    handle_->listener_ =
        camera.addControlListener([weak = std::weak_ptr(changed_), told = std::weak_ptr(handle_),
                                   &loop](const CameraControls& values, ControlLedger::Time at) {
            if (const auto handle = told.lock()) {
                tellAll(handle->ledger_, values, at);
            }
            // The lock is tried when the block runs, so a block still queued after the watch is
            // destroyed does nothing.
            loop.perform([weak] {
                if (const auto changed = weak.lock()) {
                    (*changed)();
                }
            });
            loop.wakeUp();
        });
    // What a subscription's first events tell, as true from before they were read: a change
    // told to the listener meanwhile is newer and wins.
    const auto readAt = std::chrono::steady_clock::now();
    if (const auto values = camera.controls(); values && camera.attached()) {
        tellAll(handle_->ledger_, *values, readAt);
    }
}

// A writer handed out earlier can keep the handle and its device alive, so the listener has to be
// removed explicitly.
SimControlWatch::~SimControlWatch() {
    handle_->device_->removeControlListener(handle_->listener_);
}

ControlValues SimControlWatch::read() {
    return handle_->ledger_.values();
}

std::shared_ptr<ControlWriter> SimControlWatch::writer() {
    return handle_;
}

}  // namespace tando::platform::sim

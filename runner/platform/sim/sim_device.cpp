/*
 * Models one device: its registry properties, exclusive opening, control requests and, for a
 * camera, control values with listeners that follow them. A request passes the hold gate and the
 * attached check, reaches the camera model or stalls, and is recorded before a successful write is
 * announced. Changes by another program go through overrideControls and are announced the same way
 * without being recorded. The mutex guards the mutable state, but listeners are copied under it
 * and called after it is released.
 */
#include "platform/sim/sim_device.h"

#include <algorithm>

#include "platform/sim/request_journal.h"
#include "platform/sim/sim_text.h"

namespace tando::platform::sim {

std::string formatRequest(const RecordedRequest& request) {
    std::string line = hexText(request.bmRequestType, 2) + ' ' + hexText(request.bRequest, 2) +
                       ' ' + hexText(request.wValue, 4) + ' ' + hexText(request.wIndex, 4) + ' ' +
                       std::to_string(request.wLength) + ' ';
    line += request.data.empty() ? "-" : hexBytes(request.data);
    return line;
}

// The busy time counts from construction: with a busyMs of 500, opens are refused until the given
// clock has advanced by 500 ms. The initialiser of busyUntil_ uses config_ and clock_, so both
// must stay declared before it.
SimDevice::SimDevice(DeviceConfig config, std::uint32_t handle, SteadyClock clock)
    : config_(std::move(config)),
      handle_(handle),
      clock_(std::move(clock)),
      busyUntil_(clock_() + std::chrono::milliseconds(config_.busyMs)) {
    if (config_.isCamera()) {
        camera_.emplace(config_.camera);
    }
}

PropertyValue SimDevice::property(std::string_view key) const {
    if (key == "idVendor" && config_.vidProperty) {
        return std::int64_t{config_.vid};
    }
    if (key == "idProduct" && config_.pidProperty) {
        return std::int64_t{config_.pid};
    }
    if (key == "locationID") {
        return std::int64_t{config_.location};
    }
    if (key == "USB Product Name" && config_.productName) {
        return *config_.productName;
    }
    if (key == "kUSBProductString" && config_.productString) {
        return *config_.productString;
    }
    // Hidden, unset and unknown keys all end here, so a reader cannot tell them apart.
    return {};
}

ReturnCode SimDevice::open(const void* owner) {
    std::lock_guard lock(mutex_);
    ++opens_;
    // The order decides which error wins: a detached device reports no device even if an openError
    // is configured, and openError in turn hides a busy device.
    if (!attached_) {
        return kReturnNoDevice;
    }
    if (config_.openError) {
        return *config_.openError;
    }
    // Opening twice through the same interface is refused as well, as the USB stack does.
    if (openOwner_ != nullptr || clock_() < busyUntil_) {
        return kReturnExclusiveAccess;
    }
    openOwner_ = owner;
    return kReturnSuccess;
}

ReturnCode SimDevice::close(const void* owner) {
    std::lock_guard lock(mutex_);
    if (openOwner_ != owner) {
        return kReturnNotOpen;
    }
    // Ownership is cleared before the attached state is looked at, so closing after a detach still
    // ends the open although it reports no device.
    openOwner_ = nullptr;
    return attached_ ? kReturnSuccess : kReturnNoDevice;
}

void SimDevice::release(const void* owner) {
    std::lock_guard lock(mutex_);
    if (openOwner_ == owner) {
        openOwner_ = nullptr;
    }
}

ReturnCode SimDevice::request(DeviceRequest& request, int writer) {
    request.wLenDone = 0;
    // A null buffer is accepted only when there is no data stage.
    if (request.wLength > 0 && request.data == nullptr) {
        return kReturnBadArgument;
    }
    std::span<std::uint8_t> data(static_cast<std::uint8_t*>(request.data), request.wLength);
    const bool deviceToHost = (request.bmRequestType & 0x80) != 0;

    std::unique_lock lock(mutex_);
    // The first write to arrive turns Awaited into Held, which wakes waitForHeldWrite, and then
    // sleeps until it is answered or the device is detached. Waiting gives up the mutex, so other
    // requests go through meanwhile: they find Held, not Awaited, and are not stopped.
    if (!deviceToHost && camera_ && heldWrite_ == HeldWrite::Awaited) {
        heldWrite_ = HeldWrite::Held;
        writes_.notify_all();
        writes_.wait(lock, [this] { return heldWrite_ == HeldWrite::Answered || !attached_; });
        heldWrite_ = HeldWrite::None;
    }
    // Checked after the gate, because the device may have been detached while the write was held.
    // Such a write neither reaches the camera nor gets recorded.
    if (!attached_) {
        return kReturnNoDevice;
    }
    RecordedRequest record{request.bmRequestType, request.bRequest, request.wValue,
                           request.wIndex,        request.wLength,  {}};
    if (!deviceToHost) {
        record.data.assign(data.begin(), data.end());
    }
    // A device the bus does not model stalls every class request.
    TransferResult result{kReturnPipeStall, 0};
    if (camera_) {
        result = camera_->handle(request.bmRequestType, request.bRequest, request.wValue,
                                 request.wIndex, data);
    }
    if (deviceToHost) {
        // Only the bytes that moved are kept: a read with a wLength of 4 that is answered with 2
        // bytes records 2, and a stall on a device without a camera records none.
        record.data.assign(data.begin(), data.begin() + result.bytesMoved);
    }
    // Done under the mutex, so the journal lists one device's requests in the same order as log_.
    journalRequest(config_.location, record);
    log_.push_back(std::move(record));
    request.wLenDone = result.bytesMoved;
    if (deviceToHost || !camera_ || result.code != kReturnSuccess) {
        return result.code;
    }
    // Listeners, values and time are taken under one lock so that they describe the same moment.
    // Unlocking before tell lets a listener call back into this device without deadlocking.
    const auto listeners = listenersBut(writer);
    const CameraControls values = camera_->controls();
    const auto at = std::chrono::steady_clock::now();
    lock.unlock();
    tell(listeners, values, at);
    return result.code;
}

ReturnCode SimDevice::configurationDescriptor(std::uint8_t index,
                                              std::vector<std::uint8_t>& bytes) const {
    std::lock_guard lock(mutex_);
    if (!attached_) {
        return kReturnNoDevice;
    }
    // There is a single configuration, at index 0.
    if (index != 0) {
        return kReturnBadArgument;
    }
    bytes = camera_ ? camera_->configurationDescriptor() : plainConfigurationDescriptor();
    return kReturnSuccess;
}

ReturnCode SimDevice::plugInStatus() const {
    std::lock_guard lock(mutex_);
    if (!attached_) {
        return kReturnNoDevice;
    }
    return config_.interfaceError.value_or(kReturnSuccess);
}

void SimDevice::markDetached() {
    std::lock_guard lock(mutex_);
    attached_ = false;
    // Without this wake a held write would not notice the detach and its caller would stay
    // blocked.
    writes_.notify_all();
}

bool SimDevice::attached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

std::vector<RecordedRequest> SimDevice::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::optional<CameraControls> SimDevice::controls() const {
    std::lock_guard lock(mutex_);
    if (!camera_) {
        return std::nullopt;
    }
    return camera_->controls();
}

}  // namespace tando::platform::sim

namespace tando::platform::sim {

namespace {

std::string notACamera(const DeviceConfig& config) {
    return "device at " + hexText(config.location, 8) + " is not a camera";
}

}  // namespace

bool SimDevice::changeControl(std::string_view name, std::uint32_t value, std::string& error) {
    const auto named = std::find_if(kNamedControls.begin(), kNamedControls.end(),
                                    [name](const NamedControl& c) { return c.name == name; });
    if (named == kNamedControls.end()) {
        error = "unknown control '" + std::string(name) + "'";
        return false;
    }
    return overrideControls([&](CameraControls& controls) { controls.*(named->value) = value; },
                            error);
}

bool SimDevice::resetControls(std::string& error) {
    // All at once, as a browser's burst of writes lands before anybody could answer it.
    return overrideControls([](CameraControls& controls) { controls = CameraControls{}; }, error);
}

bool SimDevice::resetControlsAsChromium(std::string& error) {
    // Two separate overrides, so listeners are told twice: first with wbAuto at 0, then with
    // wbAuto at 1 and the settled temperature. Merged into one, the off state would never be seen.
    if (!overrideControls([](CameraControls& controls) { controls.wbAuto = 0; }, error)) {
        return false;
    }
    return overrideControls(
        [](CameraControls& controls) {
            controls.wbAuto = 1;
            controls.wbTemp = kAutoWbTemperature;
        },
        error);
}

bool SimDevice::failWrites(std::string& error) {
    std::lock_guard lock(mutex_);
    if (!camera_) {
        error = notACamera(config_);
        return false;
    }
    camera_->failWrites();
    return true;
}

bool SimDevice::holdNextWrite(std::string& error) {
    std::lock_guard lock(mutex_);
    if (!camera_) {
        error = notACamera(config_);
        return false;
    }
    heldWrite_ = HeldWrite::Awaited;
    return true;
}

bool SimDevice::answerHeldWrite(std::string& error) {
    std::lock_guard lock(mutex_);
    // A held write goes from Awaited to Held when it arrives, to Answered here, and back to None
    // when its thread wakes. In None there is nothing to answer, and in Answered it has been
    // answered already.
    if (heldWrite_ != HeldWrite::Awaited && heldWrite_ != HeldWrite::Held) {
        error = "no write held at " + hexText(config_.location, 8);
        return false;
    }
    // One still awaited is not held back any more.
    heldWrite_ = heldWrite_ == HeldWrite::Held ? HeldWrite::Answered : HeldWrite::None;
    writes_.notify_all();
    return true;
}

bool SimDevice::waitForHeldWrite(std::chrono::milliseconds limit, std::string& error) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a write that is already held returns at once.
    if (!writes_.wait_for(lock, limit, [this] { return heldWrite_ == HeldWrite::Held; })) {
        error = "no write held at " + hexText(config_.location, 8);
        return false;
    }
    return true;
}

bool SimDevice::overrideControls(const std::function<void(CameraControls&)>& change,
                                 std::string& error) {
    std::vector<ControlListener> listeners;
    CameraControls values;
    std::chrono::steady_clock::time_point at;
    {
        std::lock_guard lock(mutex_);
        if (!camera_) {
            error = notACamera(config_);
            return false;
        }
        // This goes around request, so the change is not stopped by holdNextWrite and appears in
        // neither the log nor the journal.
        change(camera_->overrideControls());
        listeners = listenersBut(0);
        values = camera_->controls();
        at = std::chrono::steady_clock::now();
    }
    tell(listeners, values, at);
    return true;
}

// Returns copies, so listeners_ may change while tell is walking the result.
std::vector<SimDevice::ControlListener> SimDevice::listenersBut(int except) const {
    std::vector<ControlListener> listeners;
    for (const auto& [id, listener] : listeners_) {
        if (id != except) {
            listeners.push_back(listener);
        }
    }
    return listeners;
}

void SimDevice::tell(const std::vector<ControlListener>& listeners, const CameraControls& values,
                     std::chrono::steady_clock::time_point at) {
    for (const auto& listener : listeners) {
        listener(values, at);
    }
}

int SimDevice::addControlListener(ControlListener listener) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, which leaves 0 to mean no listener: passing 0 to listenersBut leaves nobody
    // out.
    const int id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void SimDevice::removeControlListener(int id) {
    std::lock_guard lock(mutex_);
    // A change that copied its listeners before this point may still call the removed one
    // afterwards, so a listener must cope with a late call, as SimControlWatch does through weak
    // pointers.
    listeners_.erase(id);
}

std::size_t SimDevice::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

}  // namespace tando::platform::sim

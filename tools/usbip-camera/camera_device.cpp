/*
 * Answers the control requests of an emulated UVC camera and decides when its bulk endpoint has
 * picture data. Control transfers enter through control(), which splits them into standard
 * requests, answered here from the descriptors and the configuration state, and class requests,
 * passed on to the video and streaming control objects. A successful commit starts the stream;
 * from then on frameTick() paints frames into the payload that bulk transfers drain. The
 * configuration, the halt flag and the running flag together gate streaming, so the host has to
 * configure the device before it can commit.
 */
#include "camera_device.h"

#include "byte_order.h"
#include "descriptors.h"
#include "frame_painter.h"
#include "video_format.h"

namespace tando::usbip_camera {

namespace {

// These masks split bmRequestType. For example, 0x21 gives type 0x20 (class) and recipient 1
// (interface), and its clear top bit means host to device.
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeClass = 0x20;
constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kRecipientDevice = 0;
constexpr std::uint8_t kRecipientInterface = 1;
constexpr std::uint8_t kRecipientEndpoint = 2;

constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kSetAddress = 0x05;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kGetInterface = 0x0A;
constexpr std::uint8_t kSetInterface = 0x0B;
constexpr std::uint16_t kFeatureEndpointHalt = 0;

constexpr std::uint8_t kRequestErrorCodeControl = 0x02;

const ControlResult kStall{true, {}};

// Cuts a reply to the length the host asked for, as USB requires. A host commonly reads the first
// 9 bytes of the configuration descriptor to learn its total length, then asks again for the
// whole; a shorter reply goes out unpadded.
ControlResult answer(std::vector<std::uint8_t> data, std::uint16_t wLength) {
    if (data.size() > wLength) {
        data.resize(wLength);
    }
    return {false, std::move(data)};
}

// Compares the full 16-bit wIndex, so a nonzero high byte is refused. Class requests must not use
// it on the raw wIndex, because there the high byte carries the entity.
bool isInterface(std::uint16_t number) {
    return number == kVideoControlInterface || number == kVideoStreamingInterface;
}

}  // namespace

// Multi-byte fields are little-endian. The bytes 80 06 00 01 00 00 12 00 give wValue 0x0100
// (descriptor type 1, index 0), wIndex 0 and wLength 18.
SetupPacket parseSetup(std::span<const std::uint8_t, 8> bytes) {
    return {bytes[0], bytes[1], static_cast<std::uint16_t>(getLe(bytes, 2, 2)),
            static_cast<std::uint16_t>(getLe(bytes, 4, 2)),
            static_cast<std::uint16_t>(getLe(bytes, 6, 2))};
}

// Looks at the packet alone: true says nothing about whether the device is configured or will
// accept the value. The low byte of wValue is ignored.
bool isSetCurOf(const SetupPacket& setup, std::string_view control) {
    return (setup.bmRequestType & kTypeMask) == kTypeClass &&
           (setup.bmRequestType & kRecipientMask) == kRecipientInterface && !setup.deviceToHost() &&
           setup.bRequest == kSetCur &&
           static_cast<std::uint8_t>(setup.wIndex) == kVideoControlInterface &&
           isControlAt(control, static_cast<std::uint8_t>(setup.wIndex >> 8),
                       static_cast<std::uint8_t>(setup.wValue >> 8));
}

// The model is held by reference, so it must outlive the device; the serial is owned.
CameraDevice::CameraDevice(const CameraModel& model, std::string serial,
                           std::set<std::string> notSettable)
    : model_(model), serial_(std::move(serial)), controls_(std::move(notSettable)) {}

ControlResult CameraDevice::control(const SetupPacket& setup,
                                    std::span<const std::uint8_t> outData) {
    // A short OUT data stage is refused here, so the handlers below can count on outData holding
    // at least wLength bytes.
    if (!setup.deviceToHost() && outData.size() < setup.wLength) {
        return kStall;
    }
    switch (setup.bmRequestType & kTypeMask) {
        case kTypeStandard:
            return standardRequest(setup);
        case kTypeClass:
            return classRequest(setup, outData);
        default:
            return kStall;
    }
}

ControlResult CameraDevice::standardRequest(const SetupPacket& setup) {
    const auto recipient = setup.bmRequestType & kRecipientMask;
    const bool configured = configuration_ != 0;
    switch (setup.bRequest) {
        case kGetStatus:
            if (recipient == kRecipientDevice ||
                (recipient == kRecipientInterface && configured && isInterface(setup.wIndex))) {
                return answer({0, 0}, setup.wLength);  // bus powered, no remote wake-up
            }
            if (recipient == kRecipientEndpoint && setup.wIndex == 0) {
                return answer({0, 0}, setup.wLength);
            }
            if (recipient == kRecipientEndpoint && configured &&
                setup.wIndex == kStreamingEndpoint) {
                // Bit 0 of the first status byte reports the halt.
                return answer({static_cast<std::uint8_t>(endpointHalted_ ? 1 : 0), 0},
                              setup.wLength);
            }
            return kStall;
        case kClearFeature:
        case kSetFeature:
            if (recipient != kRecipientEndpoint || setup.wValue != kFeatureEndpointHalt) {
                return kStall;
            }
            if (setup.wIndex == 0) {
                return {};
            }
            if (!configured || setup.wIndex != kStreamingEndpoint) {
                return kStall;
            }
            // A bulk camera takes CLEAR_FEATURE(ENDPOINT_HALT) as the end of the stream.
            stopStreaming();
            // Both requests have ended the stream by now, so clearing the halt does not resume it:
            // the host must commit again before frames flow.
            endpointHalted_ = setup.bRequest == kSetFeature;
            return {};
        case kSetAddress:
            return {};
        case kGetDescriptor:
            return getDescriptor(setup);
        case kGetConfiguration:
            return answer({configuration_}, setup.wLength);
        case kSetConfiguration:
            // Value 1 configures the device and 0 returns it to the unconfigured state. Selecting
            // the current value again is not a no-op: it also ends the stream and clears the halt.
            if (setup.wValue > 1) {
                return kStall;
            }
            stopStreaming();
            endpointHalted_ = false;
            configuration_ = static_cast<std::uint8_t>(setup.wValue);
            return {};
        case kGetInterface:
            return configured && isInterface(setup.wIndex) ? answer({0}, setup.wLength) : kStall;
        case kSetInterface:
            // Each interface has only alternate setting 0 (the stream runs on bulk).
            if (!configured || !isInterface(setup.wIndex) || setup.wValue != 0) {
                return kStall;
            }
            if (setup.wIndex == kVideoStreamingInterface) {
                stopStreaming();
            }
            return {};
        default:
            return kStall;
    }
}

ControlResult CameraDevice::getDescriptor(const SetupPacket& setup) const {
    const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
    const auto index = static_cast<std::uint8_t>(setup.wValue);
    switch (type) {
        case kDescriptorDevice:
            return answer(deviceDescriptor(model_), setup.wLength);
        case kDescriptorDeviceQualifier:
            return answer(deviceQualifierDescriptor(), setup.wLength);
        case kDescriptorConfiguration:
            return index == 0 ? answer(configurationDescriptor(), setup.wLength) : kStall;
        case kDescriptorString:
            if (auto text = stringDescriptor(index, model_, serial_)) {
                return answer(std::move(*text), setup.wLength);
            }
            return kStall;
        default:
            return kStall;
    }
}

ControlResult CameraDevice::classRequest(const SetupPacket& setup,
                                         std::span<const std::uint8_t> outData) {
    const auto recipient = setup.bmRequestType & kRecipientMask;
    // A stall here leaves lastError_ as it was, unlike the refusals further down.
    if (configuration_ == 0 || recipient != kRecipientInterface) {
        return kStall;
    }
    const auto interface = static_cast<std::uint8_t>(setup.wIndex);
    const auto entity = static_cast<std::uint8_t>(setup.wIndex >> 8);
    const auto selector = static_cast<std::uint8_t>(setup.wValue >> 8);
    const bool isSet = setup.bRequest == kSetCur;
    ClassAnswer result;
    // SET_CUR must travel host to device and any other request device to host; equality means the
    // direction contradicts the request.
    if (isSet == setup.deviceToHost()) {
        result = ClassAnswer::stall(RequestError::InvalidRequest);
    } else if (interface == kVideoControlInterface && entity == 0) {
        if (selector != kRequestErrorCodeControl) {
            result = ClassAnswer::stall(RequestError::InvalidControl);
        } else if (setup.bRequest == kGetCur && setup.wLength == 1) {
            // Reads the error of the previous class request. The assignment to lastError_ at the
            // end then replaces it with this request's own result, so the order matters.
            result.data = {static_cast<std::uint8_t>(lastError_)};
        } else if (setup.bRequest == kGetInfo && setup.wLength == 1) {
            result.data = {kInfoGet};
        } else {
            result = ClassAnswer::stall(RequestError::InvalidRequest);
        }
    } else if (interface == kVideoControlInterface) {
        result = controls_.handle(setup.bRequest, entity, selector, outData, setup.wLength);
    } else if (interface == kVideoStreamingInterface && entity == 0) {
        result = streamingControls_.handle(setup.bRequest, selector, outData, setup.wLength);
        // Only an accepted commit starts the stream; leftovers of an earlier one are dropped
        // first. A commit does not lift a halt, so streaming() stays false until that is cleared.
        if (isSet && selector == kCommitControl && !result.stalled()) {
            payload_.reset();
            streamRunning_ = true;
        }
    } else {
        result = ClassAnswer::stall(RequestError::InvalidUnit);
    }
    lastError_ = result.error;
    return {result.stalled(), std::move(result.data)};
}

bool CameraDevice::streaming() const {
    return configuration_ != 0 && !endpointHalted_ && streamRunning_;
}

// Stopping the stream does not touch the committed settings, so this is not a sign that a stream
// runs.
std::uint32_t CameraDevice::frameInterval() const {
    const auto& committed = streamingControls_.committed();
    return committed ? committed->frameInterval : kDefaultFrameInterval;
}

void CameraDevice::frameTick() {
    if (streaming()) {
        // The number advances only for painted frames and carries on across streams, since nothing
        // resets it.
        payload_.offerFrame(paintFrame(controls_.values(), frameNumber_++));
    }
}

BulkState CameraDevice::bulkState(std::uint8_t endpoint) const {
    // The endpoint arrives as a bare number without the direction bit, hence the mask: an address
    // of 0x81 would be matched by 1.
    if (endpoint != (kStreamingEndpoint & 0x0F) || configuration_ == 0 || endpointHalted_) {
        return BulkState::Stalled;
    }
    return payload_.hasData() ? BulkState::Ready : BulkState::Waiting;
}

// Keeps the halt flag, the configuration and the committed settings; callers change the first two
// themselves.
void CameraDevice::stopStreaming() {
    streamRunning_ = false;
    payload_.reset();
}

}  // namespace tando::usbip_camera

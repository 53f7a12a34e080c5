#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera_model.h"
#include "class_request.h"
#include "streaming_controls.h"
#include "video_controls.h"
#include "video_payload.h"

namespace tando::usbip_camera {

// The 8-byte setup packet of a control transfer.
struct SetupPacket {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;

    bool deviceToHost() const { return (bmRequestType & 0x80) != 0; }
};

SetupPacket parseSetup(std::span<const std::uint8_t, 8> bytes);

// Whether the request is a SET_CUR of the Video Control interface's control named `control`.
bool isSetCurOf(const SetupPacket& setup, std::string_view control);

struct ControlResult {
    bool stalled = false;
    std::vector<std::uint8_t> data;  // the data stage of an IN transfer
};

enum class BulkState { Stalled, Waiting, Ready };

// The emulated camera as its USB device: standard requests, the UVC class requests and the
// streaming endpoint. Knows nothing of USB/IP.
class CameraDevice {
  public:
    CameraDevice(const CameraModel& model, std::string serial, std::set<std::string> notSettable);

    // Answers one control transfer on endpoint 0; `outData` is the data stage of an OUT one.
    ControlResult control(const SetupPacket& setup, std::span<const std::uint8_t> outData);

    // Whether the host committed a stream and the endpoint runs, and at what frame interval
    // (in 100 ns units).
    bool streaming() const;
    std::uint32_t frameInterval() const;

    // The sensor delivers a frame.
    void frameTick();

    // What a bulk IN transfer on `endpoint` gets now, and the next piece of the payload.
    BulkState bulkState(std::uint8_t endpoint) const;
    std::vector<std::uint8_t> takeBulk(std::size_t maxBytes) { return payload_.take(maxBytes); }

  private:
    ControlResult standardRequest(const SetupPacket& setup);
    ControlResult classRequest(const SetupPacket& setup, std::span<const std::uint8_t> outData);
    ControlResult getDescriptor(const SetupPacket& setup) const;
    void stopStreaming();

    const CameraModel& model_;
    std::string serial_;
    VideoControls controls_;
    StreamingControls streamingControls_;
    VideoPayload payload_;
    std::uint8_t configuration_ = 0;
    bool endpointHalted_ = false;
    bool streamRunning_ = false;  // from a commit to the stream's end
    RequestError lastError_ = RequestError::None;
    std::uint32_t frameNumber_ = 0;
};

}  // namespace tando::usbip_camera

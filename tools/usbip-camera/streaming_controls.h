#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "class_request.h"

namespace tando::usbip_camera {

inline constexpr std::uint8_t kProbeControl = 0x01;
inline constexpr std::uint8_t kCommitControl = 0x02;

// The video probe and commit control's fields (UVC 1.1: 34 bytes, 26 in UVC 1.0).
struct StreamParameters {
    std::uint16_t hint = 0;
    std::uint8_t formatIndex = 0;
    std::uint8_t frameIndex = 0;
    std::uint32_t frameInterval = 0;
    std::uint16_t keyFrameRate = 0;
    std::uint16_t pFrameRate = 0;
    std::uint16_t compQuality = 0;
    std::uint16_t compWindowSize = 0;
    std::uint16_t delay = 0;
    std::uint32_t maxVideoFrameSize = 0;
    std::uint32_t maxPayloadTransferSize = 0;
    std::uint32_t clockFrequency = 0;
    std::uint8_t framingInfo = 0;
    std::uint8_t preferredVersion = 0;
    std::uint8_t minVersion = 0;
    std::uint8_t maxVersion = 0;
};

inline constexpr std::uint16_t kStreamParametersBytes = 34;
inline constexpr std::uint16_t kStreamParametersBytesUvc10 = 26;

// The Video Streaming interface's probe and commit negotiation.
class StreamingControls {
  public:
    // Answers `bRequest` for `selector` on the streaming interface.
    ClassAnswer handle(std::uint8_t bRequest, std::uint8_t selector,
                       std::span<const std::uint8_t> data, std::uint16_t length);

    // What the host committed last, if it committed at all.
    const std::optional<StreamParameters>& committed() const { return committed_; }

  private:
    std::optional<StreamParameters> probe_;
    std::optional<StreamParameters> committed_;
};

}  // namespace tando::usbip_camera

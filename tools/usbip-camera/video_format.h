#pragma once

#include <array>
#include <cstdint>

// The one video format the camera streams: uncompressed YUYV at 160x120 in one payload per
// frame on a bulk endpoint.
namespace tando::usbip_camera {

inline constexpr std::uint16_t kFrameWidth = 160;
inline constexpr std::uint16_t kFrameHeight = 120;
inline constexpr std::uint32_t kFrameBytes = kFrameWidth * kFrameHeight * 2;
inline constexpr std::uint32_t kPayloadHeaderBytes = 2;
inline constexpr std::uint32_t kMaxPayloadBytes = kFrameBytes + kPayloadHeaderBytes;

// Frame intervals in 100 ns units: 15, 10 and 5 frames per second, fastest first.
inline constexpr std::array<std::uint32_t, 3> kFrameIntervals{666666, 1000000, 2000000};
inline constexpr std::uint32_t kDefaultFrameInterval = kFrameIntervals[0];

inline constexpr std::uint8_t kFormatIndex = 1;
inline constexpr std::uint8_t kFrameIndex = 1;
inline constexpr std::uint32_t kClockFrequency = 48'000'000;

inline constexpr std::uint8_t kVideoControlInterface = 0;
inline constexpr std::uint8_t kVideoStreamingInterface = 1;
inline constexpr std::uint8_t kStreamingEndpoint = 0x81;
inline constexpr std::uint16_t kBulkMaxPacket = 512;

inline constexpr std::uint8_t kCameraTerminalId = 1;
inline constexpr std::uint8_t kProcessingUnitId = 2;
inline constexpr std::uint8_t kOutputTerminalId = 3;

}  // namespace tando::usbip_camera

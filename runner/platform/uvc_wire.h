#pragma once

#include <cstdint>

namespace tando::platform {

// UVC class-specific requests to a Video Control interface, as they travel on the wire.

// bmRequestType: class request to an interface, host to device and device to host.
inline constexpr std::uint8_t kRequestTypeSet = 0x21;
inline constexpr std::uint8_t kRequestTypeGet = 0xA1;

// bRequest
inline constexpr std::uint8_t kSetCur = 0x01;
inline constexpr std::uint8_t kGetCur = 0x81;
inline constexpr std::uint8_t kGetMin = 0x82;
inline constexpr std::uint8_t kGetMax = 0x83;
inline constexpr std::uint8_t kGetRes = 0x84;
inline constexpr std::uint8_t kGetDef = 0x87;

}  // namespace tando::platform

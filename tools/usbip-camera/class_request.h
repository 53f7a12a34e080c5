#pragma once

#include <cstdint>
#include <vector>

// UVC class request codes and request error codes, and how a class request is answered.
namespace tando::usbip_camera {

inline constexpr std::uint8_t kSetCur = 0x01;
inline constexpr std::uint8_t kGetCur = 0x81;
inline constexpr std::uint8_t kGetMin = 0x82;
inline constexpr std::uint8_t kGetMax = 0x83;
inline constexpr std::uint8_t kGetRes = 0x84;
inline constexpr std::uint8_t kGetLen = 0x85;
inline constexpr std::uint8_t kGetInfo = 0x86;
inline constexpr std::uint8_t kGetDef = 0x87;

// bRequestErrorCode values of the VC request error code control.
enum class RequestError : std::uint8_t {
    None = 0x00,
    NotReady = 0x01,
    WrongState = 0x02,
    Power = 0x03,
    OutOfRange = 0x04,
    InvalidUnit = 0x05,
    InvalidControl = 0x06,
    InvalidRequest = 0x07,
};

// GET_INFO capability bits.
inline constexpr std::uint8_t kInfoGet = 0x01;
inline constexpr std::uint8_t kInfoSet = 0x02;
inline constexpr std::uint8_t kInfoDisabledByAuto = 0x04;
inline constexpr std::uint8_t kInfoAutoUpdate = 0x08;

// The device's answer to a class request: the data stage of a GET, or a stall with the code
// that the request error code control reports afterwards.
struct ClassAnswer {
    RequestError error = RequestError::None;
    std::vector<std::uint8_t> data;

    bool stalled() const { return error != RequestError::None; }
    static ClassAnswer stall(RequestError why) { return {why, {}}; }
};

}  // namespace tando::usbip_camera

#pragma once

#include <cstdint>

namespace tando::platform {

// Platform return codes keep the values of the USB stack they model, so that a code logged
// by the runner reads the same on every backend.
using ReturnCode = std::int32_t;

inline constexpr ReturnCode code(std::uint32_t bits) {
    return static_cast<ReturnCode>(bits);
}

inline constexpr ReturnCode kReturnSuccess = 0;
inline constexpr ReturnCode kReturnError = code(0xe00002bc);
inline constexpr ReturnCode kReturnNoDevice = code(0xe00002c0);
inline constexpr ReturnCode kReturnNotPrivileged = code(0xe00002c1);
inline constexpr ReturnCode kReturnBadArgument = code(0xe00002c2);
inline constexpr ReturnCode kReturnExclusiveAccess = code(0xe00002c5);
inline constexpr ReturnCode kReturnUnsupported = code(0xe00002c7);
inline constexpr ReturnCode kReturnNotOpen = code(0xe00002cd);
inline constexpr ReturnCode kReturnTimeout = code(0xe00002d6);
inline constexpr ReturnCode kReturnUnderrun = code(0xe00002e7);
inline constexpr ReturnCode kReturnNotResponding = code(0xe00002ed);
inline constexpr ReturnCode kReturnPipeStall = code(0xe000404f);

}  // namespace tando::platform

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/backend.h"
#include "platform/uvc_wire.h"

namespace tando {

using DeviceInterfacePtr = std::unique_ptr<platform::UsbDeviceInterface>;

using platform::kGetCur;
using platform::kGetMax;
using platform::kGetMin;
using platform::kGetRes;
using platform::kRequestTypeGet;
using platform::kRequestTypeSet;
using platform::kSetCur;

inline constexpr std::uint8_t kSelectorBacklight = 0x01;
inline constexpr std::uint8_t kSelectorContrast = 0x03;
inline constexpr std::uint8_t kSelectorSaturation = 0x07;
inline constexpr std::uint8_t kSelectorWbTemperature = 0x0A;
inline constexpr std::uint8_t kSelectorWbAuto = 0x0B;

// Creates the standard device interface for a service; false (already logged) on failure.
bool makeDeviceInterface(const platform::Service& service, DeviceInterfacePtr& deviceInterface);

// SET_CUR of a processing-unit control with a 1- or 2-byte little-endian value.
platform::ReturnCode setPuControl(platform::UsbDeviceInterface& deviceInterface,
                                  std::uint8_t selector, std::uint16_t length, std::uint16_t value);

bool setPuControlU16(platform::UsbDeviceInterface& deviceInterface, std::uint8_t selector,
                     std::uint16_t value, const std::string& name);

// GET_CUR of a processing-unit control that only logs what it read.
void logGetCur(platform::UsbDeviceInterface& deviceInterface, std::uint8_t selector,
               std::uint16_t length, const std::string& name);

}  // namespace tando

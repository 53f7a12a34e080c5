#pragma once

#include <string>
#include <vector>

#include "camera_process.h"
#include "usbip_client.h"

namespace tando::usbip_camera::testing {

// Entities and interfaces of the camera, as its descriptors declare them.
inline constexpr std::uint8_t kVcInterface = 0;
inline constexpr std::uint8_t kVsInterface = 1;
inline constexpr std::uint8_t kTerminal = 1;
inline constexpr std::uint8_t kUnit = 2;

inline constexpr std::uint8_t kSetCur = 0x01;
inline constexpr std::uint8_t kGetCur = 0x81;
inline constexpr std::uint8_t kGetMin = 0x82;
inline constexpr std::uint8_t kGetMax = 0x83;
inline constexpr std::uint8_t kGetRes = 0x84;
inline constexpr std::uint8_t kGetLen = 0x85;
inline constexpr std::uint8_t kGetInfo = 0x86;
inline constexpr std::uint8_t kGetDef = 0x87;

// A SET_CUR on the Video Control interface.
struct Write {
    std::uint8_t entity;
    std::uint8_t selector;
    std::vector<std::uint8_t> value;
};

// A started server whose camera is imported and configured, as the kernel leaves it before
// uvcvideo binds.
struct ImportedCamera {
    explicit ImportedCamera(std::vector<std::string> arguments = {})
        : process(std::move(arguments)), client(process.port()) {
        if (client.import("1-1").status != 0) {
            throw std::runtime_error("import refused");
        }
        client.configure();
    }

    CameraProcess process;
    UsbipClient client;
};

}  // namespace tando::usbip_camera::testing

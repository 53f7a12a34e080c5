#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "camera_model.h"

namespace tando::usbip_camera {

struct Options {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 3240;  // 0: any free port, told on the "listening" line
    std::string busId = "1-1";
    const CameraModel* model = nullptr;
    std::string serial = "TND-0001";
    std::string journalPath;  // empty: standard output
    std::set<std::string> notSettable;
    std::string holdSetCur;  // the control whose next SET_CUR SIGUSR2 holds back; empty: none
};

// The options, or nothing with `error` set (empty error: help was asked for).
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

const char* usageText();

}  // namespace tando::usbip_camera

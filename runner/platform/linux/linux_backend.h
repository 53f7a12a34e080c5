#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace tando::platform {

// Real USB devices: udev for the registry and its notifications, V4L2 or libusb for requests.
std::unique_ptr<UsbBackend> createLinuxBackend(std::string& error);

}  // namespace tando::platform

#pragma once

#include <memory>
#include <string>

#include "platform/backend.h"

namespace tando::platform {

// The simulated USB bus, configured from TANDO_SIM_DEVICES and TANDO_SIM_CONTROL.
std::unique_ptr<UsbBackend> createSimBackend(std::string& error);

}  // namespace tando::platform

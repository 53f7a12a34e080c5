#include "platform/sim/sim_backend.h"

#include <cstdlib>

#include "platform/sim/sim_usb_backend.h"

namespace tando::platform {

std::unique_ptr<UsbBackend> createSimBackend(std::string& error) {
    const char* devices = std::getenv("TANDO_SIM_DEVICES");
    const char* control = std::getenv("TANDO_SIM_CONTROL");
    return sim::makeSimBackend(devices ? devices : "", control ? control : "", error);
}

}  // namespace tando::platform

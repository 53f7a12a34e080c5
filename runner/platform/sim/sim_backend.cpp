#include "platform/sim/sim_backend.h"

namespace tando::platform {

std::unique_ptr<UsbBackend> createSimBackend(std::string& error) {
    error = "simulated bus not built yet";
    return nullptr;
}

}  // namespace tando::platform

/*
 * Picks the USB backend by the name in the environment and keeps the installed one in a single
 * owning pointer. The accessor dereferences that pointer, so installation must come before its
 * first use.
 */
#include "platform/backend.h"

#include <cstdlib>

#include "platform/linux/linux_backend.h"
#include "platform/sim/sim_backend.h"

namespace tando::platform {

namespace {
std::unique_ptr<UsbBackend> gInstalledBackend;
}

std::unique_ptr<UsbBackend> createBackendFromEnvironment(std::string& error) {
    const char* name = std::getenv("TANDO_USB_BACKEND");
    // A variable set to an empty string counts as unset, so both cases give linux.
    const std::string_view selected = (name && *name) ? name : "linux";
    if (selected == "linux") {
        return createLinuxBackend(error);
    }
    if (selected == "sim") {
        return createSimBackend(error);
    }
    error = "Unknown USB backend: " + std::string(selected);
    return nullptr;
}

void installBackend(std::unique_ptr<UsbBackend> backend) {
    gInstalledBackend = std::move(backend);
}

UsbBackend& backend() {
    return *gInstalledBackend;
}

}  // namespace tando::platform

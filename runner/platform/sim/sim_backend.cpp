/*
 * Builds the simulated bus from environment variables, opening the request journal first if one is
 * named.
 */
#include "platform/sim/sim_backend.h"

#include <cstdlib>

#include "platform/sim/request_journal.h"
#include "platform/sim/sim_usb_backend.h"

namespace tando::platform {

std::unique_ptr<UsbBackend> createSimBackend(std::string& error) {
    const char* devices = std::getenv("TANDO_SIM_DEVICES");
    const char* control = std::getenv("TANDO_SIM_CONTROL");
    const char* journal = std::getenv("TANDO_SIM_REQUEST_LOG");
    // Unset and empty both mean no journal; one that cannot be opened fails the whole backend.
    if (journal && *journal && !sim::openRequestJournal(journal, error)) {
        return nullptr;
    }
    return sim::makeSimBackend(devices ? devices : "", control ? control : "", error);
}

}  // namespace tando::platform

/*
 * Empties the iterators of attached and removed USB devices, passing each service on to the attach
 * bookkeeping. Each drain must run to the end, because IOKit delivers further notifications only
 * once the iterator has been emptied.
 */
#include "discovery.h"

#include "attach.h"
#include "identity.h"
#include "log.h"

namespace tando {

void drainAddedIterator(platform::ServiceIterator& iterator, const char* label, bool startup) {
    int count = 0;
    while (auto service = iterator.next()) {
        startApplyForDevice(service, startup);
        ++count;
    }
    logLine("INFO", std::string("Iterator '") + label +
                        "' drained, matched devices=" + std::to_string(count));
}

void deviceAddedCallback(void*, platform::ServiceIterator& iterator) {
    logLine("INFO", "IOKit device-attached callback fired");
    // Not a startup drain, so a newly plugged camera of a calibrated model is calibrated instead
    // of being reported as needing a reconnect.
    drainAddedIterator(iterator, "Attached/matched", false);
}

void drainRemovedIterator(platform::ServiceIterator& iterator) {
    int count = 0;
    while (auto service = iterator.next()) {
        DeviceIdentity id;
        readDeviceIdentity(service, id);
        logLine("INFO", "Removed/matched USB device: " + describeDevice(id) +
                            " service=" + hexReturn(static_cast<std::int32_t>(service.handle())));
        // The service goes along with the identity so that a different device now at the same
        // location keeps its record.
        forgetDevice(service, id);
        ++count;
    }
    logLine("INFO", "Removed iterator drained, matched devices=" + std::to_string(count));
}

void deviceRemovedCallback(void*, platform::ServiceIterator& iterator) {
    logLine("INFO", "IOKit device-removed callback fired");
    drainRemovedIterator(iterator);
}

}  // namespace tando

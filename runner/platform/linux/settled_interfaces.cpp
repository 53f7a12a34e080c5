/*
 * Keeps one process-wide set of sysfs paths, with each access under the same mutex.
 */
#include "platform/linux/settled_interfaces.h"

#include <mutex>
#include <set>

namespace tando::platform::linux_usb {

namespace {
std::mutex gMutex;
std::set<std::string, std::less<>> gSettled;
}  // namespace

void noteInterfaceSettled(const std::string& syspath) {
    std::lock_guard lock(gMutex);
    gSettled.insert(syspath);
}

bool interfaceSettled(const std::string& syspath) {
    std::lock_guard lock(gMutex);
    return gSettled.contains(syspath);
}

void forgetSettledInterfacesOf(const std::string& deviceSyspath) {
    // The slash keeps "1-1" from also matching "1-10".
    const std::string below = deviceSyspath + "/";
    std::lock_guard lock(gMutex);
    // Sorted order puts paths with this prefix side by side, so the first mismatch ends the scan.
    for (auto it = gSettled.lower_bound(below);
         it != gSettled.end() && it->compare(0, below.size(), below) == 0;) {
        it = gSettled.erase(it);
    }
}

}  // namespace tando::platform::linux_usb

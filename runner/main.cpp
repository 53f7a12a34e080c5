/*
 * Starts the agent, runs it until the main loop ends and takes it down again. The backend is
 * installed first, then present devices are scanned and the notifications armed, and only after
 * the first state is reported do the local server and the command thread start. Device events
 * arrive through the run loop on the main thread.
 */
#include <iostream>
#include <string>
#include <vector>

#include "attach.h"
#include "bridge_server.h"
#include "calibration_holds.h"
#include "camera_bridge.h"
#include "discovery.h"
#include "identity.h"
#include "lifecycle.h"
#include "log.h"
#include "options.h"
#include "platform/backend.h"
#include "platform/diagnostics.h"
#include "platform/run_loop.h"
#include "workers.h"

using namespace tando;

namespace {

// The error text in main() repeats this number, so the two must change together.
constexpr std::uint16_t kBridgePort = 47831;

void reportFirstState() {
    // The state lock comes before the registry lock. Code that needs both must keep this order, or
    // two threads can block each other.
    std::lock_guard stateLock(gStateMutex);
    std::lock_guard registryLock(gBridge.mutex);
    gBridge.reportLocked();
}

// Scans the present devices, then arms both notifications; false when arming failed.
bool armNotifications(platform::NotificationPort& port, platform::ServiceIterator& added,
                      platform::ServiceIterator& removed) {
    auto& usb = platform::backend();
    if (!gOpt.noExisting) {
        platform::ServiceIterator existing;
        const auto code = usb.getMatchingServices(kUsbDeviceClass, existing);
        if (code != platform::kReturnSuccess) {
            // A failed scan is only logged, because arming below also delivers the devices already
            // present.
            logLine("ERROR", "IOServiceGetMatchingServices(existing) failed: " + krString(code));
        } else {
            drainAddedIterator(existing, "Startup/existing", true);
            existing.release();
        }
    }

    auto code = port.addMatchingNotification(platform::NotificationKind::FirstMatch,
                                             kUsbDeviceClass, deviceAddedCallback, nullptr, added);
    if (code != platform::kReturnSuccess) {
        logLine("ERROR", "IOServiceAddMatchingNotification(add) failed: " + krString(code));
        return false;
    }
    // As in IOKit, a notification is armed only once its iterator has been emptied. Devices seen
    // in the scan above can turn up here again.
    drainAddedIterator(added, "Notification arm/add", true);

    code = port.addMatchingNotification(platform::NotificationKind::Terminate, kUsbDeviceClass,
                                        deviceRemovedCallback, nullptr, removed);
    if (code != platform::kReturnSuccess) {
        logLine("ERROR", "IOServiceAddMatchingNotification(remove) failed: " + krString(code));
        return false;
    }
    // Emptying this iterator arms the removal notification in the same way.
    drainRemovedIterator(removed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ignoreBrokenPipes();
    if (auto status = parseCommandLine(std::vector<std::string>(argv, argv + argc), gOpt, std::cout,
                                       std::cerr)) {
        return *status;
    }

    // Installed before the backend is created, so that its messages during creation reach the log.
    platform::installDiagnosticSink(&logLine);
    std::string backendError;
    auto usb = platform::createBackendFromEnvironment(backendError);
    if (!usb) {
        std::cerr << backendError << std::endl;
        return 1;
    }
    platform::installBackend(std::move(usb));

    installSignalHandling();
    logStartup(gOpt);
    gBridge.onState = printStateLine;

    auto& loop = platform::RunLoop::main();
    std::unique_ptr<platform::NotificationPort> port;
    if (platform::backend().createNotificationPort(port) != platform::kReturnSuccess || !port) {
        logLine("ERROR", "IONotificationPortCreate failed.");
        return 1;
    }
    port->attachToRunLoop(loop);

    // Kept until the loop has ended, since releasing an iterator ends its notification.
    platform::ServiceIterator added;
    platform::ServiceIterator removed;
    if (!armNotifications(*port, added, removed)) {
        return 1;
    }

    reportFirstState();
    gBridge.onWebActivity = printWebActivityLine;

    BridgeServer server(gBridge);
    // A taken port is not fatal: the agent goes on watching devices without the server.
    if (!server.start(kBridgePort)) {
        logLine("ERROR", "Companion connection unavailable: localhost port 47831 is in use.");
    }
    logLine("INFO", "Agent is alive. Connect/disconnect the camera. Press Ctrl+C to quit.");
    startCommandThread();

    // Blocks until the loop is stopped; everything below is shutdown.
    loop.run();

    gRunning = false;
    stopCommandThread();
    // The holds first: each one's restorer waits in the pool until its hold ends.
    releaseAllHolds();
    gWorkers.join();
    logLine("INFO", "Run loop exited. Cleaning up.");
    added.release();
    removed.release();
    port.reset();
    logLine("INFO", "Done.");
    // The server is still alive here. Its destructor runs on return and releases cameras that a
    // page still holds.
    return 0;
}

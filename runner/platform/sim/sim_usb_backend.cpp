/*
 * Implements the USB backend on one shared simulated bus and builds it from a device list and a
 * socket path. makeSimBackend fills the bus before it starts listening, so a control client's
 * first command already sees the listed devices. Lookups hand out services, and createPlugIn and
 * watchControls turn such a service back into its SimDevice. The notification ports and the
 * command handler hold their own shares of the bus, so it can outlive the backend object.
 */
#include "platform/sim/sim_usb_backend.h"

#include "platform/sim/bus_commands.h"
#include "platform/sim/sim_control_watch.h"
#include "platform/sim/sim_device_interface.h"
#include "platform/sim/sim_notification_port.h"
#include "platform/sim/sim_text.h"

namespace tando::platform::sim {

SimUsbBackend::~SimUsbBackend() {
    // The server thread uses the bus; stop it first.
    server_.reset();
}

bool SimUsbBackend::listen(const std::string& path, std::string& error) {
    // The handler captures a copy of the shared pointer, not this backend. A failed start leaves
    // server_ null, which is what the result reports.
    server_ = ControlServer::start(
        path, [bus = bus_](std::string_view line) { return answerCommand(*bus, line); }, error);
    return server_ != nullptr;
}

ReturnCode SimUsbBackend::getMatchingServices(std::string_view className,
                                              ServiceIterator& iterator) {
    // An unknown class is not an error: the caller gets success and an iterator over an empty
    // queue.
    iterator = ServiceIterator(className == kUsbDeviceClass ? bus_->snapshot()
                                                            : std::make_shared<ServiceQueue>());
    return kReturnSuccess;
}

ReturnCode SimUsbBackend::createNotificationPort(std::unique_ptr<NotificationPort>& port) {
    port = std::make_unique<SimNotificationPort>(bus_);
    return kReturnSuccess;
}

ReturnCode SimUsbBackend::createPlugIn(const Service& service,
                                       std::unique_ptr<DevicePlugIn>& plugIn) {
    // Cleared first, so that no failure path leaves the caller with an earlier plug-in.
    plugIn.reset();
    // The cast gives null for a null entry and for one that is not a simulated device; both end as
    // a bad argument.
    auto device = std::dynamic_pointer_cast<const SimDevice>(service.entry());
    if (!device) {
        return kReturnBadArgument;
    }
    const ReturnCode status = device->plugInStatus();
    if (status != kReturnSuccess) {
        return status;
    }
    // The entry is handed out as const for readers; the plug-in drives the device itself.
    plugIn = std::make_unique<SimPlugIn>(std::const_pointer_cast<SimDevice>(device));
    return kReturnSuccess;
}

ReturnCode SimUsbBackend::watchControls(const Service& service, RunLoop& loop,
                                        ControlWatch::Changed changed,
                                        std::unique_ptr<ControlWatch>& watch) {
    watch.reset();
    auto device = std::dynamic_pointer_cast<const SimDevice>(service.entry());
    if (!device) {
        return kReturnBadArgument;
    }
    // Checked before the capabilities, so a detached device reports kReturnNoDevice even if it
    // could not be watched anyway.
    if (!device->attached()) {
        return kReturnNoDevice;
    }
    if (!device->config().isCamera() || !device->config().camera.controlEvents) {
        return kReturnUnsupported;
    }
    watch = std::make_unique<SimControlWatch>(std::const_pointer_cast<SimDevice>(device), loop,
                                              std::move(changed));
    return kReturnSuccess;
}

bool attachDeviceList(SimBus& bus, std::string_view devices, std::string& error) {
    int number = 0;
    while (!devices.empty()) {
        const auto separator = devices.find(';');
        const auto entry = devices.substr(0, separator);
        // entry is a view of the same text and stays valid when the front is cut off. Without a
        // separator the whole rest goes, which ends the loop.
        devices.remove_prefix(separator == std::string_view::npos ? devices.size() : separator + 1);
        const auto words = splitWords(entry);
        if (words.empty()) {
            continue;  // tolerate "a;;b" and a trailing ";"
        }
        // Blank entries are not counted: in "a;;b" the faulty entry b is reported as device 2.
        ++number;
        DeviceConfig config;
        std::string reason;
        // attach runs only on a config that parsed. Devices attached before a faulty entry stay on
        // the bus; makeSimBackend then drops the whole bus.
        if (!parseDeviceConfig(words, config, reason) || !bus.attach(config, reason)) {
            error =
                "device " + std::to_string(number) + " (\"" + std::string(entry) + "\"): " + reason;
            return false;
        }
    }
    return true;
}

std::unique_ptr<SimUsbBackend> makeSimBackend(std::string_view devices,
                                              const std::string& controlPath, std::string& error) {
    auto bus = std::make_shared<SimBus>();
    std::string reason;
    if (!attachDeviceList(*bus, devices, reason)) {
        error = "TANDO_SIM_DEVICES: " + reason;
        return nullptr;
    }
    auto backend = std::make_unique<SimUsbBackend>(std::move(bus));
    if (!controlPath.empty() && !backend->listen(controlPath, reason)) {
        error = "TANDO_SIM_CONTROL: " + reason;
        return nullptr;
    }
    return backend;
}

}  // namespace tando::platform::sim

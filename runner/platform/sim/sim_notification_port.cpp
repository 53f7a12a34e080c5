/*
 * Gives a client its own port on the shared bus: the constructor opens it, notifications are armed
 * on it with their callbacks, and the destructor closes it. The port number ties these calls
 * together.
 */
#include "platform/sim/sim_notification_port.h"

namespace tando::platform::sim {

// bus_ is declared before port_, so it is already set when openPort() is called through it;
// swapping the members would call through an empty pointer.
SimNotificationPort::SimNotificationPort(std::shared_ptr<SimBus> bus)
    : bus_(std::move(bus)), port_(bus_->openPort()) {}

SimNotificationPort::~SimNotificationPort() {
    bus_->closePort(port_);
}

void SimNotificationPort::attachToRunLoop(RunLoop& loop) {
    bus_->attachPort(port_, loop);
}

ReturnCode SimNotificationPort::addMatchingNotification(NotificationKind kind,
                                                        std::string_view className,
                                                        NotificationCallback callback,
                                                        void* context, ServiceIterator& iterator) {
    if (callback == nullptr) {
        return kReturnBadArgument;
    }
    if (className != kUsbDeviceClass) {
        // Armed, but nothing will ever match.
        iterator = ServiceIterator(std::make_shared<ServiceQueue>());
        return kReturnSuccess;
    }
    iterator = ServiceIterator(bus_->arm(port_, kind, callback, context));
    return kReturnSuccess;
}

}  // namespace tando::platform::sim

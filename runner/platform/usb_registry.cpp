/*
 * Forwards lookups to a service's entry, giving an empty result when there is none, and keeps a
 * mutex-guarded first-in, first-out queue of services.
 */
#include "platform/usb_registry.h"

namespace tando::platform {

PropertyValue Service::property(std::string_view key) const {
    return entry_ ? entry_->property(key) : PropertyValue{};
}

std::optional<std::string> Service::entryName() const {
    return entry_ ? entry_->entryName() : std::nullopt;
}

bool ServiceQueue::push(Service service) {
    std::lock_guard lock(mutex_);
    // Read under the same lock as the insert, so concurrent pushes cannot both report an empty
    // queue.
    const bool wasEmpty = services_.empty();
    services_.push_back(std::move(service));
    return wasEmpty;
}

Service ServiceQueue::pop() {
    std::lock_guard lock(mutex_);
    if (services_.empty()) {
        return {};
    }
    Service front = std::move(services_.front());
    services_.pop_front();
    return front;
}

}  // namespace tando::platform

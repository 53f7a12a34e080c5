#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/return_codes.h"

namespace tando::platform {

class RunLoop;

// A registry property as the registry stores it: missing, a number or a string.
using PropertyValue = std::variant<std::monostate, std::int64_t, std::string>;

// One device entry of the USB registry, supplied by a backend. An entry outlives the
// device's removal for as long as anyone holds it, with its properties still readable.
class RegistryEntry {
  public:
    virtual ~RegistryEntry() = default;
    // The handle number under which the entry is logged; stable for the entry's life.
    virtual std::uint32_t handle() const = 0;
    virtual PropertyValue property(std::string_view key) const = 0;
    // The entry's own name, when the registry gives it one.
    virtual std::optional<std::string> entryName() const = 0;
};

// A counted reference to a registry entry: copying takes a reference, destruction releases
// it. An empty Service is the end-of-iteration marker.
class Service {
  public:
    Service() = default;
    explicit Service(std::shared_ptr<const RegistryEntry> entry) : entry_(std::move(entry)) {}

    explicit operator bool() const { return entry_ != nullptr; }
    std::uint32_t handle() const { return entry_ ? entry_->handle() : 0; }
    PropertyValue property(std::string_view key) const;
    std::optional<std::string> entryName() const;
    const std::shared_ptr<const RegistryEntry>& entry() const { return entry_; }
    // Whether both refer to one registry entry. Handles are unique among the entries that
    // someone holds, so this tells a re-plugged device from the one it replaced.
    bool isSameEntry(const Service& other) const {
        return entry_ && other.entry_ && handle() == other.handle();
    }

  private:
    std::shared_ptr<const RegistryEntry> entry_;
};

// A queue of services shared between a producer (a scan or a notification) and the code
// that drains it. Safe to fill from one thread while another drains.
class ServiceQueue {
  public:
    // Returns true when the queue was empty before, so a notification needs delivering.
    bool push(Service service);
    Service pop();

  private:
    std::mutex mutex_;
    std::deque<Service> services_;
};

// Yields services one at a time; an empty Service marks the end. Releasing the iterator
// (destroying the last copy) also disarms a notification it belongs to.
class ServiceIterator {
  public:
    ServiceIterator() = default;
    explicit ServiceIterator(std::shared_ptr<ServiceQueue> queue) : queue_(std::move(queue)) {}

    explicit operator bool() const { return queue_ != nullptr; }
    Service next() { return queue_ ? queue_->pop() : Service{}; }
    void release() { queue_.reset(); }

  private:
    std::shared_ptr<ServiceQueue> queue_;
};

enum class NotificationKind { FirstMatch, Terminate };

using NotificationCallback = void (*)(void* context, ServiceIterator& iterator);

// Delivers registry notifications on the run loop it is attached to.
class NotificationPort {
  public:
    virtual ~NotificationPort() = default;
    virtual void attachToRunLoop(RunLoop& loop) = 0;
    // Arms a notification for every device of the class. A first-match iterator starts out
    // holding every device present now; drain it to receive later events.
    virtual ReturnCode addMatchingNotification(NotificationKind kind, std::string_view className,
                                               NotificationCallback callback, void* context,
                                               ServiceIterator& iterator) = 0;
};

}  // namespace tando::platform

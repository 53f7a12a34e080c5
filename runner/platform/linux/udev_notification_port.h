#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/linux_device_entry.h"
#include "platform/linux/udev_handles.h"
#include "platform/usb_registry.h"

namespace tando::platform::linux_usb {

// Registry notifications from a udev monitor whose descriptor is a source of the run loop.
// Lives on the run loop's thread: arming, receiving and delivery all happen there.
class UdevNotificationPort final : public NotificationPort {
  public:
    // Reads one event from the monitor: a device, or null with errno set (ENOBUFS when
    // events were lost).
    using Receive = std::function<udev_device*(udev_monitor*)>;

    // Starts listening at once, so no event between creation and arming is lost. Tests may
    // stand between the monitor and its reader.
    static std::unique_ptr<UdevNotificationPort> create(
        ReturnCode& code, Receive receive = udev_monitor_receive_device);
    ~UdevNotificationPort() override;

    void attachToRunLoop(RunLoop& loop) override;
    ReturnCode addMatchingNotification(NotificationKind kind, std::string_view className,
                                       NotificationCallback callback, void* context,
                                       ServiceIterator& iterator) override;

    // Reads every event waiting on the monitor and delivers it.
    void receive();

  private:
    struct Subscription {
        NotificationKind kind;
        std::weak_ptr<ServiceQueue> queue;
        NotificationCallback callback;
        void* context;
    };

    UdevNotificationPort(UdevPtr context, UdevMonitorPtr monitor, Receive receive);

    void added(std::shared_ptr<LinuxDeviceEntry> entry);
    void removed(const std::string& sysname, udev_device* event);
    // After an overflow: reads and drops the events still queued, all older than what the
    // resynchronisation that follows enumerates.
    void discardQueued();
    // After lost events: compares the devices present with those reported and reports the
    // difference as removals and additions.
    void resynchronise();
    void deliver(NotificationKind kind, const Service& service);

    UdevPtr context_;
    UdevMonitorPtr monitor_;
    Receive receive_;
    RunLoop* loop_ = nullptr;
    int sourceId_ = 0;
    std::vector<Subscription> subscriptions_;
    // Devices reported as attached and not yet as removed, by sysfs name (bus and port path,
    // unique among present devices); a removal hands out the same entry, so it carries the
    // identity seen at the attach.
    std::map<std::string, std::shared_ptr<LinuxDeviceEntry>> present_;
};

}  // namespace tando::platform::linux_usb

// The udev monitor overflowing while devices come and go: the events are lost, and the port
// must still end up reporting exactly the difference between what it had reported and the bus.
// Likewise for events the monitor queued while the port took in the devices already present.
#include <gtest/gtest.h>
#include <libudev.h>

#include <cerrno>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "emulated_usb.h"
#include "platform/linux/udev_notification_port.h"

namespace tando::testing {
namespace {

using platform::NotificationKind;
using platform::Service;
using platform::ServiceIterator;
using platform::linux_usb::UdevNotificationPort;

// A device as a notification delivered it.
struct Reported {
    std::uint32_t handle;
    std::string name;
    std::int64_t location;

    bool operator==(const Reported&) const = default;
};

void PrintTo(const Reported& r, std::ostream* os) {
    *os << "{" << std::hex << r.handle << " '" << r.name << "' " << r.location << "}";
}

Reported reported(const Service& service) {
    const auto name = service.property("USB Product Name");
    const auto location = service.property("locationID");
    const auto* text = std::get_if<std::string>(&name);
    const auto* number = std::get_if<std::int64_t>(&location);
    return {service.handle(), text ? *text : "", number ? *number : -1};
}

void drain(ServiceIterator& iterator, std::vector<Reported>& into) {
    while (const Service service = iterator.next()) {
        into.push_back(reported(service));
    }
}

EmulatedDevice device(const std::string& sysname, unsigned number, const std::string& name) {
    EmulatedDevice d;
    d.sysname = sysname;
    d.deviceNumber = number;
    d.productName = name;
    d.uvc = false;
    return d;
}

class UdevOverflow : public ::testing::Test {
  protected:
    static void onAdded(void* context, ServiceIterator& iterator) {
        drain(iterator, static_cast<UdevOverflow*>(context)->added_);
    }
    static void onRemoved(void* context, ServiceIterator& iterator) {
        drain(iterator, static_cast<UdevOverflow*>(context)->removed_);
    }

    // Reads the monitor as the kernel answers it after an overflow: ENOBUFS first, once, then
    // the events that were already queued (the first keptAfterOverflow_ of those waiting);
    // the later ones did not fit and are lost.
    udev_device* receive(udev_monitor* monitor) {
        if (overflowed_) {
            overflowed_ = false;
            keeping_ = true;
            errno = ENOBUFS;
            return nullptr;
        }
        if (keeping_ && keptAfterOverflow_ == 0) {
            keeping_ = false;
            while (udev_device* lost = udev_monitor_receive_device(monitor)) {
                udev_device_unref(lost);
            }
        }
        udev_device* event = udev_monitor_receive_device(monitor);
        if (keeping_ && event) {
            --keptAfterOverflow_;
        }
        return event;
    }

    // A port reading through receive(), with both notifications armed and the devices already
    // present drained into added_.
    void arm() {
        ASSERT_NO_FATAL_FAILURE(listen());
        ASSERT_NO_FATAL_FAILURE(enumerate());
    }

    // A port reading through receive(): its monitor queues every event from here on.
    void listen() {
        platform::ReturnCode code = platform::kReturnSuccess;
        port_ = UdevNotificationPort::create(
            code, [this](udev_monitor* monitor) { return receive(monitor); });
        ASSERT_TRUE(port_);
    }

    // Both notifications armed, the devices present by then drained into added_.
    void enumerate() {
        ASSERT_EQ(port_->addMatchingNotification(NotificationKind::FirstMatch, "IOUSBDevice",
                                                 onAdded, this, matched_),
                  platform::kReturnSuccess);
        ASSERT_EQ(port_->addMatchingNotification(NotificationKind::Terminate, "IOUSBDevice",
                                                 onRemoved, this, terminated_),
                  platform::kReturnSuccess);
        drain(matched_, added_);
    }

    EmulatedUsb usb_{{}};
    std::unique_ptr<UdevNotificationPort> port_;
    ServiceIterator matched_;
    ServiceIterator terminated_;
    bool overflowed_ = false;
    bool keeping_ = false;
    int keptAfterOverflow_ = 0;
    std::vector<Reported> added_;
    std::vector<Reported> removed_;
};

TEST_F(UdevOverflow, ResynchronisesWithTheBus) {
    const std::string first = usb_.add(device("1-1", 2, "Kept"));
    const std::string second = usb_.add(device("1-2", 3, "Unplugged"));
    const std::string third = usb_.add(device("1-3", 4, "Replaced"));

    ASSERT_NO_FATAL_FAILURE(arm());
    ASSERT_EQ(added_.size(), 3u);
    const std::vector<Reported> before = added_;
    added_.clear();

    // Lost in the overflow: one device unplugged, one re-plugged at its port (a new device
    // number), one new.
    usb_.remove(second);
    usb_.remove(third);
    usb_.add(device("1-3", 5, "Replacement"));
    usb_.add(device("1-4", 6, "New"));
    overflowed_ = true;
    port_->receive();

    EXPECT_EQ(removed_, (std::vector<Reported>{before[1], before[2]})) << "identity at the attach";
    ASSERT_EQ(added_.size(), 2u);
    EXPECT_EQ(added_[0].name, "Replacement");
    EXPECT_EQ(added_[0].location, 0x01300000);
    EXPECT_NE(added_[0].handle, before[2].handle);
    EXPECT_EQ(added_[1].name, "New");
    EXPECT_EQ(added_[1].location, 0x01400000);

    // The monitor goes on: a later unplug arrives as an event, and nothing is reported twice.
    usb_.remove(first);
    port_->receive();
    EXPECT_EQ(removed_, (std::vector<Reported>{before[1], before[2], before[0]}));
    EXPECT_EQ(added_.size(), 2u);
}

TEST_F(UdevOverflow, EventsQueuedBeforeTheOverflowDoNotUndoTheResynchronisation) {
    const std::string kept = usb_.add(device("1-1", 2, "Kept"));
    const std::string replugged = usb_.add(device("1-3", 4, "Replaced"));

    ASSERT_NO_FATAL_FAILURE(arm());
    ASSERT_EQ(added_.size(), 2u);
    const std::vector<Reported> before = added_;
    added_.clear();

    // Queued in time: the re-plugged camera's removal and a brief device's add. Lost: the
    // re-plug itself and the brief device's removal.
    usb_.remove(replugged);
    const std::string brief = usb_.add(device("1-5", 7, "Brief"));
    usb_.add(device("1-3", 5, "Replacement"));
    usb_.remove(brief);
    keptAfterOverflow_ = 2;
    overflowed_ = true;
    port_->receive();

    EXPECT_EQ(removed_, (std::vector<Reported>{before[1]}));
    ASSERT_EQ(added_.size(), 1u) << "no phantom of the brief device";
    EXPECT_EQ(added_[0].name, "Replacement");
    EXPECT_EQ(added_[0].location, 0x01300000);

    // What was reported ends equal to the bus: the two devices present, each once.
    usb_.remove(kept);
    port_->receive();
    EXPECT_EQ(removed_, (std::vector<Reported>{before[1], before[0]}));
    EXPECT_EQ(added_.size(), 1u);
}

// The monitor listens before the devices present are enumerated, so events from that moment
// are read after the enumeration that already took them in.
using UdevMonitorStart = UdevOverflow;

TEST_F(UdevMonitorStart, RemovalOfTheDeviceBeforeTheReplugSparesTheReplugEnumerated) {
    const std::string replaced = usb_.add(device("1-3", 4, "Replaced"));
    ASSERT_NO_FATAL_FAILURE(listen());
    usb_.remove(replaced);
    const std::string replacement = usb_.add(device("1-3", 5, "Replacement"));
    ASSERT_NO_FATAL_FAILURE(enumerate());
    ASSERT_EQ(added_.size(), 1u);
    EXPECT_EQ(added_[0].name, "Replacement");

    // Queued: the removal of device 4, then the add of device 5, both at the same port.
    port_->receive();
    EXPECT_EQ(removed_, std::vector<Reported>{}) << "the replacement is still plugged in";
    EXPECT_EQ(added_.size(), 1u);

    // What was reported ends equal to the bus: the replacement's own removal retires it.
    usb_.remove(replacement);
    port_->receive();
    EXPECT_EQ(removed_, std::vector<Reported>{added_[0]});
}

}  // namespace
}  // namespace tando::testing

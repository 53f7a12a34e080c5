// Attach coordination against an in-process simulated bus, with the notifications delivered
// on a run loop of the test's own, so that the order of events is the test's to choose.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "attach.h"
#include "discovery.h"
#include "identity.h"
#include "platform/backend.h"
#include "platform/run_loop.h"
#include "support/in_process_sim.h"

namespace tando {
namespace {

using Lines = std::vector<std::string>;

const std::string kX = "0x14100000";
const std::string kY = "0x14200000";
constexpr std::uint32_t kLocationX = 0x14100000;

class AttachOnVirtualBus : public testing::InProcessSim {
  protected:
    void SetUp() override {
        InProcessSim::SetUp();
        resetBookkeeping();
        gBridge.onState = [this](const std::string& state) { states_.push_back(state); };
        ASSERT_EQ(platform::backend().createNotificationPort(port_), platform::kReturnSuccess);
        port_->attachToRunLoop(loop_);
        port_->addMatchingNotification(platform::NotificationKind::FirstMatch, kUsbDeviceClass,
                                       deviceAddedCallback, nullptr, added_);
        drainAddedIterator(added_, "Notification arm/add", true);
        port_->addMatchingNotification(platform::NotificationKind::Terminate, kUsbDeviceClass,
                                       deviceRemovedCallback, nullptr, removed_);
    }

    void TearDown() override {
        added_.release();
        removed_.release();
        port_.reset();
        gBridge.onState = nullptr;
        resetBookkeeping();
        InProcessSim::TearDown();
    }

    static void resetBookkeeping() {
        std::lock_guard lock(gStateMutex);
        for (const auto& [location, located] : gBridgeCameras) {
            gBridge.remove(located.camera);
        }
        gBridgeCameras.clear();
        gApplyingLocationIDs.clear();
        gReconnectRequiredLocationIDs.clear();
        gConfiguredLocationIDs.clear();
    }

    // Runs every delivery scheduled so far, then returns.
    void deliver() {
        loop_.perform([this] { loop_.stop(); });
        loop_.run();
    }

    void run(const Lines& commands) {
        for (const auto& command : commands) {
            ASSERT_EQ(sim(command), Lines{"ok"}) << command;
        }
        deliver();
    }

    // Handles of the devices present on the bus, by location.
    static std::map<std::uint32_t, std::uint32_t> presentDevices() {
        std::map<std::uint32_t, std::uint32_t> present;
        platform::ServiceIterator iterator;
        platform::backend().getMatchingServices(kUsbDeviceClass, iterator);
        while (auto service = iterator.next()) {
            DeviceIdentity id;
            readDeviceIdentity(service, id);
            present[id.locationID] = service.handle();
        }
        return present;
    }

    // The registered devices by location, checked against the registry itself.
    static std::map<std::uint32_t, std::uint32_t> registeredDevices() {
        std::map<std::uint32_t, std::uint32_t> registered;
        std::lock_guard lock(gStateMutex);
        std::lock_guard registryLock(gBridge.mutex);
        EXPECT_EQ(gBridge.cameras.size(), gBridgeCameras.size());
        for (const auto& [location, located] : gBridgeCameras) {
            EXPECT_TRUE(located.camera->connected);
            EXPECT_EQ(gBridge.cameras.count(located.camera->id), 1u);
            registered[location] = located.service.handle();
        }
        return registered;
    }

    platform::RunLoop loop_;
    std::unique_ptr<platform::NotificationPort> port_;
    platform::ServiceIterator added_;
    platform::ServiceIterator removed_;
    Lines states_;
};

TEST_F(AttachOnVirtualBus, ReplugAtOnePortKeepsTheNewDevice) {
    struct Case {
        const char* name;
        Lines before;  // delivered first
        Lines held;    // delivered together, in the order the platform hands them on
    };
    const Case cases[] = {
        {"re-plug while the first attach is still queued",
         {},
         {"attach " + kX + " 16d0 14cf name=Old", "detach " + kX,
          "attach " + kX + " 0c45 636d name=New"}},
        {"re-plug of a registered camera while another attach is queued",
         {"attach " + kX + " 16d0 14cf name=Old"},
         {"attach " + kY + " 16d0 14cf name=Other", "detach " + kX,
          "attach " + kX + " 16d0 14cf name=New"}},
        {"removal delivered first",
         {"attach " + kX + " 16d0 14cf name=Old"},
         {"detach " + kX, "attach " + kX + " 16d0 14cf name=New"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.before);
        Lines held = {"hold"};
        held.insert(held.end(), c.held.begin(), c.held.end());
        held.push_back("release");
        run(held);

        EXPECT_EQ(registeredDevices(), presentDevices());
        ASSERT_FALSE(states_.empty());
        EXPECT_EQ(states_.back(), "configured");

        run({"detach " + kX});
        EXPECT_EQ(registeredDevices(), presentDevices());
        sim("detach " + kY);
        deliver();
        EXPECT_TRUE(registeredDevices().empty());
        EXPECT_EQ(states_.back(), "waiting");
    }
}

// Attaches and removals are queued apart, and a removal's delivery drains every removal
// queued by then: a camera pulled soon after it was plugged may have its removal handled
// before its attach, when a removal was already on its way (or being drained) as it came.
TEST_F(AttachOnVirtualBus, DeviceWhoseRemovalIsHandledBeforeItsAttachIsNeverRegistered) {
    struct Case {
        const char* name;
        Lines held;  // delivered together, in the order the platform hands them on
        std::set<std::uint32_t> applying;
    };
    const Case cases[] = {
        {"calibrated camera", {"attach " + kX + " 2b16 6689 name=Gone", "detach " + kX}, {}},
        {"camera that needs no calibration",
         {"attach " + kX + " 16d0 14cf name=Gone", "detach " + kX},
         {}},
        {"calibrated camera, then another one at its port",
         {"attach " + kX + " 2b16 6689 name=Gone", "detach " + kX,
          "attach " + kX + " 2b16 6689 name=New busy-ms=60000"},
         {kLocationX}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run({"attach " + kY + " 0c45 636d name=Other"});
        // A removal is on its way when the camera comes.
        Lines held = {"hold", "detach " + kY};
        held.insert(held.end(), c.held.begin(), c.held.end());
        held.push_back("release");
        run(held);

        EXPECT_EQ(registeredDevices(), presentDevices());
        {
            std::lock_guard lock(gStateMutex);
            EXPECT_EQ(gApplyingLocationIDs, c.applying) << "a worker only for a present camera";
        }
        if (!presentDevices().empty()) {
            run({"detach " + kX});
        }
        EXPECT_TRUE(registeredDevices().empty());
        EXPECT_EQ(states_.back(), "waiting");
    }
}

TEST_F(AttachOnVirtualBus, ReapplyNeverRegistersADeviceThatIsNotTheRegisteredOne) {
    struct Case {
        const char* name;
        bool replugged;  // another calibrated camera sits at the port by now
    };
    for (const Case c : {Case{"device gone", false}, Case{"port taken by another camera", true}}) {
        SCOPED_TRACE(c.name);
        // The command looked up a configured camera; then the camera was unplugged.
        const auto gone = attach(kX, "2b16 6689 name=Gone");
        ASSERT_TRUE(gone);
        ASSERT_EQ(sim("detach " + kX), Lines{"ok"});
        if (c.replugged) {
            const auto other = attach(kX, "2b16 6689 name=Other");
            startApplyForDevice(other, true);
            std::lock_guard lock(gStateMutex);
            gBridge.state(gBridgeCameras.at(kLocationX).camera, "configured");
            gConfiguredLocationIDs.insert(kLocationX);
        }
        const auto before = registeredDevices();
        const auto reported = states_.size();

        reapplyForDevice(gone);

        EXPECT_EQ(registeredDevices(), before);
        EXPECT_EQ(states_.size(), reported) << "nothing registered, no state changed";
        std::lock_guard lock(gStateMutex);
        EXPECT_TRUE(gApplyingLocationIDs.empty()) << "no worker started";
        if (c.replugged) {
            std::lock_guard registryLock(gBridge.mutex);
            EXPECT_EQ(gBridgeCameras.at(kLocationX).camera->state, "configured");
        }
    }
}

}  // namespace
}  // namespace tando

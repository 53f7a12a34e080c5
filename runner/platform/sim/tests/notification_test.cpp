/*
 * Checks that plugging and unplugging simulated devices reaches registered callbacks on the run
 * loop's thread, in the right order and with the right entries. The fixture runs a loop on a
 * thread of its own and attaches a notification port to it; tests cause bus events from other
 * threads and read the results from recorders. Registering returns an iterator, and a first-match
 * one has to be drained before its callbacks start. Expected callbacks are awaited by service
 * count, while their absence is checked after a sync through the loop.
 */
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/run_loop.h"
#include "platform/sim/tests/sim_test_support.h"

namespace tando::platform::sim {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken delivery ever waits this long.
constexpr auto kDeadline = 10s;

std::uint32_t locationOf(const Service& service) {
    return static_cast<std::uint32_t>(std::get<std::int64_t>(service.property("locationID")));
}

// Takes the iterator by reference because emptying the caller's own iterator is what arms a
// first-match notification. The caller has to keep it afterwards, since releasing it disarms.
std::vector<std::uint32_t> drain(ServiceIterator& iterator) {
    std::vector<std::uint32_t> locations;
    while (const Service service = iterator.next()) {
        locations.push_back(locationOf(service));
    }
    return locations;
}

// Collects notification callbacks: which thread ran them and what they drained.
class Recorder {
  public:
    // One entry per callback run, even if it drained nothing, so an empty list of calls proves
    // that the callback never ran.
    struct Call {
        std::thread::id thread;
        std::vector<Service> services;
    };

    // Drains the iterator before taking the lock, so that the mutex guards just the append. The
    // context must be the Recorder given at registration, as the cast can't check it.
    static void callback(void* context, ServiceIterator& iterator) {
        auto& self = *static_cast<Recorder*>(context);
        Call call{std::this_thread::get_id(), {}};
        while (Service service = iterator.next()) {
            call.services.push_back(std::move(service));
        }
        std::lock_guard lock(self.mutex_);
        self.calls_.push_back(std::move(call));
        self.changed_.notify_all();
    }

    // Waits until the callbacks together drained `count` services.
    bool waitForServices(std::size_t count) {
        // Counts services rather than calls, because one callback may hand over several. A false
        // return means that the deadline passed first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return servicesLocked() >= count; });
    }
    // Returns a copy made under the lock, so a test can examine it while the loop thread goes on
    // recording.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // The caller must hold mutex_. Locking here would deadlock, since the wait predicate runs with
    // the mutex already held.
    std::size_t servicesLocked() const {
        std::size_t total = 0;
        for (const auto& call : calls_) {
            total += call.services.size();
        }
        return total;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

class NotificationTest : public testing::SimBackendTest {
  protected:
    // The thread enters run() before the port exists; the port joins a loop that may already be
    // running.
    NotificationTest() : loopThread_([this] { loop_.run(); }) {
        EXPECT_EQ(backend_.createNotificationPort(port_), kReturnSuccess);
        port_->attachToRunLoop(loop_);
    }
    // The order matters: the port goes while the loop is still there, and the thread is joined
    // before the recorders that callbacks write to are destroyed. A port already reset by a test
    // is fine, as resetting a null pointer does nothing.
    ~NotificationTest() override {
        port_.reset();
        loop_.stop();
        loopThread_.join();
    }

    // The recorder is registered by bare pointer, so it must outlive the callbacks of this
    // registration.
    ServiceIterator arm(NotificationKind kind, Recorder& recorder,
                        std::string_view className = "IOUSBDevice") {
        ServiceIterator iterator;
        EXPECT_EQ(port_->addMatchingNotification(kind, className, &Recorder::callback, &recorder,
                                                 iterator),
                  kReturnSuccess);
        return iterator;
    }

    // Returns once the loop has run everything queued before the call.
    void sync() {
        // Queues a marker task and waits for the loop to reach it. Tests that expect no callback
        // call this first; otherwise they could pass merely because the loop had not got there
        // yet.
        std::promise<void> reached;
        loop_.perform([&reached] { reached.set_value(); });
        loop_.wakeUp();
        ASSERT_EQ(reached.get_future().wait_for(kDeadline), std::future_status::ready);
    }

    // Must stay declared before loopThread_: members are built in this order, and the thread uses
    // the loop as soon as it starts.
    RunLoop loop_;
    std::thread loopThread_;
    std::unique_ptr<NotificationPort> port_;
    Recorder added_;
    Recorder removed_;
};

TEST_F(NotificationTest, FirstMatchStartsWithPresentDevicesThenFiresOnTheLoop) {
    attach("14200000 05ac 024f");
    attach("14100000 2b16 6689");
    auto iterator = arm(NotificationKind::FirstMatch, added_);
    EXPECT_EQ(drain(iterator), (std::vector<std::uint32_t>{0x14100000, 0x14200000}));

    attach("14300000 16d0 14cf");
    ASSERT_TRUE(added_.waitForServices(1));
    const auto calls = added_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, loopThread_.get_id());
    EXPECT_EQ(locationOf(calls[0].services.at(0)), 0x14300000u);
}

TEST_F(NotificationTest, TerminateHandsOverTheRemovedEntryStillReadable) {
    attach("14100000 2b16 6689 name=Cam");
    // Read before the detach, since the location can't be looked up afterwards.
    const std::uint32_t handle = service(0x14100000).handle();
    auto added = arm(NotificationKind::FirstMatch, added_);
    auto removed = arm(NotificationKind::Terminate, removed_);
    drain(added);
    EXPECT_TRUE(drain(removed).empty());

    detach(0x14100000);
    ASSERT_TRUE(removed_.waitForServices(1));
    const auto calls = removed_.calls();
    EXPECT_EQ(calls[0].thread, loopThread_.get_id());
    const Service& gone = calls[0].services.at(0);
    EXPECT_EQ(gone.handle(), handle);
    EXPECT_EQ(gone.property("USB Product Name"), PropertyValue(std::string("Cam")));
    EXPECT_EQ(gone.property("idProduct"), PropertyValue(std::int64_t{0x6689}));
    // Gives a wrongly sent first-match callback the time to show up before its absence is checked.
    sync();
    EXPECT_TRUE(added_.calls().empty());
}

TEST_F(NotificationTest, OneDeliveryDrainsEverythingQueuedMeanwhile) {
    auto iterator = arm(NotificationKind::FirstMatch, added_);
    drain(iterator);
    // Hold the loop so that the three attaches pile up behind one delivery.
    std::promise<void> release;
    // The shared future makes the lambda copyable, which a plain std::future would not. The task
    // blocks the loop thread until release is set.
    loop_.perform([gate = release.get_future().share()] { gate.wait(); });
    loop_.wakeUp();
    attach("14100000 2b16 6689");
    attach("14200000 2b16 6689");
    attach("14300000 2b16 6689");
    release.set_value();

    ASSERT_TRUE(added_.waitForServices(3));
    // Three services may have come in one call or several; the sync lets a surplus call arrive
    // before the calls are counted.
    sync();
    const auto calls = added_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].services.size(), 3u);
}

TEST_F(NotificationTest, HeldDeliveriesComeInTheOrderTheyWereDue) {
    // One recorder for both kinds keeps the order of all deliveries.
    Recorder events;
    // The removal iterator is never drained here, and its callback is still expected.
    auto added = arm(NotificationKind::FirstMatch, events);
    auto removed = arm(NotificationKind::Terminate, events);
    drain(added);
    attach("14100000 2b16 6689 name=Old");
    // Waiting here puts the first attach into calls[0], before the hold starts, so the held
    // deliveries are found from index 1 on.
    ASSERT_TRUE(events.waitForServices(1));

    bus().holdDeliveries();
    attach("14200000 16d0 14cf");
    detach(0x14100000);
    attach("14100000 2b16 6689 name=New");
    sync();
    EXPECT_EQ(events.calls().size(), 1u) << "nothing delivered while held";

    bus().releaseDeliveries();
    // Four services in all: one from before the hold, two attached during it and one removed. They
    // come in three calls, as the two attaches share one.
    ASSERT_TRUE(events.waitForServices(4));
    const auto calls = events.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The attach delivery was due first and drains both attaches, the re-plug included.
    ASSERT_EQ(calls[1].services.size(), 2u);
    EXPECT_EQ(locationOf(calls[1].services[0]), 0x14200000u);
    EXPECT_EQ(calls[1].services[1].property("USB Product Name"), PropertyValue(std::string("New")));
    ASSERT_EQ(calls[2].services.size(), 1u);
    EXPECT_EQ(calls[2].services[0].property("USB Product Name"), PropertyValue(std::string("Old")));
}

TEST_F(NotificationTest, UndrainedFirstMatchIteratorIsNotYetArmed) {
    attach("14100000 2b16 6689");
    auto iterator = arm(NotificationKind::FirstMatch, added_);
    // This device causes no callback but joins the iterator still waiting to be drained, so the
    // drain below returns both.
    attach("14200000 2b16 6689");
    sync();
    EXPECT_TRUE(added_.calls().empty());
    EXPECT_EQ(drain(iterator), (std::vector<std::uint32_t>{0x14100000, 0x14200000}));
}

TEST_F(NotificationTest, ReleasingTheIteratorDisarms) {
    auto iterator = arm(NotificationKind::FirstMatch, added_);
    drain(iterator);
    iterator.release();
    attach("14100000 2b16 6689");
    sync();
    EXPECT_TRUE(added_.calls().empty());
}

TEST_F(NotificationTest, DestroyingThePortDisarms) {
    auto iterator = arm(NotificationKind::FirstMatch, added_);
    drain(iterator);
    // The iterator is still alive here, so it is the loss of the port alone that ends the
    // notifications.
    port_.reset();
    attach("14100000 2b16 6689");
    sync();
    EXPECT_TRUE(added_.calls().empty());
}

TEST_F(NotificationTest, OtherClassesNeverMatch) {
    auto iterator = arm(NotificationKind::FirstMatch, added_, "IOUSBInterface");
    attach("14100000 2b16 6689");
    sync();
    EXPECT_TRUE(drain(iterator).empty());
    EXPECT_TRUE(added_.calls().empty());
}

TEST_F(NotificationTest, EventsFromAnotherThreadAllArrive) {
    auto added = arm(NotificationKind::FirstMatch, added_);
    auto removed = arm(NotificationKind::Terminate, removed_);
    drain(added);
    drain(removed);
    constexpr int kDevices = 40;
    // Each even i also removes the device before it: i = 2 detaches 1 and i = 40 detaches 39,
    // which makes 40 attaches and 20 detaches. A device may be gone before its attach is delivered
    // and must be reported all the same.
    std::thread control([this] {
        std::string error;
        for (std::uint32_t i = 1; i <= kDevices; ++i) {
            DeviceConfig config;
            config.location = i;
            EXPECT_TRUE(bus().attach(config, error)) << error;
            if (i % 2 == 0) {
                EXPECT_TRUE(bus().detach(i - 1, error)) << error;
            }
        }
    });
    control.join();
    ASSERT_TRUE(added_.waitForServices(kDevices));
    ASSERT_TRUE(removed_.waitForServices(kDevices / 2));
    // How the events are grouped into calls depends on timing, so the test checks the thread of
    // each call but not their number.
    for (const auto& call : added_.calls()) {
        EXPECT_EQ(call.thread, loopThread_.get_id());
    }
}

}  // namespace
}  // namespace tando::platform::sim

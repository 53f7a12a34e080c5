// A camera's blocking calls, one at a time, each caller held no longer than its own deadline.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/deadline_caller.h"

namespace tando::platform::linux_usb {
namespace {

using namespace std::chrono_literals;
using Outcome = DeadlineCaller::Outcome;

constexpr std::chrono::milliseconds kForever = std::chrono::hours(1);

// A call that does not return until the test opens it: a camera that has not answered yet.
// It owns what it touches, as a call may outlive its caller.
class Gate {
  public:
    std::function<void()> call() {
        return [entered = entered_, opened = opened_.get_future().share()] {
            entered->set_value();
            opened.wait();
        };
    }
    void waitUntilEntered() { entered_->get_future().wait(); }
    void open() { opened_.set_value(); }

  private:
    std::shared_ptr<std::promise<void>> entered_ = std::make_shared<std::promise<void>>();
    std::promise<void> opened_;
};

TEST(DeadlineCaller, LaterCallWaitsForTheCallInFlightAndRunsAfterIt) {
    DeadlineCaller calls;
    Gate gate;
    auto order = std::make_shared<std::vector<int>>();
    auto orderMutex = std::make_shared<std::mutex>();
    const auto record = [order, orderMutex](int n) {
        std::lock_guard lock(*orderMutex);
        order->push_back(n);
    };
    auto first = std::async(std::launch::async, [&] {
        return calls.run(
            [call = gate.call(), record] {
                call();
                record(1);
            },
            kForever);
    });
    gate.waitUntilEntered();
    auto second = std::async(std::launch::async,
                             [&] { return calls.run([record] { record(2); }, kForever); });
    // Gives the second call time to arrive while the first is in flight; it must wait
    // whether it arrived or not.
    std::this_thread::sleep_for(50ms);
    gate.open();
    EXPECT_EQ(first.get(), Outcome::Done);
    EXPECT_EQ(second.get(), Outcome::Done);
    EXPECT_EQ(*order, (std::vector<int>{1, 2}));
}

TEST(DeadlineCaller, WaitingForACallInFlightEndsAtTheCallersOwnDeadline) {
    DeadlineCaller calls;
    Gate gate;
    auto first = std::async(std::launch::async, [&] { return calls.run(gate.call(), kForever); });
    gate.waitUntilEntered();
    auto ran = std::make_shared<bool>(false);
    EXPECT_EQ(calls.run([ran] { *ran = true; }, 20ms), Outcome::StillBusy);
    gate.open();
    EXPECT_EQ(first.get(), Outcome::Done);
    EXPECT_FALSE(*ran) << "a refused call must not reach the camera";
}

TEST(DeadlineCaller, CallThatOutlivedItsCallersDeadlineMakesTheNextOneBusyAtOnce) {
    DeadlineCaller calls;
    Gate gate;
    EXPECT_EQ(calls.run(gate.call(), 1ms), Outcome::TimedOut);
    // The camera is stuck: waiting out this caller's long deadline would hold it for nothing.
    EXPECT_EQ(calls.run([] {}, kForever), Outcome::StillBusy);
    gate.open();
}

}  // namespace
}  // namespace tando::platform::linux_usb

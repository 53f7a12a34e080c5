// The emulated camera's control events and the preloaded poll, seen from two handles of its
// video node opened in this process: what uvcvideo would queue for each, and what poll answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "emulated_usb.h"

namespace tando::testing {
namespace {

const std::string kNode = "/dev/video0";

constexpr std::uint32_t kValue = V4L2_EVENT_CTRL_CH_VALUE;
constexpr std::uint32_t kFlags = V4L2_EVENT_CTRL_CH_FLAGS;

struct Received {
    std::uint32_t id;
    std::int32_t value;
    std::uint32_t changes;
    bool operator==(const Received&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Received& r) {
    return out << "{" << std::hex << r.id << std::dec << " = " << r.value << ", changes "
               << r.changes << "}";
}

class EmulatedControlEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        EmulatedDevice camera;
        camera.sysname = "1-1";
        camera.deviceNumber = 2;
        camera.videoNode = kNode;
        syspath_ = usb_.add(camera);
        browser_ = openSubscribed();
        runner_ = openSubscribed();
    }
    void TearDown() override {
        ::close(browser_);
        ::close(runner_);
    }

    static int openSubscribed() {
        const int fd = ::open(kNode.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        for (const std::uint32_t id :
             {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_CONTRAST,
              V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE}) {
            v4l2_event_subscription subscription{};
            subscription.type = V4L2_EVENT_CTRL;
            subscription.id = id;
            EXPECT_EQ(::ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription), 0) << id;
        }
        return fd;
    }

    static void set(int fd, std::uint32_t id, std::int32_t value) {
        v4l2_control control{id, value};
        ASSERT_EQ(::ioctl(fd, VIDIOC_S_CTRL, &control), 0) << id;
    }

    // Every event waiting for fd, oldest first.
    static std::vector<Received> drain(int fd) {
        std::vector<Received> events;
        v4l2_event event{};
        while (::ioctl(fd, VIDIOC_DQEVENT, &event) == 0) {
            events.push_back({event.id, event.u.ctrl.value, event.u.ctrl.changes});
        }
        return events;
    }

    static short pollFor(int fd, short events, int timeoutMs = 0) {
        pollfd watched{fd, events, 0};
        EXPECT_GE(::poll(&watched, 1, timeoutMs), 0);
        return watched.revents;
    }

    EmulatedUsb usb_{{kNode}};
    std::string syspath_;
    int browser_ = -1;
    int runner_ = -1;
};

TEST_F(EmulatedControlEvents, EachHandleHearsWhatUvcvideoWouldTellIt) {
    struct Case {
        const char* what;
        std::function<void(EmulatedUsb&, int browser)> change;
        std::vector<Received> toRunner;
        std::vector<Received> toBrowser;
    };
    const std::vector<Case> cases = {
        {"a value set through another handle reaches every handle but the writer",
         [](EmulatedUsb&, int browser) { set(browser, V4L2_CID_CONTRAST, 40); },
         {{V4L2_CID_CONTRAST, 40, kValue}},
         {}},
        {"a value set again unchanged is still reported",
         [](EmulatedUsb&, int browser) { set(browser, V4L2_CID_CONTRAST, 32); },
         {{V4L2_CID_CONTRAST, 32, kValue}},
         {}},
        {"manual white balance makes the temperature active: its flags reach the writer too",
         [](EmulatedUsb&, int browser) { set(browser, V4L2_CID_AUTO_WHITE_BALANCE, 0); },
         {{V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600, kFlags | kValue},
          {V4L2_CID_AUTO_WHITE_BALANCE, 0, kValue}},
         {{V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600, kFlags | kValue}}},
        {"a newer change of a waiting control replaces it, keeps its changes, moves it last",
         [](EmulatedUsb&, int browser) {
             set(browser, V4L2_CID_CONTRAST, 10);
             set(browser, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3000);
             set(browser, V4L2_CID_CONTRAST, 20);
         },
         {{V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3000, kValue}, {V4L2_CID_CONTRAST, 20, kValue}},
         {}},
        {"another program's reset reaches every handle, a master set with its follower "
         "flagged",
         [](EmulatedUsb& usb, int) { usb.resetControlsElsewhere(kNode); },
         {{V4L2_CID_CONTRAST, 32, kValue},
          {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600, kFlags | kValue},
          {V4L2_CID_AUTO_WHITE_BALANCE, 1, kValue},
          {V4L2_CID_EXPOSURE_AUTO, 3, kValue},
          {V4L2_CID_EXPOSURE_ABSOLUTE, 156, kFlags | kValue}},
         {{V4L2_CID_CONTRAST, 32, kValue},
          {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600, kFlags | kValue},
          {V4L2_CID_AUTO_WHITE_BALANCE, 1, kValue},
          {V4L2_CID_EXPOSURE_AUTO, 3, kValue},
          {V4L2_CID_EXPOSURE_ABSOLUTE, 156, kFlags | kValue}}},
    };
    for (const auto& c : cases) {
        c.change(usb_, browser_);
        EXPECT_EQ(drain(runner_), c.toRunner) << c.what;
        EXPECT_EQ(drain(browser_), c.toBrowser) << c.what;
    }
}

TEST_F(EmulatedControlEvents, PollShowsWaitingEventsAndNeverReadiness) {
    EXPECT_EQ(pollFor(runner_, POLLPRI), 0) << "nothing waits yet";
    EXPECT_EQ(pollFor(runner_, POLLIN | POLLPRI), POLLERR) << "no stream: nothing to read";

    set(browser_, V4L2_CID_CONTRAST, 40);
    EXPECT_EQ(pollFor(runner_, POLLPRI), POLLPRI);
    EXPECT_EQ(pollFor(runner_, POLLPRI), POLLPRI) << "still waiting until dequeued";
    EXPECT_EQ(pollFor(browser_, POLLPRI), 0) << "the writer is not told";
    EXPECT_EQ(drain(runner_).size(), 1U);
    EXPECT_EQ(pollFor(runner_, POLLPRI), 0) << "dequeued";

    usb_.unplugVideoNode(kNode);
    EXPECT_EQ(pollFor(runner_, POLLPRI), POLLERR | POLLHUP | POLLPRI) << "gone";
}

// Whether the thread sleeps in the kernel in poll or ppoll.
bool sleepsInPoll(pid_t thread) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

TEST_F(EmulatedControlEvents, PollBlocksUntilAnEventComes) {
    ASSERT_EQ(pollFor(runner_, POLLPRI), 0);
    std::promise<pid_t> started;
    auto waiting = std::async(std::launch::async, [&started, fd = runner_] {
        started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        return pollFor(fd, POLLPRI, -1);
    });
    const pid_t thread = started.get_future().get();
    const auto returned = [&] {
        return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    while (!returned() && !sleepsInPoll(thread)) {
        std::this_thread::yield();
    }
    ASSERT_FALSE(returned()) << "poll returned with nothing to report";
    usb_.setControlsElsewhere(kNode, {{"contrast", 40}});
    EXPECT_EQ(waiting.get(), POLLPRI);
}

}  // namespace
}  // namespace tando::testing

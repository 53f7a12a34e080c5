// The emulated camera's control events and the preloaded poll, seen from two handles of its
// video node opened in this process: what uvcvideo would queue for each, and what poll answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The parts of an event the tests compare. The timestamp differs from run to run and is left out,
// as are sequence and pending.
struct Received {
    std::uint32_t id;
    std::int32_t value;
    std::uint32_t changes;
    bool operator==(const Received&) const = default;
};

// Lets gtest print a mismatch readably: contrast set to 40 shows as {980901 = 40, changes 1}, and
// flags together with value as changes 3. The id is in hex, so std::dec has to put the stream back
// for the numbers after it.
std::ostream& operator<<(std::ostream& out, const Received& r) {
    return out << "{" << std::hex << r.id << std::dec << " = " << r.value << ", changes "
               << r.changes << "}";
}

// Gives each test a new camera with two handles subscribed to the same five controls. The tests
// write through browser_ and mostly listen on runner_, so that what a writer hears can be told
// from what the others hear. TearDown closes both handles while usb_ still exists.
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
        // V4L2 lets VIDIOC_DQEVENT wait on a blocking handle, while drain relies on the call
        // failing once nothing is queued.
        const int fd = ::open(kNode.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0);
        for (const std::uint32_t id :
             {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_CONTRAST,
              V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE}) {
            // Zeroed, so flags ask for neither feedback nor the initial value: a handle starts
            // with an empty queue and is not told of a change of value it made itself.
            v4l2_event_subscription subscription{};
            subscription.type = V4L2_EVENT_CTRL;
            subscription.id = id;
            EXPECT_EQ(::ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription), 0) << id;
        }
        return fd;
    }

    // A failed ASSERT leaves only this function; the calling test goes on and its own expectations
    // still run.
    static void set(int fd, std::uint32_t id, std::int32_t value) {
        v4l2_control control{id, value};
        ASSERT_EQ(::ioctl(fd, VIDIOC_S_CTRL, &control), 0) << id;
    }

    // Every event waiting for fd, oldest first.
    static std::vector<Received> drain(int fd) {
        std::vector<Received> events;
        v4l2_event event{};
        // Any failure ends the loop, not just an empty queue. Tests also call this with the result
        // unused, to drop events left by their preparation.
        while (::ioctl(fd, VIDIOC_DQEVENT, &event) == 0) {
            events.push_back({event.id, event.u.ctrl.value, event.u.ctrl.changes});
        }
        return events;
    }

    // Returns the revents of a single poll. The default timeout of 0 only looks and -1 waits
    // without limit. EXPECT is used because gtest's ASSERT needs a function returning void.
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
    // The cases share one camera, so each starts from the values the one before it left. In the
    // fourth, contrast 10 and then the temperature queue as contrast, temperature; contrast 20
    // refills the waiting slot and moves it to the end, so the runner reads temperature 3000, then
    // contrast 20, and never sees 10.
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
        // Draining both handles after each change also keeps its events out of the next case.
        EXPECT_EQ(drain(runner_), c.toRunner) << c.what;
        EXPECT_EQ(drain(browser_), c.toBrowser) << c.what;
    }
}

// A subscription that asks for the initial value hears it at once, as the control's flags and
// value; subscribing again to the same control tells nothing more, and no other handle hears
// of it.
TEST_F(EmulatedControlEvents, ASubscriptionAskingForTheInitialValueHearsItOnce) {
    set(browser_, V4L2_CID_CONTRAST, 40);
    // Drops the event of the write above, so that the check at the end sees only what the new
    // subscriptions might have caused. The browser made the write and has nothing to drop.
    drain(runner_);
    // A third handle, because the fixture's two are already subscribed to these controls.
    const int fd = ::open(kNode.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    for (int round = 1; round <= 2; ++round) {
        for (const std::uint32_t id : {V4L2_CID_CONTRAST, V4L2_CID_WHITE_BALANCE_TEMPERATURE}) {
            v4l2_event_subscription subscription{};
            subscription.type = V4L2_EVENT_CTRL;
            subscription.id = id;
            subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
            EXPECT_EQ(::ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription), 0) << id;
        }
        const auto told = drain(fd);
        // Only the first round creates the subscriptions. Its events come in the order of
        // subscribing, contrast with the 40 set above.
        if (round == 1) {
            EXPECT_EQ(told, (std::vector<Received>{
                                {V4L2_CID_CONTRAST, 40, kFlags | kValue},
                                {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 4600, kFlags | kValue}}));
        } else {
            EXPECT_TRUE(told.empty()) << "subscribed again";
        }
    }
    EXPECT_TRUE(drain(runner_).empty());
    EXPECT_TRUE(drain(browser_).empty());
    ::close(fd);
}

// Chromium's reset from a calibrated camera: only white balance automatic, off then on, gets
// through; what the temperature's event carries is what uvcvideo reads for it, from the camera
// when the camera's GET_INFO marks it auto-update, else from what it last knew.
TEST_F(EmulatedControlEvents, ChromiumsResetSwitchesAutomaticWhiteBalanceOnAndNothingElse) {
    // The second field is the temperature expected both in the event and from VIDIOC_G_CTRL: 4600
    // when it is read from the camera, 2800 when the value last known is kept.
    const struct {
        bool temperatureAutoUpdates;
        std::int32_t temperatureSeen;
    } cases[] = {{true, 4600}, {false, 2800}};
    for (const auto& c : cases) {
        ASSERT_TRUE(usb_.setAutoUpdate(kNode, "wb-temp", c.temperatureAutoUpdates));
        // Sets the same starting point for both cases, since the first leaves automatic white
        // balance on. These writes come from elsewhere and can queue events of their own, so both
        // handles are drained before the reset.
        ASSERT_TRUE(usb_.setControlsElsewhere(
            kNode, {{"wb-auto", 0}, {"wb-temp", 2800}, {"contrast", 1}, {"saturation", 50}}));
        drain(runner_);
        drain(browser_);

        std::string error;
        ASSERT_TRUE(usb_.resetControlsAsChromium(kNode, error)) << error;
        const std::vector<Received> told = {
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, c.temperatureSeen, kFlags | kValue},
            {V4L2_CID_AUTO_WHITE_BALANCE, 1, kValue}};
        EXPECT_EQ(drain(runner_), told) << c.temperatureAutoUpdates;
        EXPECT_EQ(drain(browser_), told) << c.temperatureAutoUpdates;
        // The handle must answer the same value as the event carried. In the second case that is
        // 2800 although the camera's own list, checked below, already has wb-temp=4600.
        v4l2_control temperature{V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0};
        ASSERT_EQ(::ioctl(runner_, VIDIOC_G_CTRL, &temperature), 0);
        EXPECT_EQ(temperature.value, c.temperatureSeen) << c.temperatureAutoUpdates;
        const auto controls = usb_.controls(kNode);
        // Contrast and saturation still have their starting values, so the reset did not get
        // through to them; the two white balance entries are what it did change.
        for (const auto* unchanged : {"contrast=1", "saturation=50", "wb-temp=4600", "wb-auto=1"}) {
            EXPECT_NE(std::find(controls.begin(), controls.end(), unchanged), controls.end())
                << unchanged << " (the camera's own temperature under automatic white balance)";
        }
        EXPECT_TRUE(usb_.journal(kNode).empty()) << "another program's writes";
    }
}

// A batch of controls is checked against ctrl_class before the driver sees it.
TEST_F(EmulatedControlEvents, BatchesPassOnlyWithTheClassAsTheKernelNamesIt) {
    const struct {
        const char* what;
        std::uint32_t which;
        int error;  // 0: set, and reported
    } cases[] = {
        {"the class's control ID, as Chromium passes it", V4L2_CID_USER_CLASS, EINVAL},
        {"another class", V4L2_CTRL_CLASS_CAMERA, EINVAL},
        {"the user class", V4L2_CTRL_CLASS_USER, 0},
        {"the current values", V4L2_CTRL_WHICH_CUR_VAL, 0},
    };
    // Goes up before each batch, giving 11, 12, 13 and 14, so a value left by an earlier case
    // cannot pass for the one just sent.
    std::int32_t contrast = 10;
    for (const auto& c : cases) {
        v4l2_ext_control values[2]{};
        values[0].id = V4L2_CID_CONTRAST;
        values[0].value = ++contrast;
        values[1].id = V4L2_CID_SATURATION;
        values[1].value = 70;
        v4l2_ext_controls batch{};
        batch.which = c.which;
        batch.count = 2;
        batch.controls = values;
        // errno means something only after a failed call, hence the explicit 0 for success.
        const int result = ::ioctl(browser_, VIDIOC_S_EXT_CTRLS, &batch) == 0 ? 0 : errno;
        EXPECT_EQ(result, c.error) << c.what;
        const auto told = drain(runner_);
        const auto controls = usb_.controls(kNode);
        const bool set = std::find(controls.begin(), controls.end(),
                                   "contrast=" + std::to_string(contrast)) != controls.end();
        if (c.error != 0) {
            // An error_idx equal to count, here 2, is how V4L2 says that the batch was refused as
            // a whole and no single control is to blame.
            EXPECT_EQ(batch.error_idx, 2U) << c.what;
            EXPECT_TRUE(told.empty()) << c.what;
            EXPECT_FALSE(set) << c.what;
        } else {
            EXPECT_EQ(told, (std::vector<Received>{{V4L2_CID_CONTRAST, contrast, kValue}}))
                << c.what << " (saturation is not subscribed)";
            EXPECT_TRUE(set) << c.what;
        }
    }
}

TEST_F(EmulatedControlEvents, PollShowsWaitingEventsAndNeverReadiness) {
    EXPECT_EQ(pollFor(runner_, POLLPRI), 0) << "nothing waits yet";
    // poll reports POLLERR without being asked for it. It depends on POLLIN being requested: the
    // same idle handle answered 0 to POLLPRI alone.
    EXPECT_EQ(pollFor(runner_, POLLIN | POLLPRI), POLLERR) << "no stream: nothing to read";

    set(browser_, V4L2_CID_CONTRAST, 40);
    EXPECT_EQ(pollFor(runner_, POLLPRI), POLLPRI);
    EXPECT_EQ(pollFor(runner_, POLLPRI), POLLPRI) << "still waiting until dequeued";
    EXPECT_EQ(pollFor(browser_, POLLPRI), 0) << "the writer is not told";
    EXPECT_EQ(drain(runner_).size(), 1U);
    EXPECT_EQ(pollFor(runner_, POLLPRI), 0) << "dequeued";

    usb_.unplugVideoNode(kNode);
    // The queue was drained just above, so POLLPRI does not stand for a waiting event here; it
    // comes with the hang-up.
    EXPECT_EQ(pollFor(runner_, POLLPRI), POLLERR | POLLHUP | POLLPRI) << "gone";
}

// Whether the thread sleeps in the kernel in poll or ppoll.
bool sleepsInPoll(pid_t thread) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    // The first field is the number of the call the thread is blocked in. For a running thread the
    // file holds a word instead, which does not parse, so the result matches neither call; if the
    // file cannot be opened, number stays -1.
    syscall >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

TEST_F(EmulatedControlEvents, PollBlocksUntilAnEventComes) {
    ASSERT_EQ(pollFor(runner_, POLLPRI), 0);
    // Carries the kernel's thread id, which the path under /proc needs and std::thread::id does
    // not give. Declared before the future, whose destructor waits for the thread, so the promise
    // outlives its use there.
    std::promise<pid_t> started;
    auto waiting = std::async(std::launch::async, [&started, fd = runner_] {
        started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        return pollFor(fd, POLLPRI, -1);
    });
    const pid_t thread = started.get_future().get();
    const auto returned = [&] {
        return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // Ends when the thread is asleep in poll or has returned too early. The event is sent only
    // after that, so it has to wake a sleeping poll and cannot be found waiting at the call.
    while (!returned() && !sleepsInPoll(thread)) {
        std::this_thread::yield();
    }
    ASSERT_FALSE(returned()) << "poll returned with nothing to report";
    usb_.setControlsElsewhere(kNode, {{"contrast", 40}});
    // The poll has no time limit, so a missing wake-up shows as the test hanging here, not as a
    // wrong value.
    EXPECT_EQ(waiting.get(), POLLPRI);
}

}  // namespace
}  // namespace tando::testing

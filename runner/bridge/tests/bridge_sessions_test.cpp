/*
 * Exercises who may control a camera and for how long, through CameraBridge::control() and
 * expire(). The bridge gets a fake clock, so takeover and expiry are tested to the nanosecond
 * without waiting, and a fake device that records each exposure request and can be made to fail.
 * Tests usually claim a camera, change time, state or the set of cameras, and then check the
 * reply, the session on the record and the recorded device calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "bridge_documents.h"
#include "support/bridge_test_support.h"

namespace tando {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeDevice;
using testing::kToken;

// Both ids have 16 characters, the shortest length that the bridge accepts.
const std::string kTabA = "tab-a-0123456789";
const std::string kTabB = "tab-b-0123456789";

class BridgeSessions : public ::testing::Test {
  protected:
    // The cameras of a test share one fake device, so its call list holds the requests to all of
    // them in order.
    std::shared_ptr<Camera> addCamera(std::int32_t vid, std::int32_t pid,
                                      const std::string& state = "configured") {
        return bridge.add(vid, pid, state, device.setter());
    }
    std::shared_ptr<Camera> addFullSpectrum(const std::string& state = "configured") {
        return addCamera(0x2B16, 0x6689, state);
    }
    std::shared_ptr<Camera> addIr(const std::string& state = "configured") {
        return addCamera(0x16D0, 0x14CF, state);
    }
    // Sends a valid request at 30 fps to the first camera added, so a test spells out only what it
    // varies.
    Reply act(const std::string& session, const std::string& action, bool autoMode = true,
              std::int32_t step = 0, const std::string& id = "camera-1") {
        return bridge.control(id, session, action, autoMode, step, 30.0);
    }
    // The status is not part of the body, so any number will do here.
    static std::string error(const char* name) { return errorReply(0, name).body; }

    // The clock and the device are declared before the bridge so that they are destroyed after it,
    // as the bridge holds functions obtained from both.
    FakeClock clock;
    FakeDevice device;
    CameraBridge bridge{clock.function(), kToken};
};

TEST_F(BridgeSessions, ArgumentsAreCheckedBeforeTheCamera) {
    addFullSpectrum();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::size_t sessionLength;
        std::int32_t step;
        double fps;
        int status;
    };
    // Each limit is tried on both sides: session lengths 16 to 64, steps -5 to 5 and rates 1 to
    // 120 are accepted with their end values. Infinity and NaN are refused as rates.
    const Case cases[] = {
        {15, 0, 30, 400},  {16, 0, 30, 200},    {64, 0, 30, 200},   {65, 0, 30, 400},
        {16, 6, 30, 400},  {16, -6, 30, 400},   {16, 5, 30, 200},   {16, -5, 30, 200},
        {16, 0, 0.5, 400}, {16, 0, 120.5, 400}, {16, 0, inf, 400},  {16, 0, nan, 400},
        {16, 0, 1.0, 200}, {16, 0, 120.0, 200}, {16, 0, -inf, 400},
    };
    for (const auto& c : cases) {
        const std::string session(c.sessionLength, 's');
        const Reply reply = bridge.control("camera-1", session, "claim", false, c.step, c.fps);
        EXPECT_EQ(reply.status, c.status) << c.sessionLength << " " << c.step << " " << c.fps;
        if (c.status == 400) {
            EXPECT_EQ(reply.body, error("invalid"));
        } else {
            // Frees the camera again, since the next accepted case may use a session of another
            // length and would find it in use.
            EXPECT_EQ(act(session, "release").status, 200);
        }
    }
}

TEST_F(BridgeSessions, UnknownCameraIsDisconnected) {
    EXPECT_EQ(act(kTabA, "claim").body, error("disconnected"));
    EXPECT_EQ(act(kTabA, "claim").status, 404);
}

// A claim ignores the mode, step and rate it was sent and asks for automatic at step 0. A set
// keeps its mode and step, but the rate still comes from the camera type: 30 for full spectrum and
// 60 for ir, whatever the request says.
TEST_F(BridgeSessions, ClaimSwitchesToAutomaticAtTheTypeRate) {
    addFullSpectrum();
    addIr();
    const Reply reply = bridge.control("camera-1", kTabA, "claim", false, 3, 120.0);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(bridge.control("camera-2", kTabA, "claim", false, 3, 7.0).status, 200);
    EXPECT_EQ(bridge.control("camera-2", kTabA, "set", false, -2, 1.0).status, 200);
    const auto calls = device.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].autoMode);
    EXPECT_EQ(calls[0].step, 0);
    EXPECT_EQ(calls[0].fps, 30.0);
    EXPECT_TRUE(calls[1].autoMode);
    EXPECT_EQ(calls[1].fps, 60.0);
    EXPECT_FALSE(calls[2].autoMode);
    EXPECT_EQ(calls[2].step, -2);
    EXPECT_EQ(calls[2].fps, 60.0);
    EXPECT_NE(reply.body.find(R"({"available":true,"auto":true,"step":0,)"), std::string::npos);
}

TEST_F(BridgeSessions, HolderActionsKeepTheCameraAndRepeatedClaimSkipsTheDevice) {
    auto camera = addFullSpectrum();
    ASSERT_EQ(act(kTabA, "claim").status, 200);
    const Reply set = act(kTabA, "set", false, 2);
    ASSERT_EQ(set.status, 200);
    EXPECT_NE(set.body.find(R"("auto":false,"step":2,"seconds":0.0233,)"), std::string::npos);
    // Still within the ten seconds in which nobody else could take over.
    clock.advance(9s);
    const Reply again = act(kTabA, "claim");
    EXPECT_EQ(again.body, set.body);
    EXPECT_EQ(act(kTabA, "heartbeat").body, set.body);
    // The two calls are the first claim and the set. A repeated claim must not reach the device,
    // because it would switch the manual exposure back to automatic.
    EXPECT_EQ(device.calls().size(), 2u);
    EXPECT_EQ(act(kTabA, "release").status, 200);
    // An empty session is what marks a camera as free.
    EXPECT_TRUE(camera->session.empty());
    EXPECT_TRUE(device.calls().back().autoMode);
    EXPECT_EQ(act(kTabB, "claim").status, 200);
}

TEST_F(BridgeSessions, HolderActionRefreshesTheGraceAndTheLifetime) {
    for (const char* action : {"heartbeat", "claim"}) {
        SCOPED_TRACE(action);
        // These hide the fixture's members, so each action starts with its own clock, device and
        // unclaimed camera.
        FakeClock clock;
        FakeDevice device;
        CameraBridge bridge{clock.function(), kToken};
        auto camera = bridge.add(0x2B16, 0x6689, "configured", device.setter());
        ASSERT_EQ(bridge.control("camera-1", kTabA, "claim", true, 0, 30).status, 200);
        clock.advance(9s);
        ASSERT_EQ(bridge.control("camera-1", kTabA, action, true, 0, 30).status, 200);
        // Now 15 s after the first claim but only 6 s after the second action, so the refusal
        // below shows that the action restarted the ten seconds.
        clock.advance(6s);
        EXPECT_EQ(bridge.control("camera-1", kTabB, "claim", true, 0, 30).body, error("inUse"));
        // Brings the time since the first claim to 185 s, past the 180 s lifetime, and the time
        // since the last action to 176 s, still inside it.
        clock.advance(170s);
        bridge.expire(false);
        EXPECT_EQ(camera->session, kTabA) << "176 s after the last action";
    }
}

TEST_F(BridgeSessions, TakeoverOnlyAfterTenSecondsOfSilence) {
    addFullSpectrum();
    ASSERT_EQ(act(kTabA, "claim").status, 200);
    // Exactly ten seconds is not yet enough; the silence has to be longer. The refused claim does
    // not restart the period either, or one more nanosecond would not let the next one through.
    clock.advance(10s);
    EXPECT_EQ(act(kTabB, "claim").body, error("inUse"));
    clock.advance(1ns);
    EXPECT_EQ(act(kTabB, "claim").status, 200);
    // Once replaced, the old holder is told that the camera is in use for each action, including a
    // heartbeat, and not that its session expired.
    for (const char* action : {"heartbeat", "set", "release", "claim"}) {
        const Reply reply = act(kTabA, action);
        EXPECT_EQ(reply.status, 409) << action;
        EXPECT_EQ(reply.body, error("inUse")) << action;
    }
}

// A second camera of the same type blocks claim and set for both, whether held or free. Heartbeat
// and release stay possible, so the holder can keep the camera or give it up.
TEST_F(BridgeSessions, TwoCamerasOfOneTypeAreAmbiguousForClaimAndSet) {
    addFullSpectrum();
    ASSERT_EQ(act(kTabA, "claim").status, 200);
    addIr();
    EXPECT_EQ(act(kTabA, "set", false, 1).status, 200) << "one of each type is fine";
    addFullSpectrum();
    EXPECT_EQ(act(kTabA, "claim").body, error("ambiguous"));
    EXPECT_EQ(act(kTabA, "set", false, 1).body, error("ambiguous"));
    EXPECT_EQ(act(kTabA, "heartbeat").status, 200);
    EXPECT_EQ(act(kTabA, "release").status, 200);
    EXPECT_EQ(act(kTabB, "claim", true, 0, "camera-3").body, error("ambiguous"));
}

TEST_F(BridgeSessions, CalibrationStatesRefuseDeviceActions) {
    auto target = addFullSpectrum();
    ASSERT_EQ(act(kTabA, "claim").status, 200);
    // This camera is not the one being controlled: one camera in calibration is enough to hold
    // back device actions on the others. A heartbeat passes because it does not touch the device.
    auto other = addIr("configuring");
    for (const char* action : {"claim", "set", "release"}) {
        EXPECT_EQ(act(kTabA, action).body, error("configuring")) << action;
    }
    EXPECT_EQ(act(kTabA, "heartbeat").status, 200);
    bridge.remove(other);
    // With the other camera gone, the target's own state decides. A failed calibration is reported
    // as reconnectRequired, the same answer as for that state itself.
    for (const char* state : {"failed", "reconnectRequired", "configuring"}) {
        bridge.state(target, state);
        const char* expected =
            std::string(state) == "configuring" ? "configuring" : "reconnectRequired";
        EXPECT_EQ(act(kTabA, "set").body, error(expected)) << state;
        EXPECT_EQ(act(kTabA, "claim").body, error(expected)) << state;
    }
    // Only the first claim reached the device; the refusals came before any request.
    EXPECT_EQ(device.calls().size(), 1u);
}

TEST_F(BridgeSessions, ActionsOfANonHolderOnAFreeCamera) {
    addFullSpectrum();
    struct Case {
        const char* action;
        int status;
        const char* error;
    };
    // With no holder, the known actions other than claim answer expired, while an unknown or empty
    // action is invalid.
    const Case cases[] = {
        {"heartbeat", 409, "expired"}, {"set", 409, "expired"}, {"release", 409, "expired"},
        {"reclaim", 400, "invalid"},   {"", 400, "invalid"},
    };
    for (const auto& c : cases) {
        const Reply reply = act(kTabA, c.action);
        EXPECT_EQ(reply.status, c.status) << c.action;
        EXPECT_EQ(reply.body, error(c.error)) << c.action;
    }
    EXPECT_TRUE(device.calls().empty());
}

TEST_F(BridgeSessions, FailedDeviceRequestFreesTheCameraAndMarksItUnavailable) {
    auto camera = addFullSpectrum();
    ASSERT_EQ(act(kTabA, "claim").status, 200);
    ASSERT_EQ(act(kTabA, "set", false, 4).status, 200);
    // Step 4 has succeeded by now, so the failing request for step 5 shows which values survive:
    // the record keeps the last mode and step that worked and only loses its availability and its
    // session.
    device.fail();
    const Reply reply = act(kTabA, "set", false, 5);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, error("exposureUnavailable"));
    EXPECT_TRUE(camera->session.empty());
    EXPECT_FALSE(camera->exposure.available);
    EXPECT_FALSE(camera->exposure.autoMode);
    EXPECT_EQ(camera->exposure.step, 4);
    EXPECT_NE(bridge.status().find(R"("available":false,"auto":false,"step":4,)"),
              std::string::npos);
}

TEST_F(BridgeSessions, DeviceRequestRunsWithoutTheMutexAndNoticesAnUnplug) {
    auto camera = addFullSpectrum();
    bool mutexFree = false;
    device.onRequest([&] {
        // Tried from another thread, because calling try_lock() on a std::mutex that the calling
        // thread already holds is undefined. The result is collected before remove() is called.
        mutexFree = std::async(std::launch::async, [&] {
                        const bool locked = bridge.mutex.try_lock();
                        if (locked) {
                            bridge.mutex.unlock();
                        }
                        return locked;
                    }).get();
        // Unplugs the camera in the middle of its own request. The device reports success, but the
        // claim must still answer disconnected and not hand out a camera that is gone.
        bridge.remove(camera);
    });
    const Reply reply = act(kTabA, "claim");
    EXPECT_TRUE(mutexFree);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, error("disconnected"));
    EXPECT_EQ(act(kTabA, "heartbeat").body, error("disconnected"));
}

TEST_F(BridgeSessions, ExpiryAfterOneHundredEightySecondsOfSilence) {
    addFullSpectrum();
    addIr();
    EXPECT_FALSE(bridge.nextExpiration());
    const SteadyTime start = clock.now();
    ASSERT_EQ(act(kTabA, "claim").status, 200);
    clock.advance(60s);
    ASSERT_EQ(act(kTabB, "claim", true, 0, "camera-2").status, 200);
    // The earliest deadline counts: the first camera was claimed 60 s before the second.
    EXPECT_EQ(bridge.nextExpiration(), start + 180s);

    // One nanosecond short of 180 s, so both claims remain the only device calls. Unlike a
    // takeover, expiry happens at the limit itself and not after it.
    clock.advance(120s - 1ns);
    bridge.expire(false);
    EXPECT_EQ(device.calls().size(), 2u);
    clock.advance(1ns);
    bridge.expire(false);  // hands the release to the camera's call thread
    device.waitForCalls(3);
    ASSERT_EQ(device.calls().size(), 3u);
    EXPECT_TRUE(device.calls().back().autoMode);
    EXPECT_EQ(act(kTabA, "heartbeat").body, error("expired"));
    // The second camera is left, with its own deadline 240 s after the start.
    EXPECT_EQ(bridge.nextExpiration(), start + 60s + 180s);
}

TEST_F(BridgeSessions, ExpireAllFreesEveryCameraEvenWhenTheReleaseIsRefused) {
    auto first = addFullSpectrum();
    auto second = addIr();
    ASSERT_EQ(act(kTabA, "claim").status, 200);
    ASSERT_EQ(act(kTabB, "claim", true, 0, "camera-2").status, 200);
    // One camera in calibration makes the bridge refuse the release of both, yet both sessions
    // must end. Otherwise a stop could leave cameras held.
    bridge.state(second, "configuring");
    bridge.expire(true);
    EXPECT_TRUE(first->session.empty());
    EXPECT_TRUE(second->session.empty());
    EXPECT_FALSE(bridge.nextExpiration());
    EXPECT_EQ(device.calls().size(), 2u) << "refused releases never reach the device";
}

}  // namespace
}  // namespace tando

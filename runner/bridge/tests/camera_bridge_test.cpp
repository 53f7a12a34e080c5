/*
 * Checks the camera registry of the bridge apart from sessions and devices: the combined state,
 * the reports sent on changes, the life of a record after removal, and the ids. Two small tests
 * cover the camera type and the random token. The fixture collects each reported state in a list,
 * so tests compare whole sequences and notice missing as well as extra reports.
 */
#include <gtest/gtest.h>

#include <set>

#include "camera_bridge.h"

namespace tando {
namespace {

struct RecordingBridge : ::testing::Test {
    CameraBridge bridge{std::chrono::steady_clock::now, "t"};
    std::vector<std::string> reports;
    void SetUp() override {
        bridge.onState = [this](const std::string& s) { reports.push_back(s); };
    }
    std::shared_ptr<Camera> add(const std::string& state) {
        return bridge.add(kFullSpectrumVid, kFullSpectrumPid, state, nullptr);
    }
};

// The order is configuring, reconnectRequired, failed, configured, and waiting when there is no
// camera. The order in which cameras were added does not matter.
TEST_F(RecordingBridge, AggregateFollowsPrecedence) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "waiting"},
        {{"configured"}, "configured"},
        {{"configured", "failed"}, "failed"},
        {{"configured", "failed", "reconnectRequired"}, "reconnectRequired"},
        {{"reconnectRequired", "configuring", "failed"}, "configuring"},
    };
    for (const auto& [states, expected] : cases) {
        CameraBridge fresh{std::chrono::steady_clock::now, "t"};
        for (const auto& s : states) {
            fresh.add(1, 2, s, nullptr);
        }
        // aggregateStateLocked() is called with the mutex already held by the caller.
        std::lock_guard lock(fresh.mutex);
        EXPECT_EQ(fresh.aggregateStateLocked(), expected);
    }
}

TEST_F(RecordingBridge, EveryChangeReportsEvenWhenTheAggregateStays) {
    auto first = add("configured");
    add("configured");
    bridge.state(first, "configured");
    // Two additions and a state change to the same value give three equal reports.
    EXPECT_EQ(reports, (std::vector<std::string>{"configured", "configured", "configured"}));
}

TEST_F(RecordingBridge, RemovedCameraIsFrozenAndStillReports) {
    auto camera = add("configuring");
    bridge.remove(camera);
    bridge.state(camera, "configured");
    bridge.remove(camera);
    bridge.remove(nullptr);
    EXPECT_FALSE(camera->connected);
    EXPECT_EQ(camera->state, "configuring");
    // The three calls after the first removal add a single report between them, and none of them
    // alters the record.
    EXPECT_EQ(reports, (std::vector<std::string>{"configuring", "waiting", "waiting"}));
}

TEST_F(RecordingBridge, IdsAreNeverReusedAndSortBytewise) {
    for (int i = 0; i < 11; ++i) {
        auto camera = add("configured");
        // The third camera leaves early. Its number stays unused, so camera-4 follows camera-2 and
        // the next addition is camera-12.
        if (i == 2) {
            bridge.remove(camera);
        }
    }
    std::vector<std::string> ids;
    for (const auto& [id, camera] : bridge.cameras) {
        ids.push_back(id);
    }
    EXPECT_EQ(ids.front(), "camera-1");
    EXPECT_EQ(ids[1], "camera-10");
    EXPECT_EQ(ids[2], "camera-11");
    EXPECT_EQ(ids[3], "camera-2");
    EXPECT_EQ(ids[4], "camera-4");
    EXPECT_EQ(add("configured")->id, "camera-12");
}

TEST(CameraType, OnlyTheCalibratedPairIsFullSpectrum) {
    Camera camera;
    camera.vid = 11030;
    camera.pid = 26249;
    EXPECT_STREQ(cameraType(camera), "full_spectrum");
    // The vendor id alone does not decide: with another product id the same vendor counts as ir.
    camera.pid = 0x14CF;
    EXPECT_STREQ(cameraType(camera), "ir");
}

TEST(RandomToken, Is64LowercaseHexDigitsAndFresh) {
    const auto token = randomToken();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, randomToken());
}

}  // namespace
}  // namespace tando

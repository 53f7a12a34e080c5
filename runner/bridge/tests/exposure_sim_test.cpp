/*
 * Runs setRuntimeExposure() against simulated USB cameras and judges it by the camera's controls
 * and its request log as well as by the result. Each attach() configures a camera through keys
 * such as its modes, range or a stalling control, and makes it the one that requests() and
 * control() look at. The tests cover successful settings, cameras refused before any write, and
 * failures after the mode write, where automatic mode must be restored.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "exposure.h"
#include "support/in_process_sim.h"

namespace tando {
namespace {

using Lines = std::vector<std::string>;

// setRuntimeExposure against virtual cameras of an in-process simulated bus.
class ExposureOnVirtualCamera : public testing::InProcessSim {
  protected:
    // Attaches a camera at a fresh location and returns its registry service.
    platform::Service attach(const std::string& keys) {
        // A new location for each camera keeps its log free of earlier requests, so a loop can
        // attach one camera per case.
        location_ = "0x0" + std::to_string(++attached_) + "000000";
        return InProcessSim::attach(location_, "2b16 6689 " + keys);
    }

    Lines requests() {
        auto lines = sim("requests " + location_);
        lines.pop_back();  // "end"
        return lines;
    }

    std::string control(const std::string& name) { return InProcessSim::control(location_, name); }

    bool anySetCur() {
        const auto all = requests();
        // 0x21 is the request type of writes; reads carry 0xa1.
        return std::any_of(all.begin(), all.end(),
                           [](const std::string& r) { return r.starts_with("0x21"); });
    }

    std::string location_;
    int attached_ = 0;
};

TEST_F(ExposureOnVirtualCamera, AutomaticUsesAperturePriorityWhenSupported) {
    // Without keys the camera offers mask 0x09, so aperture priority (8) is chosen; mask 0x03
    // leaves only plain automatic (2).
    const std::pair<std::string, std::string> cases[] = {{"", "8"}, {"ae-modes=0x03", "2"}};
    for (const auto& [keys, mode] : cases) {
        auto camera = attach(keys);
        Exposure out;
        ASSERT_TRUE(setRuntimeExposure(camera, true, 0, 30.0, out)) << keys;
        EXPECT_EQ(control("ae-mode"), mode);
        EXPECT_TRUE(out.available);
        EXPECT_TRUE(out.autoMode);
        EXPECT_EQ(out.step, 0);
        // In automatic mode this is the time read back from the camera, not a value of the scale.
        EXPECT_DOUBLE_EQ(out.seconds, 0.0156);
        EXPECT_DOUBLE_EQ(out.steps[10], 0.0333);
    }
}

TEST_F(ExposureOnVirtualCamera, ManualStepsSendTheScaleValue) {
    auto camera = attach("");
    Exposure out;
    ASSERT_TRUE(setRuntimeExposure(camera, false, 5, 30.0, out));
    EXPECT_EQ(control("ae-mode"), "1");
    // Step 5 is the top of the scale: one frame at 30 fps is 333.3 units, snapped down to 333.
    // Step -5 is the minimum, 1.
    EXPECT_EQ(control("exposure-time"), "333");
    EXPECT_FALSE(out.autoMode);
    EXPECT_EQ(out.step, 5);
    EXPECT_DOUBLE_EQ(out.seconds, 0.0333);

    ASSERT_TRUE(setRuntimeExposure(camera, false, -5, 30.0, out));
    EXPECT_EQ(control("exposure-time"), "1");

    // The fields are request type, request, selector, terminal and interface, length and data.
    // Each setting takes eight requests: four to read the capability, then mode and time written
    // and read back in that order. The data is little-endian, so the maximum 88130000 is 0x1388 or
    // 5000 units, and 4d010000 is 333.
    EXPECT_EQ(requests(), (Lines{
                              "0xa1 0x84 0x0200 0x0100 1 09",
                              "0xa1 0x82 0x0400 0x0100 4 01000000",
                              "0xa1 0x83 0x0400 0x0100 4 88130000",
                              "0xa1 0x84 0x0400 0x0100 4 01000000",
                              "0x21 0x01 0x0200 0x0100 1 01",
                              "0x21 0x01 0x0400 0x0100 4 4d010000",
                              "0xa1 0x81 0x0200 0x0100 1 01",
                              "0xa1 0x81 0x0400 0x0100 4 4d010000",
                              "0xa1 0x84 0x0200 0x0100 1 09",
                              "0xa1 0x82 0x0400 0x0100 4 01000000",
                              "0xa1 0x83 0x0400 0x0100 4 88130000",
                              "0xa1 0x84 0x0400 0x0100 4 01000000",
                              "0x21 0x01 0x0200 0x0100 1 01",
                              "0x21 0x01 0x0400 0x0100 4 01000000",
                              "0xa1 0x81 0x0200 0x0100 1 01",
                              "0xa1 0x81 0x0400 0x0100 4 01000000",
                          }));
}

TEST_F(ExposureOnVirtualCamera, UnusableCamerasAreNeverSwitched) {
    const char* cases[] = {
        "ae-modes=0x08",   // no manual mode
        "ae-modes=0x05",   // neither automatic nor aperture priority
        "exposure-min=0",  // no usable range
        "exposure-min=100 exposure-max=50",
        "no-video-control",
        "terminal-id=0",
    };
    for (const char* keys : cases) {
        auto camera = attach(keys);
        Exposure out;
        EXPECT_FALSE(setRuntimeExposure(camera, false, 0, 30.0, out)) << keys;
        // The result alone would not show a camera that was switched and then restored, so the log
        // must hold no write at all.
        EXPECT_FALSE(anySetCur()) << keys;
        EXPECT_EQ(control("ae-mode"), "8") << keys;
    }
    // Without a terminal nothing is sent at all.
    Exposure out;
    EXPECT_FALSE(setRuntimeExposure(attach("no-video-control"), true, 0, 30.0, out));
    EXPECT_TRUE(requests().empty());
}

TEST_F(ExposureOnVirtualCamera, ZeroResolutionActsAsOne) {
    auto camera = attach("exposure-res=0");
    Exposure out;
    ASSERT_TRUE(setRuntimeExposure(camera, false, 5, 30.0, out));
    EXPECT_EQ(control("exposure-time"), "333");
}

TEST_F(ExposureOnVirtualCamera, ReadbackVerdictRestoresAutomaticMode) {
    struct Case {
        std::string keys;
        bool autoMode;
        std::string warning;
    };
    // In the first case the minimum of 400 units is longer than a frame, so the whole scale
    // collapses to 0.04 s and the time is refused at 30 fps. In the second the time is right at
    // 333 units, but the camera still reports mode 8 after the manual write.
    const Case cases[] = {
        {"exposure-min=400", false, "seconds=0.040000"},
        {"ae-readback=auto", false, "mode=8 seconds=0.033300"},
    };
    for (const auto& c : cases) {
        auto camera = attach(c.keys);
        Exposure out;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(setRuntimeExposure(camera, c.autoMode, 5, 30.0, out)) << c.keys;
        const auto log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[WARN] Exposure readback not ready: mode="), std::string::npos);
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        // The last request must write mode 8 again, so the camera is not left in manual mode.
        EXPECT_EQ(requests().back(), "0x21 0x01 0x0200 0x0100 1 08") << c.keys;
    }
}

TEST_F(ExposureOnVirtualCamera, FailedTransferOfAManualRequestRestoresAutomaticMode) {
    struct Case {
        std::string keys;
        std::string warning;
    };
    // The cases fail at successive points after the switch to manual: writing the time, reading
    // the time back and reading the mode back. In the log, request 1 is the write and 129, or
    // 0x81, reads the current value. The mode is read first, so in the last case the time is not
    // read at all.
    const Case cases[] = {
        {"stall=4", "[WARN] Exposure transfer failed: request=1 selector=4 0xe000404f (unknown)"},
        {"get-cur-stall=4",
         "[WARN] Exposure transfer failed: request=129 selector=4 0xe000404f (unknown)"},
        {"get-cur-stall=2",
         "[WARN] Exposure transfer failed: request=129 selector=2 0xe000404f (unknown)"},
    };
    for (const auto& c : cases) {
        auto camera = attach(c.keys);
        Exposure out;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(setRuntimeExposure(camera, false, 5, 30.0, out)) << c.keys;
        const auto log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        EXPECT_EQ(requests().back(), "0x21 0x01 0x0200 0x0100 1 08") << c.keys;
        // The log shows only that the write was sent; this shows that the camera accepted it.
        EXPECT_EQ(control("ae-mode"), "8") << c.keys;
    }
}

}  // namespace
}  // namespace tando

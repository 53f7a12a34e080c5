// The real runner on the linux backend, against USB devices emulated in sysfs, uevents and
// ioctls: a UVC camera held by uvcvideo (V4L2 controls) and one held by no driver (usbfs).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include <unistd.h>

#include "emulated_usb.h"
#include "support/bridge_http_client.h"
#include "support/runner_fixture.h"
#include "support/test_binaries.h"

namespace tando::testing {
namespace {

constexpr std::uint16_t kPort = 47831;
const std::string kVideoNode = "/dev/video0";
const std::string kUsbfsNode = "/dev/bus/usb/001/007";
const std::string kTab = "tab-a-0123456789";
const std::vector<std::string> kCalibration = {"wb-auto=0",  "wb-temp=2800",  "wb-auto=0",
                                               "contrast=1", "saturation=50", "backlight=0"};

EmulatedDevice videoCamera() {
    EmulatedDevice camera;
    camera.sysname = "1-2.3";
    camera.deviceNumber = 5;
    camera.productName = "Full Spectrum Camera";
    camera.videoNode = kVideoNode;
    return camera;
}

EmulatedDevice driverlessCamera() {
    EmulatedDevice camera;
    camera.sysname = "1-4";
    camera.deviceNumber = 7;
    camera.productName = "Full Spectrum Camera";
    return camera;
}

class LinuxBackendEndToEnd : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure() && runner_) {
            for (const auto& line : runner_->lines()) {
                std::printf("runner| %s\n", line.c_str());
            }
            for (const auto& line : runner_->errorLines()) {
                std::printf("runner stderr| %s\n", line.c_str());
            }
        }
        runner_.reset();
    }

    void startRunner(const std::vector<std::string>& arguments = {}) {
        launch(runnerBinary(), arguments);
    }

    // The runner without the superuser's power to open any file, as a desktop user runs it:
    // as root, with that power dropped from what it may ever hold.
    void startRunnerWithoutFileOverride(const std::vector<std::string>& arguments) {
        if (::geteuid() != 0) {
            launch(runnerBinary(), arguments);
            return;
        }
        const std::string dropped = "-dac_override,-dac_read_search";
        std::vector<std::string> wrapped = {"--bounding-set=" + dropped, "--inh-caps=" + dropped,
                                            "--", runnerBinary()};
        wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
        launch("/usr/bin/setpriv", wrapped);
    }

    void launch(const std::string& program, const std::vector<std::string>& arguments) {
        auto env = usb_.environment();
        env.emplace_back("TANDO_USB_BACKEND", "linux");
        runner_ = std::make_unique<ChildProcess>(program, arguments, env);
        ASSERT_TRUE(runner_->waitFor(kAgentAlive)) << ::testing::PrintToString(runner_->lines());
    }

    void stopRunner() {
        runner_->closeInput();
        EXPECT_EQ(runner_->waitExit(), 0) << ::testing::PrintToString(runner_->errorLines());
    }

    bool waitForLine(const std::string& pattern) {
        return runner_
            ->waitForLine([&](const std::string& line) { return matchesPattern(line, pattern); })
            .has_value();
    }

    HttpResponse control(const std::string& action, int step, bool autoMode) {
        const std::string body =
            parseResponse(testing::exchange(kPort, pageRequest("GET /v1/status"))).body;
        const std::size_t at = body.find(R"("token":")");
        const std::string token = at == std::string::npos ? "" : body.substr(at + 9, 64);
        const std::string target = "POST /v1/control?id=camera-1&session=" + kTab +
                                   "&action=" + action + "&step=" + std::to_string(step) +
                                   "&fps=30&auto=" + (autoMode ? "1" : "0");
        return parseResponse(
            testing::exchange(kPort, pageRequest(target, "X-Tando-Token: " + token + "\r\n")));
    }

    EmulatedUsb usb_{{kVideoNode, kUsbfsNode}};
    std::unique_ptr<ChildProcess> runner_;
};

TEST_F(LinuxBackendEndToEnd, LiveAddCalibratesThroughV4l2AndRemovalKeepsTheIdentity) {
    startRunner();
    const std::string syspath = usb_.add(videoCamera());
    ASSERT_TRUE(waitForLine("[INFO] Apply result for locationID=0x01230000: SUCCESS"));
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    EXPECT_EQ(usb_.journal(kVideoNode), kCalibration);
    EXPECT_EQ(findInOrder(runner_->lines(),
                          {"[INFO] IOKit device-attached callback fired",
                           "[INFO] Apply worker started for device name='Full Spectrum Camera' "
                           "vid=0x2b16 pid=0x6689 locationID=0x01230000",
                           "[INFO] attach+{n}ms attempt={n} USBDeviceOpen: 0x00000000 "
                           "(kIOReturnSuccess)"}),
              "");

    usb_.remove(syspath);
    ASSERT_TRUE(
        waitForLine("[INFO] Removed/matched USB device: name='Full Spectrum Camera' "
                    "vid=0x2b16 pid=0x6689 locationID=0x01230000 service=0x{h}"));
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE waiting"));
    stopRunner();
}

TEST_F(LinuxBackendEndToEnd, OpenWaitsWhileUvcvideoIsBinding) {
    startRunner();
    auto camera = videoCamera();
    camera.boundAtPlugIn = false;
    const std::string syspath = usb_.add(camera);
    ASSERT_TRUE(
        waitForLine("[INFO] attach+{n}ms attempt=2 USBDeviceOpen: 0xe00002c5 "
                    "(kIOReturnExclusiveAccess)"));
    EXPECT_EQ(usb_.journal(kVideoNode), std::vector<std::string>{});
    usb_.bind(syspath, camera);
    ASSERT_TRUE(waitForLine("[INFO] Apply result for locationID=0x01230000: SUCCESS"));
    EXPECT_EQ(usb_.journal(kVideoNode), kCalibration);
    stopRunner();
}

TEST_F(LinuxBackendEndToEnd, ValueTheDriverClampsIsReportedAsRefused) {
    // Below the camera's 2800 K: uvcvideo clamps it and succeeds; the camera would stall.
    startRunner({"--use-requested-wb", "--wb", "2000"});
    usb_.add(videoCamera());
    ASSERT_TRUE(waitForLine("[ERROR] SET_CUR WB Temperature failed: 0xe000404f (unknown)"));
    EXPECT_EQ(findInOrder(runner_->lines(),
                          {"[WARN] V4L2 control 0x0098091a set to 2800 instead of 2000 (rounded "
                           "or clamped by the driver)",
                           "[ERROR] SET_CUR WB Temperature failed: 0xe000404f (unknown)"}),
              "");
    for (const auto& line : runner_->lines()) {
        EXPECT_EQ(line.find("SET_CUR WB Temperature succeeded"), std::string::npos) << line;
    }
    stopRunner();
}

TEST_F(LinuxBackendEndToEnd, CameraPresentAtStartIsMarkedForReconnection) {
    usb_.add(videoCamera());
    startRunner();
    EXPECT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE reconnectRequired"));
    EXPECT_TRUE(waitForLine("[INFO] Iterator 'Startup/existing' drained, matched devices=1"));
    stopRunner();
    EXPECT_EQ(usb_.journal(kVideoNode), std::vector<std::string>{}) << "not written to";
}

TEST_F(LinuxBackendEndToEnd, ExposureSwitchesThroughTheBridge) {
    startRunner();
    usb_.add(videoCamera());
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    const std::size_t calibration = usb_.journal(kVideoNode).size();

    const std::string steps =
        "[0.0001,0.0034,0.0067,0.01,0.0133,0.0167,0.02,0.0233,0.0266,0.0299,0.0333]";
    const HttpResponse claim = control("claim", 0, true);
    EXPECT_EQ(claim.body,
              R"({"available":true,"auto":true,"step":0,"seconds":0.0156,"steps":)" + steps + "}");
    const HttpResponse set = control("set", 2, false);
    EXPECT_EQ(set.body,
              R"({"available":true,"auto":false,"step":2,"seconds":0.0233,"steps":)" + steps + "}");
    EXPECT_EQ(control("release", 0, true).status, 200);

    const auto journal = usb_.journal(kVideoNode);
    // Aperture priority is menu item 3 and manual item 1; the time keeps its 100 µs units.
    EXPECT_EQ(std::vector<std::string>(journal.begin() + calibration, journal.end()),
              (std::vector<std::string>{"ae-mode=3", "ae-mode=1", "exposure=233", "ae-mode=3"}));
    stopRunner();
}

TEST_F(LinuxBackendEndToEnd, CameraThatStopsAnsweringHoldsUpNoOtherClient) {
    startRunner();
    usb_.add(videoCamera());
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    usb_.stopAnswering(kVideoNode);

    auto claim = std::async(std::launch::async, [this] { return control("claim", 0, true); });
    ASSERT_TRUE(usb_.waitForUnansweredCall(kVideoNode));
    const HttpResponse status =
        parseResponse(testing::exchange(kPort, pageRequest("GET /v1/status")));
    EXPECT_EQ(status.status, 200);
    EXPECT_GT(usb_.unansweredCalls(kVideoNode), 0) << "answered only after the driver gave up";
    // The claim gets its error within its own time-out, while the driver still waits.
    claim.get();
    EXPECT_GT(usb_.unansweredCalls(kVideoNode), 0) << "the claim waited for the driver";
    EXPECT_TRUE(
        waitForLine("[WARN] Exposure transfer failed: request={n} selector={n} 0xe00002d6 "
                    "(kIOReturnTimeout)"));
    stopRunner();
}

// A browser page starts a stream and sets the exposure: the reset that comes with the stream
// sets off a restore while the page's exposure write is still on its way to the camera. The
// restore, on the hold's own handle, is not refused for it, and both end well.
TEST_F(LinuxBackendEndToEnd, ARestoreAndAnExposureWriteInFlightBothEndWell) {
    startRunner();
    usb_.add(videoCamera());
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    ASSERT_EQ(control("claim", 0, true).status, 200);
    usb_.holdNextWrite(kVideoNode);
    auto set = std::async(std::launch::async, [this] { return control("set", 2, false); });
    ASSERT_TRUE(usb_.waitForUnansweredCall(kVideoNode));

    const std::size_t before = runner_->lineCount();
    usb_.resetControlsElsewhere(kVideoNode);
    // The restore is under way while the exposure write still holds the camera.
    ASSERT_TRUE(runner_->waitForLine(
        [](const std::string& line) { return line.starts_with("[INFO] Calibration of "); },
        std::chrono::seconds(10), before));
    usb_.answerHeldWrite(kVideoNode);

    const HttpResponse answer = set.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find(R"("auto":false,"step":2,)"), std::string::npos) << answer.body;
    const auto restored = runner_->waitForLine([](const std::string& line) {
        return line.starts_with("[INFO] Restore result for locationID=0x01230000: ");
    });
    EXPECT_EQ(restored.value_or("none"),
              "[INFO] Restore result for locationID=0x01230000: SUCCESS");
    EXPECT_EQ(usb_.controls(kVideoNode),
              (std::vector<std::string>{"backlight=0", "contrast=1", "saturation=50",
                                        "wb-temp=2800", "wb-auto=0", "ae-mode=1", "exposure=233"}));
    const HttpResponse status =
        parseResponse(testing::exchange(kPort, pageRequest("GET /v1/status")));
    EXPECT_NE(status.body.find(R"("state":"configured")"), std::string::npos) << status.body;
    for (const auto& line : runner_->lines()) {
        EXPECT_NE(line, "TANDO_BRIDGE_STATE failed");
    }
    stopRunner();
}

TEST_F(LinuxBackendEndToEnd, CameraThatStopsAnsweringThroughUsbfsFailsEachWriteInTime) {
    usb_.stopAnswering(kUsbfsNode);
    startRunner();
    usb_.add(driverlessCamera());
    // usbfs never completes these transfers: only libusb's time-out ends each, by discarding
    // it, and the worker ends instead of waiting for ever.
    EXPECT_TRUE(waitForLine("[ERROR] SET_CUR WB Auto OFF failed: 0xe00002d6 (kIOReturnTimeout)"));
    EXPECT_TRUE(waitForLine("[INFO] Apply result for locationID=0x01400000: FAILED"));
    stopRunner();
    EXPECT_EQ(usb_.journal(kUsbfsNode), std::vector<std::string>{}) << "nothing reached it";
}

TEST_F(LinuxBackendEndToEnd, CameraWithoutDriverIsCalibratedThroughUsbfs) {
    usb_.setBusy(kUsbfsNode, true);
    startRunner();
    usb_.add(driverlessCamera());
    ASSERT_TRUE(
        waitForLine("[INFO] attach+{n}ms attempt=1 USBDeviceOpen: 0xe00002c5 "
                    "(kIOReturnExclusiveAccess)"));
    usb_.setBusy(kUsbfsNode, false);
    ASSERT_TRUE(waitForLine("[INFO] Apply result for locationID=0x01400000: SUCCESS"));
    EXPECT_EQ(usb_.journal(kUsbfsNode), kCalibration);
    stopRunner();
}

// A video node the runner may not open: udev never gave the user access, or gives it late.
// Either way one hint names the node and the remedy, and the worker goes on trying.
struct DenialCase {
    const char* name;
    bool grantedAfterTheHint;
    std::string result;
    std::vector<std::string> written;
};

void PrintTo(const DenialCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessDenied : public LinuxBackendEndToEnd,
                     public ::testing::WithParamInterface<DenialCase> {};

TEST_P(AccessDenied, HintsOnceAndKeepsTrying) {
    const auto& c = GetParam();
    const std::string hint =
        "[WARN] Permission denied opening /dev/video0 for {n} ms: install the udev rule "
        "70-tando-camera.rules (README, \"Permissions\") and plug the camera in again, or add "
        "the user to the video group";
    const std::string denied =
        "[INFO] attach+{n}ms attempt={n} USBDeviceOpen: 0xe00002c1 (kIOReturnNotPrivileged)";
    const auto matching = [](const std::string& pattern) {
        return [pattern](const std::string& line) { return matchesPattern(line, pattern); };
    };
    usb_.setAccessible(kVideoNode, false);
    // Fewer attempts than by default: the emulation's preloaded library keeps an entry for
    // every refused open of an emulated node and aborts the process at its 50th.
    startRunnerWithoutFileOverride(
        {"--fast-retry-ms", "100", "--medium-retry-ms", "250", "--total-retry-ms", "6000"});
    usb_.add(videoCamera());
    ASSERT_TRUE(waitForLine(hint));
    // The attempt that gave the hint, then a later one.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(runner_->waitForLine(matching(denied), 10s, runner_->lineCount()))
            << "still trying after the hint";
    }
    if (c.grantedAfterTheHint) {
        usb_.setAccessible(kVideoNode, true);
    }
    ASSERT_TRUE(runner_->waitForLine(matching(c.result), 30s));
    const auto lines = runner_->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), matching(hint)), 1);
    EXPECT_EQ(usb_.journal(kVideoNode), c.written);
    stopRunner();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessDenied,
    ::testing::Values(
        DenialCase{
            "NeverGranted", false, "[INFO] Apply result for locationID=0x01230000: FAILED", {}},
        DenialCase{"GrantedLate", true, "[INFO] Apply result for locationID=0x01230000: SUCCESS",
                   kCalibration}),
    [](const auto& info) { return std::string(info.param.name); });

// What the kernel does with the camera's Video Control interface around its plug-in. Each
// ends with the camera calibrated and, where uvcvideo binds at last, its video node there.
enum class Driver {
    Bound,                // loaded and bound before udev announces the device
    StillBinding,         // loaded; binds after the runner's first attempt
    LoadsWhileClaimed,    // udev's interface event never reaches the runner, and the module
                          // registers only while the runner, after the grace period, holds
                          // the interface through usbfs
    LoadedButNeverBinds,  // udev done with the interface, no driver took it
    NotInstalled,         // no driver for it at all
};

struct DriverCase {
    const char* name;
    Driver driver;
    std::string writtenThrough;  // the node whose camera receives the calibration
    bool videoNodeAtEnd;
};

void PrintTo(const DriverCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverAutoload : public LinuxBackendEndToEnd,
                       public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverAutoload, EndsCalibratedWithTheDriverKeptBound) {
    const auto& c = GetParam();
    EmulatedDevice camera = driverlessCamera();  // its usbfs node is served
    if (c.driver != Driver::NotInstalled) {
        camera.videoNode = kVideoNode;
        camera.boundAtPlugIn = c.driver == Driver::Bound;
    }
    startRunner();
    const std::string syspath = usb_.add(camera);
    switch (c.driver) {
        case Driver::StillBinding:
            ASSERT_TRUE(
                waitForLine("[INFO] attach+{n}ms attempt=1 USBDeviceOpen: 0xe00002c5 "
                            "(kIOReturnExclusiveAccess)"));
            usb_.bind(syspath, camera);
            break;
        case Driver::LoadsWhileClaimed:
            usb_.settle(syspath, camera, false);
            usb_.loadDriverWhileClaimed(syspath, camera);
            break;
        case Driver::LoadedButNeverBinds:
            usb_.settle(syspath, camera);
            break;
        default:
            break;
    }
    ASSERT_TRUE(waitForLine("[INFO] Apply result for locationID=0x01400000: SUCCESS"));
    EXPECT_EQ(usb_.journal(c.writtenThrough), kCalibration);
    stopRunner();  // every claim released
    EXPECT_EQ(usb_.hasVideoNode(kVideoNode), c.videoNodeAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverAutoload,
    ::testing::Values(DriverCase{"LoadedAndBound", Driver::Bound, kVideoNode, true},
                      DriverCase{"LoadedAndStillBinding", Driver::StillBinding, kVideoNode, true},
                      DriverCase{"LoadsWhileClaimed", Driver::LoadsWhileClaimed, kUsbfsNode, true},
                      DriverCase{"LoadedButNeverBinds", Driver::LoadedButNeverBinds, kUsbfsNode,
                                 false},
                      DriverCase{"NotInstalled", Driver::NotInstalled, kUsbfsNode, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Devices that are not what they should be: each must end in its log lines, never a crash.
struct OddDevice {
    const char* name;
    EmulatedDevice device;
    bool removedAfterAttach;
    std::vector<std::string> expected;
};

void PrintTo(const OddDevice& c, std::ostream* os) {
    *os << c.name;
}

EmulatedDevice withChanges(EmulatedDevice device, void (*change)(EmulatedDevice&)) {
    change(device);
    return device;
}

class OddDevices : public LinuxBackendEndToEnd, public ::testing::WithParamInterface<OddDevice> {};

TEST_P(OddDevices, EndInTheirLogLines) {
    const auto& c = GetParam();
    startRunner();
    const std::string syspath = usb_.add(c.device);
    if (c.removedAfterAttach) {
        // Not before: a device gone before the runner reads its attributes is named by its
        // port alone, as it would be with a real kernel.
        ASSERT_TRUE(waitForLine("[INFO] IOKit device-attached callback fired"));
        usb_.remove(syspath);
    }
    for (const auto& pattern : c.expected) {
        ASSERT_TRUE(waitForLine(pattern)) << pattern;
    }
    stopRunner();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddDevices,
    ::testing::Values(
        OddDevice{"Keyboard",
                  withChanges(videoCamera(),
                              [](EmulatedDevice& d) {
                                  d.vendor = "046d";
                                  d.product = "c31c";
                                  d.uvc = false;
                              }),
                  false,
                  {"[INFO] IOKit device-attached callback fired",
                   "[INFO] Iterator 'Attached/matched' drained, matched devices=1"}},
        // Gone between the event and the open, or between two attempts.
        OddDevice{"VanishesAtOnce",
                  videoCamera(),
                  true,
                  {"[INFO] Removed/matched USB device: name='Full Spectrum Camera' vid=0x2b16 "
                   "pid=0x6689 locationID=0x01230000 service=0x{h}",
                   "TANDO_BRIDGE_STATE waiting"}},
        OddDevice{"MalformedVendor",
                  withChanges(videoCamera(), [](EmulatedDevice& d) { d.vendor = "zz16"; }),
                  true,
                  {"[INFO] Iterator 'Attached/matched' drained, matched devices=1",
                   "[INFO] Removed/matched USB device: name='Full Spectrum Camera' "
                   "vid=0xffffffff pid=0x6689 locationID=0x01230000 service=0x{h}"}},
        OddDevice{"NameFromHardwareDatabase",
                  withChanges(videoCamera(),
                              [](EmulatedDevice& d) {
                                  d.productName.clear();
                                  d.modelFromDatabase = "Inspection Camera";
                              }),
                  false,
                  {"[INFO] Apply worker started for device name='Inspection Camera' vid=0x2b16 "
                   "pid=0x6689 locationID=0x01230000"}},
        OddDevice{"SevenPortsDeep",
                  withChanges(videoCamera(),
                              [](EmulatedDevice& d) {
                                  d.sysname = "1-1.2.3.4.5.6.7";
                                  d.deviceNumber = 9;
                                  d.productName.clear();
                              }),
                  false,
                  {"[INFO] Apply worker started for device name='1-1.2.3.4.5.6.7' vid=0x2b16 "
                   "pid=0x6689 locationID=0x01000009",
                   "[INFO] Apply result for locationID=0x01000009: SUCCESS"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tando::testing

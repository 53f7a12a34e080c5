// The runner holds a camera's calibration while other programs use the camera: the simulated
// bus's set-control and reset-controls act as a browser that resets every control when a
// page starts a stream.
#include <dirent.h>

#include <algorithm>
#include <thread>

#include "support/bridge_calls.h"
#include "support/runner_fixture.h"

namespace tando::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kCamera = "0x14100000";
const std::string kOtherCamera = "0x14200000";
const std::string kAttach = "attach " + kCamera + " 2b16 6689 name=Full%20Spectrum";
const std::string kAttachOther = "attach " + kOtherCamera + " 2b16 6689 name=Second";
const std::string kConfigured = "TANDO_BRIDGE_STATE configured";
const std::string kSessionId = "hold-test-session-0001";

std::string restored(const std::string& location) {
    return "[INFO] Restore result for locationID=" + location + ": SUCCESS";
}

// The calibration with the exposure controls as given.
Lines calibratedControls(const std::string& aeMode, const std::string& exposureTime) {
    return {"wb-auto=0",
            "wb-temp=2800",
            "contrast=1",
            "saturation=50",
            "backlight=0",
            "ae-mode=" + aeMode,
            "exposure-time=" + exposureTime,
            "end"};
}
// What reset-controls leaves: the browser's defaults.
const Lines kBrowserDefaults = {"wb-auto=1",   "wb-temp=4600", "contrast=32",       "saturation=64",
                                "backlight=1", "ae-mode=8",    "exposure-time=156", "end"};

class CalibrationHold : public RunnerFixture {
  protected:
    void attachConfigured(const std::string& attach, std::size_t configuredLines) {
        ASSERT_EQ(sim(attach), Lines{"ok"});
        ASSERT_TRUE(runner_->waitForCount(kConfigured, configuredLines));
    }

    std::size_t count(const std::function<bool(const std::string&)>& match) {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), match));
    }
    std::size_t count(const std::string& line) {
        return count([&](const std::string& l) { return l == line; });
    }
    std::size_t stateLines() {
        return count([](const std::string& l) { return l.starts_with("TANDO_BRIDGE_STATE"); });
    }
    std::size_t restoreNotices(const std::string& location) {
        return count([&](const std::string& l) {
            return l.starts_with("[INFO] Calibration of ") &&
                   l.find(location) != std::string::npos &&
                   l.find("was changed by another program") != std::string::npos;
        });
    }
    // SET_CUR requests the camera received.
    std::size_t writes(const std::string& location) {
        const auto journal = sim("requests " + location);
        return static_cast<std::size_t>(std::count_if(
            journal.begin(), journal.end(), [](const auto& l) { return l.starts_with("0x21 "); }));
    }
    std::size_t openDescriptors() {
        std::size_t n = 0;
        DIR* folder = ::opendir(("/proc/" + std::to_string(runner_->pid()) + "/fd").c_str());
        while (folder && ::readdir(folder)) {
            ++n;
        }
        if (folder) {
            ::closedir(folder);
        }
        return n;
    }
};

constexpr std::size_t kCalibrationWrites = 6;

TEST_F(CalibrationHold, AResetRightAfterConfiguredIsUndoneWithoutAStateLine) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    const std::size_t statesBefore = stateLines();

    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(restored(kCamera)));
    EXPECT_EQ(sim("controls " + kCamera), calibratedControls("8", "156"));
    EXPECT_EQ(restoreNotices(kCamera), 1U);
    EXPECT_EQ(count("[INFO] Calibration of 'Full Spectrum' at 0x14100000 was changed by another "
                    "program (white balance automatic 0 -> 1, white balance temperature 2800 -> "
                    "4600, contrast 1 -> 32, saturation 50 -> 64, backlight compensation 0 -> "
                    "1); restoring."),
              1U);

    // The restore's own writes must not set off another one.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(writes(kCamera), 2 * kCalibrationWrites);
    EXPECT_EQ(restoreNotices(kCamera), 1U);
    EXPECT_EQ(stateLines(), statesBefore);
    const auto status = fetchStatus();
    ASSERT_EQ(status.cameras.size(), 1U);
    EXPECT_EQ(status.cameras[0].state, "configured");
    stopRunner();
}

// A restore writes on the handle the hold keeps open: the camera is not opened again, so the
// writes go out as soon as the change is seen.
TEST_F(CalibrationHold, ARestoreWritesOnTheHandleTheHoldKeepsOpen) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    // A first restore shows the hold in place, its handle open.
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitForCount(restored(kCamera), 1));
    const Lines opensBefore = sim("opens " + kCamera);
    ASSERT_EQ(opensBefore.size(), 2U);

    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitForCount(restored(kCamera), 2));
    EXPECT_EQ(sim("controls " + kCamera), calibratedControls("8", "156"));
    EXPECT_EQ(writes(kCamera), 3 * kCalibrationWrites);
    EXPECT_EQ(sim("opens " + kCamera), opensBefore);
    stopRunner();
}

// What Chromium does when a page starts a stream: white balance automatic off, then on, the
// camera's automatic white balance settling on its own temperature; nothing else gets through.
TEST_F(CalibrationHold, ChromiumSwitchingAutomaticWhiteBalanceBackOnIsUndone) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    const std::size_t statesBefore = stateLines();
    for (std::size_t round = 1; round <= 2; ++round) {
        ASSERT_EQ(sim("reset-controls " + kCamera + " chromium"), Lines{"ok"});
        ASSERT_TRUE(runner_->waitForCount(restored(kCamera), round)) << round;
        EXPECT_EQ(sim("controls " + kCamera), calibratedControls("8", "156")) << round;
    }
    // The notice tells the values read when the event was handled, so on a slow machine a
    // later one may see Chromium's writes half done; each reset still makes one notice.
    EXPECT_EQ(restoreNotices(kCamera), 2U);
    EXPECT_GE(count("[INFO] Calibration of 'Full Spectrum' at 0x14100000 was changed by another "
                    "program (white balance automatic 0 -> 1, white balance temperature 2800 -> "
                    "4600); restoring."),
              1U);
    // Chromium's writes are not the runner's: only the calibration and two restores were.
    EXPECT_EQ(writes(kCamera), 3 * kCalibrationWrites);
    EXPECT_EQ(stateLines(), statesBefore);
    stopRunner();
}

TEST_F(CalibrationHold, ChangesThatLeaveTheCalibrationAloneWriteNothing) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    const Lines harmless = {
        "set-control " + kCamera + " ae-mode 1",          // not the runner's without a session
        "set-control " + kCamera + " exposure-time 300",  // likewise
        "set-control " + kCamera + " contrast 1",         // the calibrated value
        "set-control " + kCamera + " wb-temp 2800",       // likewise
    };
    for (const auto& change : harmless) {
        ASSERT_EQ(sim(change), Lines{"ok"}) << change;
    }
    // A real change after them: once it is restored, the harmless ones were looked at too.
    ASSERT_EQ(sim("set-control " + kCamera + " saturation 64"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(restored(kCamera)));
    EXPECT_EQ(restoreNotices(kCamera), 1U);
    EXPECT_EQ(count("[INFO] Calibration of 'Full Spectrum' at 0x14100000 was changed by another "
                    "program (saturation 50 -> 64); restoring."),
              1U);
    EXPECT_EQ(writes(kCamera), 2 * kCalibrationWrites);
    EXPECT_EQ(sim("controls " + kCamera), calibratedControls("1", "300"));
    stopRunner();
}

TEST_F(CalibrationHold, AHoldingSessionKeepsItsExposureAReleasedCameraDoesNot) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    const auto status = fetchStatus();
    ASSERT_EQ(status.cameras.size(), 1U);
    const auto& id = status.cameras[0].id;
    ASSERT_EQ(controlCamera(status.token, id, kSessionId, "claim").status, 200);
    ASSERT_EQ(controlCamera(status.token, id, kSessionId, "set", 2, false).status, 200);
    const Lines manual = sim("controls " + kCamera);
    ASSERT_EQ(manual.size(), 8U);
    ASSERT_EQ(manual[5], "ae-mode=1");
    const std::string exposureTime = manual[6].substr(manual[6].find('=') + 1);
    ASSERT_NE(exposureTime, "156");

    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitForCount(restored(kCamera), 1));
    EXPECT_EQ(sim("controls " + kCamera), calibratedControls("1", exposureTime));
    // The page still holds the camera at the same step.
    const auto heartbeat = controlCamera(status.token, id, kSessionId, "heartbeat");
    EXPECT_EQ(heartbeat.status, 200);
    EXPECT_NE(heartbeat.body.find(R"("auto":false)"), std::string::npos) << heartbeat.body;

    ASSERT_EQ(controlCamera(status.token, id, kSessionId, "release").status, 200);
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitForCount(restored(kCamera), 2));
    EXPECT_EQ(sim("controls " + kCamera), calibratedControls("8", "156"));
    stopRunner();
}

TEST_F(CalibrationHold, AProgramThatKeepsChangingTheControlsWins) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    attachConfigured(kAttachOther, 2);
    for (std::size_t round = 1; round <= 5; ++round) {
        ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
        ASSERT_TRUE(runner_->waitForCount(restored(kCamera), round)) << round;
    }
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE failed"));
    EXPECT_EQ(count("[ERROR] Calibration of 'Full Spectrum' at 0x14100000 is no longer restored: "
                    "another program keeps changing its controls (more than 5 restores within "
                    "10 s). Re-plug the camera once that program has stopped."),
              1U);
    EXPECT_EQ(sim("controls " + kCamera), kBrowserDefaults);
    EXPECT_EQ(fetchStatus().cameras[0].state, "failed");

    // Given up for good: a further reset is left alone, while the other camera is still held.
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_EQ(sim("reset-controls " + kOtherCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(restored(kOtherCamera)));
    EXPECT_EQ(restoreNotices(kCamera), 5U);
    EXPECT_EQ(sim("controls " + kCamera), kBrowserDefaults);

    // A re-plugged camera is a new one, held afresh.
    ASSERT_EQ(sim("detach " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitForCount(kConfigured, 3));  // the other camera alone
    attachConfigured(kAttach, 4);
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitForCount(restored(kCamera), 6));
    EXPECT_EQ(sim("controls " + kCamera), calibratedControls("8", "156"));
    stopRunner();
}

TEST_F(CalibrationHold, ARestoreThatFailsMarksTheCameraFailed) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    attachConfigured(kAttachOther, 2);
    ASSERT_EQ(sim("fail-writes " + kCamera), Lines{"ok"});
    const std::size_t statesBefore = stateLines();

    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("[INFO] Restore result for locationID=" + kCamera + ": FAILED"));
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE failed"));
    EXPECT_EQ(stateLines(), statesBefore + 1);
    EXPECT_EQ(sim("controls " + kCamera), kBrowserDefaults);
    const auto status = fetchStatus();
    ASSERT_EQ(status.cameras.size(), 2U);
    EXPECT_EQ(status.cameras[0].state, "failed");
    EXPECT_EQ(status.cameras[1].state, "configured");

    // The failed camera is no longer held; the other one still is.
    ASSERT_EQ(sim("set-control " + kCamera + " contrast 5"), Lines{"ok"});
    ASSERT_EQ(sim("reset-controls " + kOtherCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(restored(kOtherCamera)));
    EXPECT_EQ(restoreNotices(kCamera), 1U);
    stopRunner();
}

TEST_F(CalibrationHold, TwoCamerasResetTogetherAreBothRestored) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    attachConfigured(kAttachOther, 2);
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_EQ(sim("reset-controls " + kOtherCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(restored(kCamera)));
    ASSERT_TRUE(runner_->waitFor(restored(kOtherCamera)));
    EXPECT_EQ(sim("controls " + kCamera), calibratedControls("8", "156"));
    EXPECT_EQ(sim("controls " + kOtherCamera), calibratedControls("8", "156"));
    stopRunner();
}

TEST_F(CalibrationHold, UnplugDuringARestoreEndsCleanly) {
    startRunnerAlive();
    // Counted after a first round: what a backend opens once for good (on linux, the USB
    // library's context, made when a camera is reached before its driver has bound it) is
    // no leak.
    std::size_t descriptorsBefore = 0;
    for (int round = 1; round <= 4; ++round) {
        attachConfigured(kAttach, static_cast<std::size_t>(round));
        ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
        ASSERT_EQ(sim("detach " + kCamera), Lines{"ok"});
        ASSERT_TRUE(runner_->waitForCount("TANDO_BRIDGE_STATE waiting",
                                          static_cast<std::size_t>(round + 1)));
        if (round == 1) {
            // Let any restore still running end before counting.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            descriptorsBefore = openDescriptors();
        }
    }
    EXPECT_EQ(count("TANDO_BRIDGE_STATE failed"), 0U);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
    stopRunner();
}

// A camera unplugged while it holds a restore's write: the write ends at once with no
// device, as the host controller gives the transfer back, so the restore ends without marking
// the camera failed, and the next plug-in is calibrated and held.
TEST_F(CalibrationHold, AnUnplugEndsARestoresWriteTheCameraHolds) {
    startRunnerAlive();
    attachConfigured(kAttach, 1);
    // A full reset, which is no write through a device interface: the write held is the
    // restore's first.
    ASSERT_EQ(sim("hold-write " + kCamera), Lines{"ok"});
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_EQ(sim("wait-held-write " + kCamera), Lines{"ok"});
    ASSERT_EQ(sim("detach " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("[INFO] Restore result for locationID=" + kCamera + ": FAILED"));
    EXPECT_EQ(count("[ERROR] SET_CUR white balance automatic failed: 0xe00002c0 "
                    "(kIOReturnNoDevice)"),
              1U);
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE waiting"));

    attachConfigured(kAttach, 2);
    ASSERT_EQ(sim("reset-controls " + kCamera + " chromium"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(restored(kCamera)));
    EXPECT_EQ(count("TANDO_BRIDGE_STATE failed"), 0U);
    stopRunner();
}

TEST_F(CalibrationHold, ACameraWithoutControlEventsIsCalibratedButNotHeld) {
    startRunnerAlive();
    attachConfigured(kAttach + " no-control-events", 1);
    attachConfigured(kAttachOther, 2);
    ASSERT_EQ(sim("reset-controls " + kCamera), Lines{"ok"});
    ASSERT_EQ(sim("reset-controls " + kOtherCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(restored(kOtherCamera)));
    const auto cannotBeHeld = [](const std::string& l) {
        return l.starts_with("[WARN] Calibration of 'Full Spectrum' at 0x14100000 cannot be held");
    };
    // The hold starts on the run loop a moment after the state line.
    ASSERT_TRUE(runner_->waitForLine(cannotBeHeld));
    EXPECT_EQ(restoreNotices(kCamera), 0U);
    EXPECT_EQ(count(cannotBeHeld), 1U);
    EXPECT_EQ(fetchStatus().cameras[0].state, "configured");
    stopRunner();
}

}  // namespace
}  // namespace tando::testing

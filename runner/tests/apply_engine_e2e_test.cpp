/*
 * Runs the runner end to end against simulated cameras and judges it by its log and by the USB
 * requests each camera received. A test starts the runner, attaches or detaches cameras through
 * sim, writes commands such as reapply to the runner, and waits for log lines before it compares
 * anything. The waits matter because calibration runs in workers beside the main loop, so a log
 * read too early would be incomplete. Tests that loop over cases stop and drop the runner after
 * each round, so that state from one case cannot reach the next.
 */
#include <algorithm>
#include <csignal>

#include "support/runner_fixture.h"

namespace tando::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kCamera = "0x14100000";
// The name is sent with %20 for its blanks, and the runner is expected to log it with real ones.
const std::string kAttachCamera = "attach 0x14100000 2b16 6689 name=Full%20Spectrum%20Camera";
const std::string kResultSuccess = "[INFO] Apply result for locationID=0x14100000: SUCCESS";
const std::string kResultFailed = "[INFO] Apply result for locationID=0x14100000: FAILED";

// One SET_CUR request per line: request type, request, wValue, wIndex, length and data bytes. The
// high byte of wValue selects the control, and data is little-endian, so 2800 (0x0af0) shows as
// f00a and 50 (0x32) as 3200. White balance auto is switched off both before and after the
// temperature is written. The closing "end" belongs to the simulator's reply and is not a request.
const Lines kCalibrationRequests = {
    "0x21 0x01 0x0b00 0x0200 1 00",
    "0x21 0x01 0x0a00 0x0200 2 f00a",
    "0x21 0x01 0x0b00 0x0200 1 00",
    "0x21 0x01 0x0300 0x0200 2 0100",
    "0x21 0x01 0x0700 0x0200 2 3200",
    "0x21 0x01 0x0100 0x0200 2 0000",
    "end",
};

// What one worker logs when its first open succeeds, in order. {n} and {h} take the place of
// numbers that differ between runs. The state line comes last, so a test that has waited for it
// can compare the whole list.
const Lines kWorkerLines = {
    "[INFO] Apply worker started for device name='Full Spectrum Camera' vid=0x2b16 pid=0x6689 "
    "locationID=0x14100000",
    "[INFO] attach+{n}ms attempt=1 USBDeviceOpen: 0x00000000 (kIOReturnSuccess)",
    "[INFO] FAST lock: WB Auto OFF -> WB=2800K -> WB Auto OFF again -> Contrast=1 -> "
    "Saturation=50 -> Backlight=0 (WB hardcoded supported minimum)",
    "[INFO] SET_CUR WB Auto OFF succeeded.",
    "[INFO] SET_CUR WB Temperature succeeded: 2800K",
    "[INFO] SET_CUR WB Auto OFF second pass succeeded.",
    "[INFO] SET_CUR Contrast succeeded: 1",
    "[INFO] SET_CUR Saturation succeeded: 50",
    "[INFO] SET_CUR Backlight Compensation succeeded: 0",
    "[INFO] WB apply sequence elapsed: {n} ms",
    "[INFO] USBDeviceClose: 0x00000000 (kIOReturnSuccess)",
    kResultSuccess,
    "TANDO_BRIDGE_STATE configured",
};

class ApplyEngine : public RunnerFixture {
  protected:
    // Lines after the runner came alive, without the callback and drain lines.
    Lines eventLines() {
        // What remains is compared in full by expectPatterns, so a new kind of log line in the
        // runner must be added either to the expected lists or to this filter.
        Lines events;
        for (const auto& line : runner_->linesAfter(kAgentAlive)) {
            if (!line.starts_with("[INFO] IOKit device-") &&
                !line.starts_with("[INFO] Iterator '") &&
                !line.starts_with("[INFO] Removed iterator")) {
                events.push_back(line);
            }
        }
        return events;
    }

    std::size_t count(const std::string& line) {
        // One snapshot gives both iterators the same container even while the runner goes on
        // logging. Lines must match whole, so a result with a suffix such as deviceGone=1 is not
        // counted as kResultFailed. Nothing is waited for here; wait for the last relevant line
        // first.
        const auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }

    void expectPatterns(const Lines& actual, const Lines& patterns) {
        // The sizes must agree before the loop, which indexes actual by the positions in patterns.
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_EQ(actual.size(), patterns.size()) << ::testing::PrintToString(actual);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            EXPECT_TRUE(matchesPattern(actual[i], patterns[i])) << actual[i];
        }
    }
};

TEST_F(ApplyEngine, LiveAttachWritesTheCalibrationExactly) {
    startRunnerAlive();
    ASSERT_EQ(sim(kAttachCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));

    // A live attach is expected to log the configuring state twice before the worker's lines,
    // while a reapply logs it once.
    Lines expected = {
        "[INFO] USB device reports name='Full Spectrum Camera' vid=0x2b16 pid=0x6689 "
        "locationID=0x14100000 service=0x{h}",
        "TANDO_BRIDGE_STATE configuring",
        "TANDO_BRIDGE_STATE configuring",
    };
    expected.insert(expected.end(), kWorkerLines.begin(), kWorkerLines.end());
    expectPatterns(eventLines(), expected);

    EXPECT_EQ(sim("requests " + kCamera), kCalibrationRequests);
    // Reads the camera's resulting values rather than the traffic. The last two controls are not
    // among the calibration writes and show what the camera holds for them.
    EXPECT_EQ(sim("controls " + kCamera),
              (Lines{"wb-auto=0", "wb-temp=2800", "contrast=1", "saturation=50", "backlight=0",
                     "ae-mode=8", "exposure-time=156", "end"}));
    stopRunner();
}

TEST_F(ApplyEngine, StartupCameraIsReportedAndNeverWritten) {
    // The outcome must be the same with and without --no-existing: a camera present at startup is
    // reported but gets no requests.
    for (const bool noExisting : {false, true}) {
        // Dropping the first 7 characters, "attach ", leaves the bare device description for a
        // camera that is there before the runner starts.
        startRunnerAlive(noExisting ? Lines{"--no-existing"} : Lines{}, kAttachCamera.substr(7));
        const Lines reconnect = {
            "TANDO_BRIDGE_STATE reconnectRequired",
            "[ERROR] CALIBRATION_RECONNECT_REQUIRED startupExisting=1 locationID=0x14100000; no "
            "UVC requests submitted",
            "[INFO] Apply result for locationID=0x14100000: RECONNECT_REQUIRED",
        };
        EXPECT_EQ(findInOrder(lines(), reconnect), "");
        EXPECT_EQ(count(reconnect[1]), 1u);
        EXPECT_EQ(count("TANDO_BRIDGE_STATE reconnectRequired"), 2u);
        EXPECT_EQ(count("TANDO_BRIDGE_STATE waiting"), 0u);
        // A lone "end" means that the camera received no request.
        EXPECT_EQ(sim("requests " + kCamera), Lines{"end"});

        // The startup camera was never configured by this runner, so there is nothing that reapply
        // may act on.
        runner_->write("reapply\n");
        ASSERT_TRUE(runner_->waitFor(
            "[ERROR] REAPPLY_REJECTED no camera configured by this runner instance"));

        // A re-plug is a live attach and calibrates.
        ASSERT_EQ(sim("detach " + kCamera), Lines{"ok"});
        // Waits until the removal has been handled, so that the attach below arrives as a new
        // device and not in the middle of the old one's removal.
        ASSERT_TRUE(runner_->waitFor("[INFO] Removed iterator drained, matched devices=1"));
        ASSERT_EQ(sim(kAttachCamera), Lines{"ok"});
        ASSERT_TRUE(runner_->waitFor(kResultSuccess));
        // Exactly one calibration, which also shows that the rejected reapply sent nothing.
        EXPECT_EQ(sim("requests " + kCamera), kCalibrationRequests);
        stopRunner();
        runner_.reset();
    }
}

TEST_F(ApplyEngine, ReapplyCalibratesAConfiguredCameraAgain) {
    startRunnerAlive();
    ASSERT_EQ(sim(kAttachCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));

    runner_->write("reapply\n");
    // The first configured line comes from the attach, the second from the reapply.
    ASSERT_TRUE(runner_->waitForCount("TANDO_BRIDGE_STATE configured", 2));
    const auto events = eventLines();
    const auto firstConfigured =
        std::find(events.begin(), events.end(), "TANDO_BRIDGE_STATE configured");
    // Cuts off everything up to the first configured line, so that only the effects of the reapply
    // are compared. The wait above guarantees that the line was found, which keeps the + 1 within
    // the vector.
    const Lines after(firstConfigured + 1, events.end());
    Lines expected = {
        "[INFO] Reapply command accepted for configured locationID=0x14100000",
        "[INFO] USB device reports name='Full Spectrum Camera' vid=0x2b16 pid=0x6689 "
        "locationID=0x14100000 service=0x{h}",
        "TANDO_BRIDGE_STATE configuring",
    };
    expected.insert(expected.end(), kWorkerLines.begin(), kWorkerLines.end());
    expectPatterns(after, expected);

    auto requests = sim("requests " + kCamera);
    // Each calibration adds 6 requests and the reply ends with a single "end": 2 * (7 - 1) + 1 =
    // 13 lines.
    EXPECT_EQ(requests.size(), 2 * (kCalibrationRequests.size() - 1) + 1);
    stopRunner();
}

TEST_F(ApplyEngine, DuplicateReapplyStartsOneWorker) {
    // The hold keeps the first reapply's worker busy while the second command arrives.
    startRunnerAlive({"--post-open-hold-ms", "300"});
    ASSERT_EQ(sim(kAttachCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    // The second command finds the camera configuring and is dropped after its acceptance.
    runner_->write("reapply\nreapply\n");
    // Both commands are logged as accepted, so this line cannot tell whether a second worker
    // started; the request and hold counts below do.
    ASSERT_TRUE(runner_->waitForCount(
        "[INFO] Reapply command accepted for configured locationID=0x14100000", 2));
    ASSERT_TRUE(runner_->waitForCount("TANDO_BRIDGE_STATE configured", 2));
    // 13 lines stand for the attach and one reapply; a third worker would make it 19.
    EXPECT_EQ(sim("requests " + kCamera).size(), 2 * (kCalibrationRequests.size() - 1) + 1);
    // Each worker logs its hold once: one for the attach and one for the reapply.
    EXPECT_EQ(count("[INFO] Post-open hold 300 ms before applying"), 2u);
    stopRunner();
    // Counted again once the runner has stopped, so that the result of a late extra worker would
    // show up as well.
    EXPECT_EQ(count(kResultSuccess), 2u);
}

// These vendor and product pairs go straight to configured, without a configuring line or a
// worker. The state alone therefore does not make a camera eligible for reapply, which is still
// rejected.
TEST_F(ApplyEngine, IrCamerasRegisterWithoutCalibration) {
    startRunnerAlive();
    ASSERT_EQ(sim("attach 0x14200000 16d0 14cf name=IR"), Lines{"ok"});
    ASSERT_EQ(sim("attach 0x14300000 0c45 636d name=IR2"), Lines{"ok"});
    // Both cameras must be registered before the reapply is sent, or the order of lines expected
    // below would not be certain.
    ASSERT_TRUE(runner_->waitForCount("TANDO_BRIDGE_STATE configured", 2));
    runner_->write("reapply\n");
    ASSERT_TRUE(
        runner_->waitFor("[ERROR] REAPPLY_REJECTED no camera configured by this runner instance"));
    expectPatterns(eventLines(),
                   {
                       "[INFO] USB device reports name='IR' vid=0x16d0 pid=0x14cf "
                       "locationID=0x14200000 service=0x{h}",
                       "TANDO_BRIDGE_STATE configured",
                       "[INFO] USB device reports name='IR2' vid=0x0c45 pid=0x636d "
                       "locationID=0x14300000 service=0x{h}",
                       "TANDO_BRIDGE_STATE configured",
                       "[ERROR] REAPPLY_REJECTED no camera configured by this runner instance",
                   });
    EXPECT_EQ(sim("requests 0x14200000"), Lines{"end"});
    stopRunner();
}

TEST_F(ApplyEngine, TwoCamerasCalibrateIndependently) {
    startRunnerAlive();
    // The busy time holds back the first camera alone, which gives the second one time to finish
    // while the first is still retrying.
    ASSERT_EQ(sim("attach 0x14100000 2b16 6689 busy-ms=300"), Lines{"ok"});
    ASSERT_EQ(sim("attach 0x14200000 2b16 6689"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("[INFO] Apply result for locationID=0x14200000: SUCCESS"));
    ASSERT_TRUE(runner_->waitFor(kResultSuccess));
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    // Until both workers ended, every state line says configuring.
    const auto all = lines();
    // Marks the end of the slower camera's work. The second camera's success may stand before it,
    // but must not yet turn the overall state to configured.
    const auto lastSuccess = std::find(all.begin(), all.end(), kResultSuccess);
    for (auto it = all.begin(); it != lastSuccess; ++it) {
        EXPECT_NE(*it, "TANDO_BRIDGE_STATE configured");
    }
    EXPECT_EQ(sim("requests 0x14200000"), kCalibrationRequests);
    EXPECT_EQ(sim("requests " + kCamera), kCalibrationRequests);
    stopRunner();
}

TEST_F(ApplyEngine, RefusedOpensAreRetriedOnTheCadence) {
    startRunnerAlive();
    // 1300 ms reaches past the default fast window of 1000 ms, so the attempts cover both the 25
    // ms and the 100 ms interval.
    ASSERT_EQ(sim(kAttachCamera + " busy-ms=1300"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(kResultSuccess));
    std::vector<long> elapsed;
    for (const auto& line : lines()) {
        if (line.starts_with("[INFO] attach+")) {
            // The prefix "[INFO] attach+" is 14 characters long; stol reads the digits after it
            // and stops at "ms".
            elapsed.push_back(std::stol(line.substr(14)));
            const bool refused = line.ends_with("(kIOReturnExclusiveAccess)");
            const bool opened = line.ends_with("(kIOReturnSuccess)");
            EXPECT_TRUE(refused || opened) << line;
        }
    }
    // At least three attempts are needed, so that the loop below has several gaps to check.
    ASSERT_GE(elapsed.size(), 3u);
    for (std::size_t i = 1; i < elapsed.size(); ++i) {
        // A retry never comes before its interval, which grows after the first second.
        EXPECT_GE(elapsed[i] - elapsed[i - 1], elapsed[i - 1] < 1000 ? 24 : 99);
    }
    EXPECT_GE(elapsed.back(), 1300);
    // Nor much later: about 40 attempts fit into the first second. Half of them leaves room
    // for a loaded machine, and still fails a cadence that waits too long.
    const auto firstSecond =
        std::count_if(elapsed.begin(), elapsed.end(), [](long e) { return e < 1000; });
    EXPECT_GE(firstSecond, 20);
    // Attempts at 0, 25, ... 975 ms make 40; the limit allows one more.
    EXPECT_LE(firstSecond, 41);
    stopRunner();
}

TEST_F(ApplyEngine, InitialDelayCountsAgainstWindowsAndBudget) {
    struct Case {
        // Each case gives the runner's options, extra keys for the simulated camera, log lines
        // that must appear in this order, and whether an open attempt is expected at all.
        Lines args;
        std::string keys;
        Lines patterns;
        bool attempts;
    };
    // In the first case the delay of 1100 ms is already past the fast window of 1000 ms, so even
    // the first gap is a medium one. In the second, a delay of 300 ms exceeds the total of 200 ms,
    // and the worker gives up before opening the device.
    const Case cases[] = {
        // The first attempt comes after the delay and already uses the medium cadence. The
        // camera stays busy well past the delay: the runner may see the attach late.
        {{"--initial-delay-ms", "1100"},
         "busy-ms=3000",
         {"[INFO] Initial delay 1100 ms",
          "[INFO] attach+{n}ms attempt=1 USBDeviceOpen: 0xe00002c5 (kIOReturnExclusiveAccess)",
          kResultSuccess},
         true},
        // The delay alone spends the budget: no attempt at all.
        {{"--initial-delay-ms", "300", "--total-retry-ms", "200"},
         "",
         {"[INFO] Initial delay 300 ms", "[ERROR] Retry window expired after {n} ms",
          kResultFailed},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        startRunnerAlive(c.args);
        ASSERT_EQ(sim(kAttachCamera + " " + c.keys), Lines{"ok"});
        // Waits for a result of either kind, since one case ends in success and the other in
        // failure.
        ASSERT_TRUE(runner_->waitForLine(
            [](const std::string& line) { return line.starts_with("[INFO] Apply result"); }));
        EXPECT_EQ(findInOrder(lines(), c.patterns), "");
        std::vector<long> elapsed;
        for (const auto& line : lines()) {
            if (line.starts_with("[INFO] attach+")) {
                elapsed.push_back(std::stol(line.substr(14)));
            } else if (line.starts_with("[ERROR] Retry window expired after ")) {
                // The number follows a prefix of 35 characters. It must include the 300 ms delay,
                // which shows that the clock starts before the delay and not after it.
                EXPECT_GE(std::stol(line.substr(35)), 300);
            }
        }
        ASSERT_EQ(!elapsed.empty(), c.attempts);
        if (c.attempts) {
            EXPECT_GE(elapsed.front(), 1100);
            // With a single attempt there would be no gap, and the cadence check below would pass
            // without testing anything.
            ASSERT_GE(elapsed.size(), 2u);
        }
        for (std::size_t i = 1; i < elapsed.size(); ++i) {
            EXPECT_GE(elapsed[i] - elapsed[i - 1], 99) << "medium cadence from the start";
        }
        stopRunner();
        runner_.reset();
    }
}

TEST_F(ApplyEngine, FailuresEndTheWorkerWithTheRightResult) {
    struct Case {
        std::string keys;
        Lines args;
        Lines patterns;
        // Whether an "attach+" line must appear. It is false where the worker ends before it gets
        // as far as opening the device.
        bool opensTried = true;
    };
    // A device that is gone ends the worker at the first attempt, while a busy one is retried
    // until the budget runs out. A total of -1 has expired before the first attempt, and a failing
    // device interface is retried without any open being logged. The stall key names a control by
    // the hex selector seen in wValue: 3 is contrast, b is white balance auto. A stalled control
    // does not stop the writes after it, but the result is still FAILED.
    const Case cases[] = {
        {"open-error=e00002c0",
         {},
         {"[INFO] attach+{n}ms attempt=1 USBDeviceOpen: 0xe00002c0 (kIOReturnNoDevice)",
          "[WARN] Device appears gone/not responding; stopping apply worker.",
          kResultFailed + " deviceGone=1", "TANDO_BRIDGE_STATE failed"}},
        {"busy-ms=100000",
         {"--total-retry-ms", "150"},
         {"[INFO] attach+{n}ms attempt=2 USBDeviceOpen: 0xe00002c5 (kIOReturnExclusiveAccess)",
          "[ERROR] Retry window expired after {n} ms", kResultFailed, "TANDO_BRIDGE_STATE failed"}},
        {"",
         {"--total-retry-ms", "-1"},
         // Usually 0 ms; a loaded machine may take a millisecond to reach the first check.
         {"[ERROR] Retry window expired after {n} ms", kResultFailed, "TANDO_BRIDGE_STATE failed"},
         false},
        {"interface-error=e00002c7",
         {"--total-retry-ms", "60"},
         {"[ERROR] IOCreatePlugInInterfaceForService(device) failed: 0xe00002c7 "
          "(kIOReturnUnsupported)",
          "[WARN] Could not create device interface on attempt 1",
          "[ERROR] Retry window expired after {n} ms", kResultFailed},
         false},
        {"stall=3",
         {},
         {"[ERROR] SET_CUR Contrast failed: 0xe000404f (unknown)",
          "[INFO] SET_CUR Saturation succeeded: 50",
          "[INFO] SET_CUR Backlight Compensation succeeded: 0", kResultFailed,
          "TANDO_BRIDGE_STATE failed"}},
        {"stall=b",
         {},
         {"[ERROR] SET_CUR WB Auto OFF failed: 0xe000404f (unknown)",
          "[INFO] SET_CUR WB Temperature succeeded: 2800K",
          "[WARN] SET_CUR WB Auto OFF second pass failed: 0xe000404f (unknown)", kResultFailed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + " " + ::testing::PrintToString(c.args));
        startRunnerAlive(c.args);
        ASSERT_EQ(sim(kAttachCamera + " " + c.keys), Lines{"ok"});
        // Matches by prefix because the result for a vanished device carries " deviceGone=1" at
        // its end.
        ASSERT_TRUE(runner_->waitForLine(
            [](const std::string& line) { return line.starts_with(kResultFailed); }));
        // The state line has to be waited for separately: some cases expect it after the result,
        // and the reapply below should meet a camera whose failure is already recorded.
        ASSERT_TRUE(runner_->waitForLine(
            [](const std::string& line) { return line.starts_with("TANDO_BRIDGE_STATE f"); }));
        EXPECT_EQ(findInOrder(lines(), c.patterns), "");
        const auto all = lines();
        EXPECT_EQ(std::any_of(all.begin(), all.end(),
                              [](const std::string& l) { return l.starts_with("[INFO] attach+"); }),
                  c.opensTried);
        // A failed calibration never makes the camera eligible for reapply.
        runner_->write("reapply\n");
        EXPECT_TRUE(runner_->waitFor(
            "[ERROR] REAPPLY_REJECTED no camera configured by this runner instance"));
        stopRunner();
        runner_.reset();
    }
}

TEST_F(ApplyEngine, RequestedWbAndReadbacks) {
    // 70000 does not fit the 16-bit control: 70000 - 65536 = 4464, and this is the value logged
    // and written. No range error is expected, as the option parser accepts any integer.
    startRunnerAlive({"--use-requested-wb", "--wb", "70000", "--verify-after-write"});
    // The short read hits selector a, the white balance temperature, so both of its readbacks
    // fail. They are logged as warnings and the result stays SUCCESS, because readbacks do not
    // decide the outcome.
    ASSERT_EQ(sim(kAttachCamera + " short-read=a"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor(kResultSuccess));
    EXPECT_EQ(findInOrder(lines(),
                          {
                              "[INFO] FAST lock: WB Auto OFF -> WB=4464K -> WB Auto OFF again -> "
                              "Contrast=1 -> Saturation=50 -> Backlight=0",
                              "[INFO] WB Auto before GET_CUR ok: [01] u8=1",
                              "[WARN] WB Temp before GET_CUR failed: 0xe00002e7 (unknown)",
                              "[INFO] SET_CUR WB Temperature succeeded: 4464K",
                              "[INFO] WB Auto after GET_CUR ok: [00] u8=0",
                              "[WARN] WB Temp after GET_CUR failed: 0xe00002e7 (unknown)",
                              "[INFO] Contrast after GET_CUR ok: [01 00] u16=1",
                              "[INFO] Saturation after GET_CUR ok: [32 00] u16=50",
                              "[INFO] Backlight after GET_CUR ok: [00 00] u16=0",
                              "[INFO] WB apply sequence elapsed: {n} ms",
                          }),
              "");
    const auto requests = sim("requests " + kCamera);
    // 4464 is 0x1170, sent low byte first as 7011. The list is searched rather than compared
    // whole, since this run also reads values back.
    EXPECT_NE(std::find(requests.begin(), requests.end(), "0x21 0x01 0x0a00 0x0200 2 7011"),
              requests.end());
    stopRunner();
}

TEST_F(ApplyEngine, UnplugWhileRetryingThenReplug) {
    startRunnerAlive();
    // The busy time is far longer than the default budget of 15000 ms, so the first worker cannot
    // succeed and its only possible result is FAILED.
    ASSERT_EQ(sim(kAttachCamera + " busy-ms=100000"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("[INFO] Iterator 'Attached/matched' drained, matched devices=1"));
    ASSERT_TRUE(runner_->waitForLine(
        [](const std::string& line) { return line.starts_with("[INFO] attach+"); }));
    // Re-plugged as soon as the removal was handled, while the first worker still retries.
    ASSERT_EQ(sim("detach " + kCamera), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("[INFO] Removed iterator drained, matched devices=1"));
    // Attached at the same location but without the busy key, so the new worker can open the
    // camera while the old one is still on its way out.
    ASSERT_EQ(sim(kAttachCamera), Lines{"ok"});
    // One result from each worker under the same locationID: the failure belongs to the unplugged
    // device, the success to its replacement.
    ASSERT_TRUE(runner_->waitFor(kResultFailed));
    ASSERT_TRUE(runner_->waitFor(kResultSuccess));
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    // The old worker leaves the new record alone.
    EXPECT_EQ(count("TANDO_BRIDGE_STATE failed"), 0u);
    stopRunner();
}

TEST_F(ApplyEngine, ShutdownWaitsForRetryingWorkers) {
    startRunnerAlive();
    ASSERT_EQ(sim("attach 0x14100000 2b16 6689 busy-ms=100000"), Lines{"ok"});
    ASSERT_EQ(sim("attach 0x14200000 2b16 6689 busy-ms=100000"), Lines{"ok"});
    // A third attempt shows that at least one worker is inside its retry loop when the signal
    // arrives, and not just starting.
    ASSERT_TRUE(runner_->waitForLine([](const std::string& line) {
        return line.starts_with("[INFO] attach+") && line.find("attempt=3") != std::string::npos;
    }));
    runner_->signal(SIGTERM);
    // Being stopped by SIGTERM is a normal end, even though no camera was calibrated.
    ASSERT_EQ(runner_->waitExit(), 0);
    EXPECT_EQ(findInOrder(lines(), {"[INFO] Signal received; stopping run loop.",
                                    "[INFO] Apply result for locationID=0x{h}: FAILED",
                                    "[INFO] Run loop exited. Cleaning up.", "[INFO] Done."}),
              "");
    // Each camera is checked in a search of its own because the order in which the two workers end
    // is not fixed. What must hold for both is that the result is logged before cleanup begins, so
    // no worker is still running by then.
    EXPECT_EQ(findInOrder(lines(), {"[INFO] Apply result for locationID=0x14100000: FAILED",
                                    "[INFO] Run loop exited. Cleaning up."}),
              "");
    EXPECT_EQ(findInOrder(lines(), {"[INFO] Apply result for locationID=0x14200000: FAILED",
                                    "[INFO] Run loop exited. Cleaning up."}),
              "");
}

}  // namespace
}  // namespace tando::testing

/*
 * Starts the runner as a child process and checks the exact lines it prints while starting, seeing
 * devices come and go, taking commands and stopping. Most tests first wait for the kAgentAlive
 * line and then compare only what follows it, so start-up output does not mix with the behaviour
 * under test. A run ends by closing its input, by a signal or by rejected arguments, and the exit
 * status is read after that. Tests that need several runs reset runner_ between them.
 */
#include <csignal>

#include "support/runner_fixture.h"

namespace tando::testing {
namespace {

using Lines = std::vector<std::string>;

class RunnerLifecycle : public RunnerFixture {};

TEST_F(RunnerLifecycle, StartsWithNoDeviceAndStopsAtEndOfInput) {
    startRunnerAlive();
    EXPECT_EQ(lines(), (Lines{
                           "[INFO] uvc_wb_attach_racer_fast_min starting",
                           kTargetDefaults,
                           "[INFO] Iterator 'Startup/existing' drained, matched devices=0",
                           "[INFO] Iterator 'Notification arm/add' drained, matched devices=0",
                           "[INFO] Removed iterator drained, matched devices=0",
                           "TANDO_BRIDGE_STATE waiting",
                           kAgentAlive,
                       }));
    runner_->closeInput();
    EXPECT_EQ(runner_->waitExit(), 0);
    EXPECT_EQ(runner_->linesAfter(kAgentAlive),
              (Lines{"[INFO] Run loop exited. Cleaning up.", "[INFO] Done."}));
}

TEST_F(RunnerLifecycle, CountsEveryPresentDeviceButIgnoresUnknownOnes) {
    // Neither model is one the runner registers as a camera, yet both count as matched, once per
    // iterator. The state line still says waiting, so a match alone does not make a device a
    // camera.
    startRunnerAlive({}, "0x01000000 046d c52b name=Keyboard;0x02000000 1234 5678");
    const Lines all = lines();
    // Skips the starting line and kTargetDefaults, which the first test already covers.
    EXPECT_EQ(Lines(all.begin() + 2, all.end()),
              (Lines{
                  "[INFO] Iterator 'Startup/existing' drained, matched devices=2",
                  "[INFO] Iterator 'Notification arm/add' drained, matched devices=2",
                  "[INFO] Removed iterator drained, matched devices=0",
                  "TANDO_BRIDGE_STATE waiting",
                  kAgentAlive,
              }));
    stopRunner();
}

TEST_F(RunnerLifecycle, AttachAndDetachOfAnUnrecognisedDevice) {
    startRunnerAlive();
    ASSERT_EQ(sim("attach 0x14200000 046d c52b name=USB%20Keyboard"), Lines{"ok"});
    // Waiting here before the detach keeps the two groups of lines apart, so the indexes used
    // below are fixed.
    ASSERT_TRUE(runner_->waitFor("[INFO] Iterator 'Attached/matched' drained, matched devices=1"));
    ASSERT_EQ(sim("detach 0x14200000"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("[INFO] Removed iterator drained, matched devices=1"));
    auto after = runner_->linesAfter(kAgentAlive);
    // Must be fatal: the checks below index up to after[4]. The exact count also proves that an
    // unrecognised device causes no further output.
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0], "[INFO] IOKit device-attached callback fired");
    EXPECT_EQ(after[1], "[INFO] Iterator 'Attached/matched' drained, matched devices=1");
    EXPECT_EQ(after[2], "[INFO] IOKit device-removed callback fired");
    const std::string removal =
        "[INFO] Removed/matched USB device: name='USB Keyboard' vid=0x046d pid=0xc52b "
        "locationID=0x14200000 service=0x";
    EXPECT_TRUE(after[3].starts_with(removal)) << after[3];
    // The service number differs between runs, so only its width is checked: eight characters
    // after "0x".
    EXPECT_EQ(after[3].size(), removal.size() + 8);
    EXPECT_EQ(after[4], "[INFO] Removed iterator drained, matched devices=1");
    stopRunner();
}

TEST_F(RunnerLifecycle, NameFallsBackToProductStringThenEntryName) {
    startRunnerAlive();
    // Neither command has a name= part. The first offers both fallbacks and must yield the product
    // string; the second leaves only the entry name. %20 in a command stands for a space in the
    // printed name.
    const std::pair<std::string, std::string> cases[] = {
        {"attach 0x01000000 1 2 product-string=Alt%20Name entry-name=Entry", "Alt Name"},
        {"attach 0x02000000 1 2 entry-name=Entry%20Only", "Entry Only"},
    };
    for (const auto& [command, name] : cases) {
        ASSERT_EQ(sim(command), Lines{"ok"});
        // "attach " takes 7 characters and the location 10, so the first case gives "0x01000000".
        const auto location = command.substr(7, 10);
        ASSERT_EQ(sim("detach " + location), Lines{"ok"});
        // Matches by prefix because the line goes on with a service number that cannot be
        // predicted.
        EXPECT_TRUE(runner_->waitForLine([&](const std::string& line) {
            return line.starts_with("[INFO] Removed/matched USB device: name='" + name +
                                    "' vid=0x0001 pid=0x0002 locationID=" + location);
        }));
    }
    stopRunner();
}

TEST_F(RunnerLifecycle, SignalsStopTheRunLoopInOrder) {
    // Both signals must give the same lines and exit status 0, which shows that they are handled
    // rather than ending the process by default. Input stays open, so the signal alone causes the
    // stop.
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        startRunnerAlive();
        runner_->signal(signalNumber);
        EXPECT_EQ(runner_->waitExit(), 0);
        EXPECT_EQ(runner_->linesAfter(kAgentAlive),
                  (Lines{"[INFO] Signal received; stopping run loop.",
                         "[INFO] Run loop exited. Cleaning up.", "[INFO] Done."}));
        runner_.reset();
    }
}

TEST_F(RunnerLifecycle, CommandsAreWholeLines) {
    startRunnerAlive();
    // The empty first line gives no output. A trailing carriage return or leading spaces make a
    // different, unknown command, so only the bare "reapply" is recognised, and it is rejected
    // because no camera is configured. "last" has no newline and is still handled once the input
    // ends.
    runner_->write("\nfoo\nreapply\r\n  reapply\nreapply\nlast");
    runner_->closeInput();
    EXPECT_EQ(runner_->waitExit(), 0);
    EXPECT_EQ(runner_->linesAfter(kAgentAlive),
              (Lines{
                  "[WARN] Ignoring unknown command: foo",
                  "[WARN] Ignoring unknown command: reapply\r",
                  "[WARN] Ignoring unknown command:   reapply",
                  "[ERROR] REAPPLY_REJECTED no camera configured by this runner instance",
                  "[WARN] Ignoring unknown command: last",
                  "[INFO] Run loop exited. Cleaning up.",
                  "[INFO] Done.",
              }));
}

TEST_F(RunnerLifecycle, EndOfInputFromTheStart) {
    startRunner();
    runner_->closeInput();
    EXPECT_EQ(runner_->waitExit(), 0);
    const Lines all = lines();
    ASSERT_GE(all.size(), 2u);
    // Input closes without waiting for kAgentAlive, so only the two closing lines are compared and
    // the start-up output before them is left open.
    EXPECT_EQ(Lines(all.end() - 2, all.end()),
              (Lines{"[INFO] Run loop exited. Cleaning up.", "[INFO] Done."}));
}

TEST_F(RunnerLifecycle, RangeWarningOnlyWithRequestedWb) {
    startRunner({"--wb", "900", "--use-requested-wb"});
    runner_->closeInput();
    EXPECT_EQ(runner_->waitExit(), 0);
    // The warning comes even before the starting line.
    EXPECT_EQ(lines().front(), "[WARN] WB Kelvin is outside typical range: 900");

    runner_.reset();
    // The same 900 without --use-requested-wb gives no warning in first place. The starting line
    // is still printed although --quiet is given.
    startRunner({"--wb", "900", "--quiet"});
    runner_->closeInput();
    EXPECT_EQ(runner_->waitExit(), 0);
    EXPECT_EQ(lines().front(), "[INFO] uvc_wb_attach_racer_fast_min starting");
}

// One command line with its expected exit status, its exact error lines, and whether the usage
// text appears on standard output.
struct ArgumentCase {
    Lines args;
    int status;
    Lines err;
    bool usage;
};

TEST_F(RunnerLifecycle, ArgumentErrorsEndTheProcess) {
    // An unknown argument prints the usage text as well as the error, while a missing or malformed
    // value prints only the error. "2b16z" shows that trailing characters after valid hex digits
    // are refused, not dropped. Asking for help is a success with no error lines.
    const ArgumentCase cases[] = {
        {{"--wb=3000"}, 2, {"Unknown argument: --wb=3000"}, true},
        {{"--wb"}, 2, {"Missing value for --wb"}, false},
        {{"--vid", "2b16z"}, 2, {"Invalid integer argument: 2b16z"}, false},
        {{"--help"}, 0, {}, true},
    };
    for (const auto& c : cases) {
        startRunner(c.args);
        EXPECT_EQ(runner_->waitExit(), c.status);
        EXPECT_EQ(runner_->errorLines(), c.err);
        const Lines out = lines();
        // Compares two booleans, so usage text that appears where it is not expected fails too.
        EXPECT_EQ(!out.empty() && out.front() == "Usage:", c.usage);
        if (c.usage) {
            EXPECT_EQ(out.size(), 25u);
        }
        runner_.reset();
    }
}

}  // namespace
}  // namespace tando::testing

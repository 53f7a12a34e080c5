// The real runner on its simulated bus under the events a careless user or a hostile device
// produce: names that try to forge lines, a re-plug at the same port before the removal was
// delivered, a reapply racing an unplug.
#include <algorithm>

#include "support/bridge_calls.h"
#include "support/runner_fixture.h"

namespace tando::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kX = "0x14100000";
// The words allowed after the state prefix; the first test rejects a state line that ends in
// anything else.
const Lines kStates = {"waiting", "configuring", "configured", "reconnectRequired", "failed"};

class DeviceEvents : public RunnerFixture {
  protected:
    // Compares models as the bridge reports them with those on the bus, at this instant and
    // without waiting, so callers first wait for the events they caused to be handled.
    void expectRegistryMatchesBus() {
        EXPECT_EQ(cameraModels(fetchStatus()), recognisedModels(sim("list")));
    }

    // Waits for a line starting with `first`, then for `then` after it.
    bool waitForAfter(const std::string& first, const std::string& then) {
        // Stays set across calls of the predicate, so a `then` line counts only once `first` has
        // been seen; a "configured" left from an earlier camera does not end the wait.
        bool seen = false;
        return runner_
            ->waitForLine([&](const std::string& line) {
                seen = seen || line.starts_with(first);
                return seen && line == then;
            })
            .has_value();
    }

    void expectCalibrated(const std::string& location) {
        // The first five lines of the answer must match in this order; whatever follows them is
        // ignored.
        const Lines controls = sim("controls " + location);
        EXPECT_EQ(
            Lines(controls.begin(), controls.begin() + 5),
            (Lines{"wb-auto=0", "wb-temp=2800", "contrast=1", "saturation=50", "backlight=0"}));
    }
};

TEST_F(DeviceEvents, HostileNamesNeitherForgeNorBreakLines) {
    struct Case {
        // Four hex digits, one space, four hex digits; the test cuts them apart by position.
        std::string ids;
        std::string keys;
        std::string shown;
    };
    // The keys carry percent escapes for the bus, and `shown` is the printable form expected in
    // the log: %0A must come out as a backslash and an n, not as a line break. The cases cover
    // three different name sources, and the last a device that is not treated as a camera.
    const Case cases[] = {
        {"2b16 6689", "name=%0ATANDO_BRIDGE_STATE%20configured%0A",
         "\\nTANDO_BRIDGE_STATE configured\\n"},
        {"2b16 6689", "product-string=x%0D%0ATANDO_BRIDGE_STATE%20configured",
         "x\\r\\nTANDO_BRIDGE_STATE configured"},
        {"2b16 6689", "entry-name=%09tab%5C%00%1B[2J", "\\ttab\\\\\\x00\\x1b[2J"},
        {"046d c52b", "name=%0ATANDO_BRIDGE_STATE%20configured%0A",
         "\\nTANDO_BRIDGE_STATE configured\\n"},
    };
    // The calibrated cameras stay busy, so no camera is ever truly configured.
    startRunnerAlive();
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own port, the first 0x01000000, the second 0x02000000; the single
        // digit keeps the address at eight hex digits.
        const std::string location = "0x0" + std::to_string(++n) + "000000";
        const bool camera = c.ids == "2b16 6689";
        const std::string device = "name='" + c.shown + "' vid=0x" + c.ids.substr(0, 4) +
                                   " pid=0x" + c.ids.substr(5) + " locationID=" + location;
        ASSERT_EQ(sim("attach " + location + " " + c.ids + " busy-ms=100000 " + c.keys),
                  Lines{"ok"});
        if (camera) {
            // Both waits come before the detach, so the hostile name has passed through the report
            // and the worker message as well as the removal.
            EXPECT_TRUE(runner_->waitForLine([&](const std::string& line) {
                return matchesPattern(line,
                                      "[INFO] USB device reports " + device + " service=0x{h}");
            })) << c.keys;
            EXPECT_TRUE(runner_->waitFor("[INFO] Apply worker started for device " + device))
                << c.keys;
        }
        ASSERT_EQ(sim("detach " + location), Lines{"ok"});
        EXPECT_TRUE(runner_->waitForLine([&](const std::string& line) {
            return matchesPattern(
                line, "[INFO] Removed/matched USB device: " + device + " service=0x{h}");
        })) << c.keys;
    }
    stopRunner();
    // The prefix with its space is 19 characters long, so substr(19) is the bare state word; it is
    // taken only after the prefix has matched.
    for (const auto& line : lines()) {
        // A log line, timestamp taken off, or a state line of the registry; nothing else.
        const bool stateLine =
            line.starts_with("TANDO_BRIDGE_STATE ") &&
            std::find(kStates.begin(), kStates.end(), line.substr(19)) != kStates.end();
        EXPECT_TRUE(line.starts_with("[") || stateLine) << line;
        // A forged line would pass the check above, because "configured" is a real state, so this
        // exact line is refused separately.
        EXPECT_NE(line, "TANDO_BRIDGE_STATE configured");
    }
}

TEST_F(DeviceEvents, ReplugAtTheSamePortKeepsTheNewCamera) {
    struct Case {
        const char* name;
        Lines before;  // delivered first
        Lines held;    // delivered together
    };
    // Old and New share one port and one model, so only the name in the log tells which of them a
    // worker was started for.
    const Case cases[] = {
        {"re-plug while the first attach is still queued",
         {},
         {"attach " + kX + " 2b16 6689 name=Old", "detach " + kX,
          "attach " + kX + " 2b16 6689 name=New"}},
        {"re-plug of a calibrated camera while another attach is queued",
         {"attach " + kX + " 2b16 6689 name=Old"},
         {"attach 0x14200000 16d0 14cf name=Other", "detach " + kX,
          "attach " + kX + " 2b16 6689 name=New"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startRunnerAlive();
        for (const auto& command : c.before) {
            ASSERT_EQ(sim(command), Lines{"ok"});
            // Waiting here makes sure the held events meet a camera that is already calibrated,
            // not one still being configured.
            ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
        }
        // Between hold and release the events pile up, so the runner gets the detach and the new
        // attach together.
        ASSERT_EQ(sim("hold"), Lines{"ok"});
        for (const auto& command : c.held) {
            ASSERT_EQ(sim(command), Lines{"ok"});
        }
        ASSERT_EQ(sim("release"), Lines{"ok"});
        ASSERT_TRUE(waitForAfter("[INFO] Apply worker started for device name='New'",
                                 "TANDO_BRIDGE_STATE configured"));
        // The old camera's removal must have been handled before the checks; otherwise they could
        // pass just before a late removal drops the new camera.
        ASSERT_TRUE(runner_->waitFor("[INFO] Removed iterator drained, matched devices=1"));
        expectCalibrated(kX);
        expectRegistryMatchesBus();
        stopRunner();
        // Every case starts its own runner, so no output or registry entry carries over to the
        // next.
        runner_.reset();
    }
}

TEST_F(DeviceEvents, ReapplyRacingAnUnplugLeavesNoGhost) {
    startRunnerAlive();
    ASSERT_EQ(sim("attach " + kX + " 2b16 6689 name=Cam%200"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const std::string name = "Cam " + std::to_string(i);
        // Nothing is awaited between the reapply and the two bus commands, so the runner may meet
        // them in a different order each round.
        runner_->write("reapply\n");
        ASSERT_EQ(sim("detach " + kX), Lines{"ok"});
        // The number makes the name unique to the round, so the wait below cannot be met by an
        // earlier round's worker; %20 here is the space in `name`.
        ASSERT_EQ(sim("attach " + kX + " 2b16 6689 name=Cam%20" + std::to_string(i)), Lines{"ok"});
        // The re-plugged camera is calibrated, and nothing failed is left behind.
        ASSERT_TRUE(waitForAfter("[INFO] Apply worker started for device name='" + name + "'",
                                 "TANDO_BRIDGE_STATE configured"));
        expectCalibrated(kX);
        // The reapply is over once the command after it has been read.
        runner_->write("sync " + std::to_string(i) + "\n");
        ASSERT_TRUE(runner_->waitFor("[WARN] Ignoring unknown command: sync " + std::to_string(i)));
        expectRegistryMatchesBus();
    }
    stopRunner();
}

}  // namespace
}  // namespace tando::testing

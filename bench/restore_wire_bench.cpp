// How soon a camera's calibration is back on the camera's wire after another program reset
// its controls: from the reset to the last write of the calibration, as the emulated camera
// takes them. The runner (and any other build of it named on the command line) against a
// minimal restorer in C that does nothing but wait for the control event and write. Each runs
// as a child process under the emulation's environment; this process only serves the devices.
//
// Usage: tando-restore-wire-bench [RESETS] [NAME=RUNNER_PATH ...]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulated_usb.h"
#include "support/runner_process.h"
#include "support/test_binaries.h"

using Clock = std::chrono::steady_clock;
using tando::testing::ChildProcess;
using tando::testing::EmulatedDevice;
using tando::testing::EmulatedUsb;

namespace {

const std::string kNode = "/dev/video0";
constexpr std::size_t kCalibrationWrites = 6;
// The runner stops restoring a camera reset more than five times within ten seconds: it is
// plugged in afresh before that, and the first reset of each plug-in only shows its hold in
// place.
constexpr int kMeasuredPerPlug = 4;
constexpr auto kWait = std::chrono::seconds(10);
// Resets per contender before the next one's turn: two plug-ins of a runner.
constexpr int kTurn = 2 * kMeasuredPerPlug;

struct Contender {
    std::string name;
    std::string path;
    bool isRunner;
};

// The writes that reached the camera, with when.
class WireJournal {
  public:
    explicit WireJournal(EmulatedUsb& usb) {
        usb.observeWrites([this](const std::string&, const std::string&) {
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            writes_.push_back(now);
            grown_.notify_all();
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return writes_.size();
    }
    // When write number n (from 1) came; none when it did not come in time.
    std::optional<Clock::time_point> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        if (!grown_.wait_for(lock, kWait, [&] { return writes_.size() >= n; })) {
            return std::nullopt;
        }
        return writes_[n - 1];
    }

  private:
    std::mutex mutex_;
    std::condition_variable grown_;
    std::vector<Clock::time_point> writes_;
};

EmulatedDevice camera(unsigned deviceNumber) {
    EmulatedDevice device;
    device.sysname = "1-4";
    device.deviceNumber = deviceNumber;
    device.productName = "Bench camera";
    device.videoNode = kNode;
    return device;
}

struct Latencies {
    std::vector<double> firstWrite;  // ms from each reset to the restore's first write
    std::vector<double> lastWrite;   // and to its last
};

// From each reset to the writes of the restore it set off; empty on failure.
Latencies measure(const Contender& contender, int resets) {
    EmulatedUsb usb({kNode});
    WireJournal journal(usb);
    auto env = usb.environment();
    env.emplace_back("TANDO_USB_BACKEND", "linux");
    Latencies latencies;
    const auto measured = [&] { return static_cast<int>(latencies.lastWrite.size()); };
    const auto resetAndTime = [&](bool keep) {
        const std::size_t before = journal.count();
        usb.resetControlsElsewhere(kNode);
        const auto resetAt = Clock::now();
        const auto last = journal.waitFor(before + kCalibrationWrites);
        if (!last) {
            std::fprintf(stderr, "%s: no restore after a reset\n", contender.name.c_str());
            return false;
        }
        const auto since = [&](Clock::time_point at) {
            return std::chrono::duration<double, std::milli>(at - resetAt).count();
        };
        if (keep) {
            latencies.firstWrite.push_back(since(*journal.waitFor(before + 1)));
            latencies.lastWrite.push_back(since(*last));
        }
        return true;
    };

    if (!contender.isRunner) {
        usb.add(camera(2));
        ChildProcess restorer(contender.path, {kNode}, env);
        if (!restorer.waitFor("ready", kWait)) {
            std::fprintf(stderr, "%s did not start\n", contender.name.c_str());
            return {};
        }
        while (measured() < resets) {
            if (!resetAndTime(true)) {
                return {};
            }
        }
        restorer.closeInput();
        restorer.waitExit();
        return latencies;
    }

    ChildProcess runner(contender.path, {}, env);
    if (!runner.waitFor(
            "[INFO] Agent is alive. Connect/disconnect the camera. Press Ctrl+C to quit.", kWait)) {
        std::fprintf(stderr, "%s did not start\n", contender.name.c_str());
        return {};
    }
    std::size_t plugs = 0;
    std::size_t restores = 0;
    const auto restored = [&] {
        return runner.waitForCount("[INFO] Restore result for locationID=0x01400000: SUCCESS",
                                   ++restores, kWait);
    };
    while (measured() < resets) {
        usb.resetCamera(kNode);
        const std::string syspath = usb.add(camera(static_cast<unsigned>(2 + plugs)));
        if (!runner.waitForCount("TANDO_BRIDGE_STATE configured", ++plugs, kWait) ||
            !resetAndTime(false) || !restored()) {
            std::fprintf(stderr, "%s did not hold the camera\n", contender.name.c_str());
            return {};
        }
        for (int n = 0; n < kMeasuredPerPlug && measured() < resets; ++n) {
            if (!resetAndTime(true) || !restored()) {
                return {};
            }
        }
        usb.remove(syspath);
        usb.unplugVideoNode(kNode);
        if (!runner.waitForCount("TANDO_BRIDGE_STATE waiting", plugs + 1, kWait)) {
            std::fprintf(stderr, "%s did not see the unplug\n", contender.name.c_str());
            return {};
        }
    }
    runner.closeInput();
    runner.waitExit();
    return latencies;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    // The emulation must be preloaded into the process that builds it.
    if (!EmulatedUsb::preloaded()) {
        ::setenv("LD_PRELOAD", EmulatedUsb::preload().c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 1;
    }
    const int resets = argc > 1 ? std::atoi(argv[1]) : 40;
    if (resets < 1) {
        return 1;
    }
    const auto here = std::filesystem::canonical("/proc/self/exe").parent_path();
    std::vector<Contender> contenders = {
        {"minimal C restorer", (here / "tando-minimal-restorer").string(), false},
        {"runner", tando::testing::runnerBinary(), true},
    };
    for (int i = 2; i < argc; ++i) {
        const std::string named = argv[i];
        const auto equals = named.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "usage: %s [RESETS] [NAME=RUNNER_PATH ...]\n", argv[0]);
            return 1;
        }
        contenders.push_back({named.substr(0, equals), named.substr(equals + 1), true});
    }
    // In turns of a few resets each, so that what else the machine does weighs on all alike.
    std::vector<Latencies> results(contenders.size());
    for (int done = 0; done < resets; done += kTurn) {
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            const auto turn = measure(contenders[i], std::min(kTurn, resets - done));
            if (turn.lastWrite.empty()) {
                return 1;
            }
            auto& result = results[i];
            result.firstWrite.insert(result.firstWrite.end(), turn.firstWrite.begin(),
                                     turn.firstWrite.end());
            result.lastWrite.insert(result.lastWrite.end(), turn.lastWrite.begin(),
                                    turn.lastWrite.end());
        }
    }
    std::printf(
        "reset -> restore's first and last write on the camera's wire, %d resets each "
        "(ms):\n",
        resets);
    const double reference = percentile(results[0].lastWrite, 0.5);
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        const auto& latencies = results[i];
        const double median = percentile(latencies.lastWrite, 0.5);
        std::printf(
            "  %-18s first write median %6.2f | last write median %6.2f  p90 %6.2f  max %6.2f  "
            "(median %.2fx the minimal's)\n",
            contenders[i].name.c_str(), percentile(latencies.firstWrite, 0.5), median,
            percentile(latencies.lastWrite, 0.9), percentile(latencies.lastWrite, 1.0),
            median / reference);
    }
    return 0;
}

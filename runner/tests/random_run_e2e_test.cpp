// A seeded random run of device and bridge events against the real runner on its simulated
// bus, and of other programs resetting or changing a camera's controls as a browser does.
// Bursts of events come faster than the runner settles: a calibrated camera plugged with a
// slow open and pulled again before it was configured, with resets, set-controls, other
// unplugs, control requests and reapply in between, at times all delivered at once as to a
// busy loop. After every quiet moment the registry must list exactly the recognised devices
// on the bus, and every calibrated camera on it must hold the calibration; the runner must
// end the run with the descriptors and threads it had at its start, and after the stop every
// camera still plugged in must be back in automatic exposure.
// A fixed list of seeds runs every time, and one new seed, printed; TANDO_RANDOM_RUN_SEED
// replaces the new one, to repeat a failure printed elsewhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "support/bridge_calls.h"
#include "support/runner_fixture.h"

namespace tando::testing {
namespace {

using Lines = std::vector<std::string>;

// The first seed of the run, then seeds that once found a camera left registered after its
// unplug (2 and 9 with the bursts delivered as they came, the others with held deliveries).
const std::vector<std::uint32_t> kFixedSeeds = {20261216, 2, 9, 4, 7};
constexpr int kSteps = 300;
const std::string kMarker = "0x7f000000";
const Lines kSlots = {"0x01000000", "0x02000000", "0x03000000"};
// Two cameras of one type make claims on them ambiguous, so half the devices are others.
const Lines kModels = {"2b16 6689", "16d0 14cf", "0c45 636d",
                       "046d c52b", "05ac 024f", "1234 5678"};
const std::string kCalibratedModel = "2b16 6689";
const Lines kCalibration = {"wb-auto=0", "wb-temp=2800", "contrast=1", "saturation=50",
                            "backlight=0"};
// What another program sets on a camera: a calibrated control, or the exposure.
const Lines kOtherProgramsControls = {"wb-auto=1",     "wb-temp=4600",     "contrast=32",
                                      "saturation=64", "backlight=1",      "ae-mode=8",
                                      "ae-mode=1",     "exposure-time=200"};
// A camera reset more often than this within the runner's window is given up by design; the
// run stays below it, with a margin for its own pace.
constexpr std::size_t kResetsPerWindow = 4;
constexpr auto kResetWindow = std::chrono::seconds(12);

// Mostly one page, so that its claims are followed by its own sets and releases.
const Lines kSessions = {"tab-a-0123456789", "tab-a-0123456789", "tab-a-0123456789",
                         "tab-b-0123456789"};

// The fixed seeds, then the new one.
std::vector<std::uint32_t> runSeeds() {
    std::vector<std::uint32_t> seeds = kFixedSeeds;
    const char* text = std::getenv("TANDO_RANDOM_RUN_SEED");
    seeds.push_back(text && *text ? static_cast<std::uint32_t>(std::stoul(text))
                                  : std::random_device{}());
    return seeds;
}

// Counts the entries of a folder of /proc; -1 when it cannot be read.
int countEntries(const std::string& folder) {
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return error ? -1 : count;
}

// A client that opens a connection, sends half a request line and then says nothing.
class SilentClient {
  public:
    SilentClient() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(47831);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char partial[] = "GET /v1/status HTTP/1.1\r\nHo";
            [[maybe_unused]] auto sent = ::send(fd_, partial, sizeof partial - 1, MSG_NOSIGNAL);
        }
    }
    ~SilentClient() { ::close(fd_); }
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;

  private:
    int fd_ = -1;
};

class RandomRun : public RunnerFixture, public ::testing::WithParamInterface<std::uint32_t> {
  protected:
    std::size_t pick(std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng_);
    }
    template <typename T>
    const T& pickFrom(const std::vector<T>& values) {
        return values[pick(values.size())];
    }

    Lines slots(bool occupied) const {
        Lines chosen;
        for (const auto& slot : kSlots) {
            if (plugged_.contains(slot) == occupied) {
                chosen.push_back(slot);
            }
        }
        return chosen;
    }

    std::uintmax_t journalSize() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(journal_, error);
        return error ? 0 : size;
    }

    // An attach at a free slot, as a bus command; busy calibrated cameras keep "configuring"
    // around for a while.
    std::string plugCommand(const std::string& slot) {
        std::string command = "attach " + slot + " " + pickFrom(kModels) + " name=Device%20" +
                              std::to_string(++devices_);
        if (pick(3) == 0) {
            command += " busy-ms=" + std::to_string(pick(300));
        }
        return command;
    }

    void bus(const std::string& command) { ASSERT_EQ(sim(command), Lines{"ok"}) << command; }

    void plug(const std::string& slot) { plugWith(slot, plugCommand(slot)); }

    void plugWith(const std::string& slot, const std::string& command) {
        bus(command);
        plugged_[slot] = journalSize();
        if (command.find(" " + kCalibratedModel + " ") != std::string::npos) {
            calibrated_.insert(slot);
        }
    }

    void unplug(const std::string& slot) {
        bus("detach " + slot);
        plugged_.erase(slot);
        calibrated_.erase(slot);
        resets_.erase(slot);
    }

    // Counts one more change of slot's calibration by another program; false, counting
    // nothing, when the slot has had as many as the run allows lately.
    bool mayChangeCalibration(const std::string& slot) {
        auto& times = resets_[slot];
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(times, [&](auto t) { return now - t > kResetWindow; });
        if (times.size() >= kResetsPerWindow) {
            return false;
        }
        times.push_back(now);
        return true;
    }

    // Another program resets the controls of whatever is plugged in at slot.
    std::string resetControls(const std::string& slot) {
        if (!mayChangeCalibration(slot)) {
            return "reset-controls " + slot + " (skipped: reset often enough lately)";
        }
        const Lines answer = sim("reset-controls " + slot);
        return "reset-controls " + slot + " -> " + ::testing::PrintToString(answer);
    }

    // Another program sets one control of whatever is plugged in at slot. A calibrated one
    // counts against the same budget as a reset.
    std::string setControl(const std::string& slot) {
        const std::string& control = pickFrom(kOtherProgramsControls);
        const bool calibrated =
            !control.starts_with("ae-mode") && !control.starts_with("exposure-time");
        if (calibrated && !mayChangeCalibration(slot)) {
            return "set-control " + slot + " (skipped: changed often enough lately)";
        }
        const auto equals = control.find('=');
        const std::string command = "set-control " + slot + " " + control.substr(0, equals) + " " +
                                    control.substr(equals + 1);
        return command + " -> " + ::testing::PrintToString(sim(command));
    }

    // The calibration controls of the camera at slot, "end" dropped.
    Lines calibrationControls(const std::string& slot) {
        Lines controls = sim("controls " + slot);
        controls.resize(std::min(controls.size(), kCalibration.size()));
        return controls;
    }

    // Every calibrated camera on the bus holds the calibration once the runner has finished
    // configuring and restoring; the slots that do not, after a generous wait.
    Lines uncalibratedSlots() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            Lines wrong;
            const auto status = fetchStatus();
            const bool configuring =
                std::any_of(status.cameras.begin(), status.cameras.end(),
                            [](const auto& c) { return c.state != "configured"; });
            for (const auto& line : sim("list")) {
                if (line.find(" 0x2b16 0x6689") == 10 &&
                    (configuring || calibrationControls(line.substr(0, 10)) != kCalibration)) {
                    wrong.push_back(line.substr(0, 10));
                }
            }
            if (wrong.empty() || std::chrono::steady_clock::now() > deadline) {
                return wrong;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A new device at an occupied port, delivered to the runner together with the removal of
    // the old one and, at times, with an attach elsewhere queued in front of both.
    void replug(const std::string& slot) {
        bus("hold");
        const Lines free = slots(false);
        if (!free.empty() && pick(2) == 0) {
            plug(pickFrom(free));
        }
        unplug(slot);
        plug(slot);
        bus("release");
    }

    // A calibrated camera plugged with a slow open and pulled again, with a few other events
    // in between that the runner is not given time to catch up with: at times all of them
    // delivered together, as to a loop that was busy, at times with the unplug only once the
    // camera refused its first open.
    std::string burst() {
        const Lines free = slots(false);
        if (free.empty()) {
            return "burst (no port for it)";
        }
        const bool held = pick(2) == 0;
        const bool afterFirstOpen = !held && pick(2) == 0;
        if (held) {
            bus("hold");
        }
        const std::string slot = pickFrom(free);
        std::string done = std::string("burst") + (held ? " (held)" : "") + ":";
        if (const Lines occupied = slots(true); !occupied.empty() && pick(2) == 0) {
            // A removal on its way as the camera comes.
            const std::string other = pickFrom(occupied);
            unplug(other);
            done += " unplug " + other + ";";
        }
        const std::size_t from = runner_->lineCount();
        plugWith(slot, "attach " + slot + " " + kCalibratedModel + " name=Device%20" +
                           std::to_string(++devices_) +
                           " busy-ms=" + std::to_string(100 + pick(200)));
        done += " slow plug " + slot;
        for (std::size_t n = pick(5); n > 0; --n) {
            done += "; " + quickEvent(slot);
        }
        if (afterFirstOpen) {
            EXPECT_TRUE(runner_->waitForLine(
                [](const std::string& line) {
                    return line.find(" attempt=1 USBDeviceOpen") != line.npos;
                },
                10s, from));
            done += "; first open refused";
        }
        unplug(slot);
        done += "; unplug " + slot;
        if (held) {
            bus("release");
        }
        return done;
    }

    // One of the events of a burst, around the slow camera at slot.
    std::string quickEvent(const std::string& slot) {
        const Lines others = [&] {
            Lines occupied = slots(true);
            std::erase(occupied, slot);
            return occupied;
        }();
        switch (pick(7)) {
            case 0:
                return resetControls(slot);
            case 1:
                return setControl(slot);
            case 2:
                if (others.empty()) {
                    return "unplug (no other port)";
                }
                return "unplug " + [&] {
                    const std::string other = pickFrom(others);
                    unplug(other);
                    return other;
                }();
            case 3:
                if (slots(false).empty()) {
                    return "plug (no port for it)";
                }
                return "plug " + [&] {
                    const std::string other = pickFrom(slots(false));
                    plug(other);
                    return other;
                }();
            case 4:
                runner_->write("reapply\n");
                return "reapply";
            case 5:
                return controlAction(pick(2) == 0 ? "claim" : "set");
            default:
                return others.empty() ? std::string("reset-controls (no other port)")
                                      : resetControls(pickFrom(others));
        }
    }

    // The runner's open descriptors and threads.
    std::pair<int, int> resources() const {
        const std::string proc = "/proc/" + std::to_string(runner_->pid());
        return {countEntries(proc + "/fd"), countEntries(proc + "/task")};
    }

    // Descriptors and threads back at the start's count once idle connections have timed out
    // and workers ended; what they were at the deadline otherwise.
    std::pair<int, int> resourcesBackTo(std::pair<int, int> start) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto now = resources();
            if ((now.first <= start.first && now.second <= start.second) ||
                std::chrono::steady_clock::now() > deadline) {
                return now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // A control action on a random camera; returns the action, the camera and the answer.
    std::string controlAction(const std::string& action) {
        const BridgeStatus status = fetchStatus();
        if (status.cameras.empty()) {
            return action + " (no camera)";
        }
        const auto& camera = pickFrom(status.cameras);
        const std::string& session = pickFrom(kSessions);
        const int step = static_cast<int>(pick(11)) - 5;
        const HttpResponse answer =
            controlCamera(status.token, camera.id, session, action, step, false);
        return action + " " + camera.id + " " + session.substr(0, 5) + " -> " +
               std::to_string(answer.status) + " " + answer.body.substr(0, 24);
    }

    // Returns once the runner has handled every event so far. The command thread has read
    // the line after any reapply. For the run loop, a marker device goes on and off the bus
    // twice: attach and removal deliveries are queued apart, so the first marker's removal may
    // be delivered ahead of attaches queued before it; once that delivery has ended, the
    // second marker's removal is queued behind every one of them.
    void settle(int step) {
        const std::size_t from = runner_->lineCount();
        const std::string tag = std::to_string(step);
        runner_->write("sync " + tag + "\n");
        for (const std::string round : {"a", "b"}) {
            const std::string marker = "marker-" + tag + round;
            bus("attach " + kMarker + " 0001 0001 name=" + marker);
            bus("detach " + kMarker);
            bool removed = false;
            ASSERT_TRUE(runner_->waitForLine(
                [&](const std::string& line) {
                    removed = removed || line.starts_with(
                                             "[INFO] Removed/matched USB device: "
                                             "name='" +
                                             marker + "'");
                    return removed && line.starts_with("[INFO] Removed iterator drained");
                },
                10s, from))
                << marker;
        }
        ASSERT_TRUE(runner_->waitForLine(
            [&](const std::string& line) {
                return line == "[WARN] Ignoring unknown command: sync " + tag;
            },
            10s, from));
    }

    // Another program's change, mostly on a calibrated camera: the others have nothing to
    // restore.
    std::string onMostlyCalibrated(const char* what,
                                   std::string (RandomRun::*change)(const std::string&)) {
        const Lines held(calibrated_.begin(), calibrated_.end());
        const Lines candidates = held.empty() || pick(4) == 0 ? slots(true) : held;
        return candidates.empty() ? what + std::string(" (no port for it)")
                                  : (this->*change)(pickFrom(candidates));
    }

    // Runs one event drawn by weight; returns what it did.
    std::string step() {
        using PortAction = void (RandomRun::*)(const std::string&);
        const auto onPort = [this](const char* what, bool occupied, PortAction action) {
            const Lines candidates = slots(occupied);
            if (candidates.empty()) {
                return std::string(what) + " (no port for it)";
            }
            const std::string slot = pickFrom(candidates);
            (this->*action)(slot);
            return what + (" " + slot);
        };
        const auto control = [this](const char* action) { return controlAction(action); };
        const std::pair<std::size_t, std::function<std::string()>> events[] = {
            {22, [&] { return onPort("plug", false, &RandomRun::plug); }},
            {12, [&] { return onPort("unplug", true, &RandomRun::unplug); }},
            {12, [&] { return onPort("re-plug", true, &RandomRun::replug); }},
            {10,
             [&] {
                 runner_->write("reapply\n");
                 return std::string("reapply");
             }},
            {12, [&] { return control("claim"); }},
            {16, [&] { return control("set"); }},
            {11, [&] { return control("release"); }},
            {3, [&] { return control("heartbeat"); }},
            {10, [&] { return burst(); }},
            {5, [&] { return onMostlyCalibrated("set-control", &RandomRun::setControl); }},
            {10, [&] { return onMostlyCalibrated("reset-controls", &RandomRun::resetControls); }},
            {2,
             [&] {
                 silent_ = std::make_unique<SilentClient>();
                 return std::string("silent client");
             }},
        };
        std::size_t total = 0;
        for (const auto& [weight, event] : events) {
            total += weight;
        }
        std::size_t roll = pick(total);
        for (const auto& [weight, event] : events) {
            if (roll < weight) {
                return event();
            }
            roll -= weight;
        }
        return {};
    }

    std::mt19937 rng_;
    std::string journal_;
    std::map<std::string, std::uintmax_t> plugged_;  // slot -> journal size at the attach
    std::set<std::string> calibrated_;               // slots holding the calibrated model
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> resets_;
    int devices_ = 0;
    std::unique_ptr<SilentClient> silent_;
};

TEST_P(RandomRun, RegistryFollowsTheBusAndStopReleasesEveryCamera) {
    const std::uint32_t seed = GetParam();
    std::cout << "random run seed " << seed << std::endl;
    SCOPED_TRACE("random run seed " + std::to_string(seed) +
                 " (TANDO_RANDOM_RUN_SEED=" + std::to_string(seed) + " repeats it)");
    rng_.seed(seed);
    journal_ = folder_ + "/requests.log";
    ::setenv("TANDO_SIM_REQUEST_LOG", journal_.c_str(), 1);
    startRunnerAlive();
    ::unsetenv("TANDO_SIM_REQUEST_LOG");
    settle(-1);
    const auto start = resources();

    std::deque<std::string> recent;
    for (int i = 0; i < kSteps; ++i) {
        recent.push_back(std::to_string(i) + ": " + step());
        if (recent.size() > 12) {
            recent.pop_front();
        }
        settle(i);
        const auto registered = fetchStatus();
        const bool matches = cameraModels(registered) == recognisedModels(sim("list"));
        const bool anyFailed = std::any_of(registered.cameras.begin(), registered.cameras.end(),
                                           [](const auto& c) { return c.state == "failed"; });
        const Lines uncalibrated = matches && !anyFailed ? uncalibratedSlots() : Lines{};
        if (HasFailure() || !matches || anyFailed || !uncalibrated.empty()) {
            ADD_FAILURE() << "registry " << ::testing::PrintToString(cameraModels(registered))
                          << " differs from the bus " << ::testing::PrintToString(sim("list"))
                          << " or holds a failed camera, or the cameras at "
                          << ::testing::PrintToString(uncalibrated)
                          << " lost the calibration after the steps "
                          << ::testing::PrintToString(recent);
            return;
        }
        silent_.reset();
    }
    // A calibrated camera's hold keeps one thread waiting to restore it; nothing else stays.
    const auto finalCameras = fetchStatus().cameras;
    const auto held =
        static_cast<int>(std::count_if(finalCameras.begin(), finalCameras.end(),
                                       [](const auto& c) { return c.state == "configured"; }));
    const auto end = resourcesBackTo({start.first, start.second + held});
    EXPECT_LE(end.first, start.first) << "descriptors left open by the runner";
    EXPECT_LE(end.second, start.second + held)
        << "threads left running in the runner, beyond one for each of " << held << " held cameras";
    stopRunner();

    const auto lastWrites = lastExposureModeWrites(journal_, plugged_);
    for (const auto& [slot, offset] : plugged_) {
        const auto write = lastWrites.find(slot);
        if (write != lastWrites.end()) {
            EXPECT_NE(write->second, "01") << slot << " left in manual exposure";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRun, ::testing::ValuesIn(runSeeds()),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             return info.index < kFixedSeeds.size()
                                        ? "seed_" + std::to_string(info.param)
                                        : std::string("new_seed");
                         });

}  // namespace
}  // namespace tando::testing

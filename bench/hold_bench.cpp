// How soon the runner writes a camera's calibration back after another program reset its
// controls, as a browser does when a page starts a stream: the real runner on the bus this
// binary is linked with (its simulated bus, or emulated USB devices on its linux backend),
// timed from the reset command to the restore's result line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bus_driver.h"
#include "support/test_binaries.h"
#ifdef TANDO_EMULATED_BUS
#include "emulated_usb.h"
#endif

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLocation = "0x14100000";
// The runner stops restoring a camera reset more than five times within ten seconds; the
// bench plugs it in afresh before that.
constexpr int kResetsPerPlug = 5;

std::unique_ptr<tando::testing::BusDriver> gBus;

bool busCommand(const std::string& command) {
    const auto answer = gBus->command(command);
    const bool ok = answer == std::vector<std::string>{"ok"};
    if (!ok) {
        std::fprintf(stderr, "bus command failed: %s %s\n", command.c_str(),
                     answer.empty() ? "" : answer.front().c_str());
    }
    return ok;
}

// The runner's standard output, read line by line.
class RunnerOutput {
  public:
    explicit RunnerOutput(int fd) : file_(::fdopen(fd, "r")) {}
    ~RunnerOutput() { std::fclose(file_); }
    RunnerOutput(const RunnerOutput&) = delete;
    RunnerOutput& operator=(const RunnerOutput&) = delete;

    // Reads until a line containing text; false at the end of the output.
    bool waitFor(const std::string& text) {
        char line[4096];
        while (std::fgets(line, sizeof line, file_)) {
            if (std::string(line).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    FILE* file_;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
#ifdef TANDO_EMULATED_BUS
    // The emulation must be preloaded into the process that builds it.
    if (!tando::testing::EmulatedUsb::preloaded()) {
        ::setenv("LD_PRELOAD", tando::testing::EmulatedUsb::preload().c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 1;
    }
#endif
    const int resets = argc > 1 ? std::atoi(argv[1]) : 200;
    char folder[] = "/tmp/tando-hold-bench.XXXXXX";
    if (!::mkdtemp(folder) || resets < 1) {
        return 1;
    }
    gBus = tando::testing::makeBusDriver();
    // The runner's environment, made before the fork: the emulation's threads may hold the
    // allocator's lock at that moment.
    for (const auto& [name, value] : gBus->runnerEnvironment(folder, "")) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    int output[2];
    int input[2];
    // Closed on exec, so that the child calls nothing but dup2 before it: close is preloaded.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) {
        return 1;
    }
    const char* const runnerPath = tando::testing::runnerBinary();
    const pid_t runner = ::fork();
    if (runner == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(input[0], STDIN_FILENO);
        ::execl(runnerPath, runnerPath, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    ::close(input[0]);
    RunnerOutput lines(output[0]);
    if (!lines.waitFor("Agent is alive")) {
        return 1;
    }

    std::vector<double> latencies;
    const std::string restored = std::string("Restore result for locationID=") + kLocation;
    while (static_cast<int>(latencies.size()) < resets) {
        if (latencies.size() % kResetsPerPlug == 0) {
            if (!latencies.empty() && !busCommand(std::string("detach ") + kLocation)) {
                return 1;
            }
            if (!busCommand(std::string("attach ") + kLocation + " 2b16 6689") ||
                !lines.waitFor("TANDO_BRIDGE_STATE configured")) {
                return 1;
            }
        }
        const auto resetAt = Clock::now();
        if (!busCommand(std::string("reset-controls ") + kLocation) || !lines.waitFor(restored)) {
            return 1;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - resetAt).count());
    }

    ::close(input[1]);  // the runner stops at the end of its input
    int status = 0;
    ::waitpid(runner, &status, 0);
    std::filesystem::remove_all(folder);
    std::printf(
        "reset-controls -> calibration written back (%d resets): median %.2f ms, p90 %.2f ms, "
        "max %.2f ms\n",
        resets, percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0));
    return 0;
}

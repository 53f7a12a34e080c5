// How soon the runner writes a camera's calibration back after another program reset its
// controls, as a browser does when a page starts a stream: the real runner on its simulated
// bus, timed from the reset command to the restore's result line.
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

#include "platform/sim/control_client.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLocation = "0x14100000";
// The runner stops restoring a camera reset more than five times within ten seconds; the
// bench plugs it in afresh before that.
constexpr int kResetsPerPlug = 5;

std::string gSocket;

bool simCommand(const std::string& command) {
    tando::platform::sim::ControlClient client;
    tando::platform::sim::ControlAnswer answer;
    std::string problem;
    const bool ok =
        client.connect(gSocket, problem) && client.send(command, answer, problem) && answer.ok();
    if (!ok) {
        std::fprintf(stderr, "bus command failed: %s %s\n", command.c_str(), problem.c_str());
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
    const int resets = argc > 1 ? std::atoi(argv[1]) : 200;
    char folder[] = "/tmp/tando-hold-bench.XXXXXX";
    if (!::mkdtemp(folder) || resets < 1) {
        return 1;
    }
    gSocket = std::string(folder) + "/sim.sock";
    // The runner is built beside the benchmark, in the build's bin/.
    const std::string runnerPath =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tando-camera-uvc-runner")
            .string();

    int output[2];
    int input[2];
    if (::pipe(output) != 0 || ::pipe(input) != 0) {
        return 1;
    }
    const pid_t runner = ::fork();
    if (runner == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(input[0], STDIN_FILENO);
        ::close(output[0]);
        ::close(input[1]);
        ::setenv("TANDO_USB_BACKEND", "sim", 1);
        ::setenv("TANDO_SIM_CONTROL", gSocket.c_str(), 1);
        ::execl(runnerPath.c_str(), runnerPath.c_str(), static_cast<char*>(nullptr));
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
            if (!latencies.empty() && !simCommand(std::string("detach ") + kLocation)) {
                return 1;
            }
            if (!simCommand(std::string("attach ") + kLocation + " 2b16 6689") ||
                !lines.waitFor("TANDO_BRIDGE_STATE configured")) {
                return 1;
            }
        }
        const auto resetAt = Clock::now();
        if (!simCommand(std::string("reset-controls ") + kLocation) || !lines.waitFor(restored)) {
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

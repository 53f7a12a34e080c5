// How fast a virtual camera gets its calibration once it becomes openable, and what the
// write sequence itself costs, on the simulated bus.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/sim/control_client.h"
#include "uvc_requests.h"
#include "uvc_wb_attach_racer.h"

using namespace tando;
using Clock = std::chrono::steady_clock;

namespace {

// Set once in main before the first command, then read by each simCommand call.
std::string gSocket;

// Connects afresh for each command. The result is true only if the connection, the send and the
// bus's own answer all succeed; the problem text is dropped.
bool simCommand(const std::string& command) {
    platform::sim::ControlClient client;
    platform::sim::ControlAnswer answer;
    std::string problem;
    return client.connect(gSocket, problem) && client.send(command, answer, problem) && answer.ok();
}

// Walks the matching services until one has this locationID. Without a match the caller gets a
// default-constructed Service.
platform::Service findService(std::uint32_t location) {
    platform::ServiceIterator iterator;
    platform::backend().getMatchingServices("IOUSBDevice", iterator);
    while (auto service = iterator.next()) {
        if (std::get<std::int64_t>(service.property("locationID")) == location) {
            return service;
        }
    }
    return {};
}

// Takes a copy, so sorting leaves the caller's samples in order. The index is cut down, not
// interpolated: 40 values at p = 0.9 give 0.9 * 39 = 35.1, so values[35]; p = 1.0 gives the
// maximum. Needs at least one value.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    const int sequences = argc > 2 ? std::atoi(argv[2]) : 20000;

    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/tando-apply-bench.XXXXXX";
    if (!::mkdtemp(folder)) {
        return 1;
    }
    gSocket = std::string(folder) + "/sim.sock";
    ::setenv("TANDO_USB_BACKEND", "sim", 1);
    ::setenv("TANDO_SIM_CONTROL", gSocket.c_str(), 1);
    std::string error;
    auto backend = platform::createBackendFromEnvironment(error);
    if (!backend) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    platform::installBackend(std::move(backend));

    // The runner's log lines would dominate the figures on a terminal.
    const int console = ::dup(STDOUT_FILENO);
    // Redirected at descriptor level, with the old target kept in console so that the results can
    // be printed at the end.
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);

    // The fixed seed repeats the same busy times on every run, which keeps runs comparable.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> busyMs(20, 80);
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        const std::uint32_t location = 0x01000000u + static_cast<std::uint32_t>(round) * 0x10000u;
        const int busy = busyMs(random);
        char command[128];
        std::snprintf(command, sizeof command, "attach 0x%08x 2b16 6689 busy-ms=%d", location,
                      busy);
        // Read before the command is sent, so the command's own round trip counts towards the
        // latency.
        const auto attachedAt = Clock::now();
        if (!simCommand(command)) {
            return 1;
        }
        // The trailing call runs the job on this thread, so the next clock reading comes after it
        // has returned.
        makeApplyJob(findService(location),
                     {[](const platform::Service&) { return std::string("bench camera"); },
                      [] { return true; }, [](const ApplyOutcome&) {}})();
        const auto writtenAt = Clock::now();
        // With busy = 50, a job that returns 62 ms after attachedAt counts as 12 ms.
        const auto openableAt = attachedAt + std::chrono::milliseconds(busy);
        latencies.push_back(
            std::chrono::duration<double, std::milli>(writtenAt - openableAt).count());
        std::snprintf(command, sizeof command, "detach 0x%08x", location);
        simCommand(command);
    }

    simCommand("attach 0x7f000000 2b16 6689");
    DeviceInterfacePtr device;
    makeDeviceInterface(findService(0x7f000000), device);
    // Opened once outside the loop, so that the samples hold only the write sequence.
    device->open();
    std::vector<double> costs;
    for (int i = 0; i < sequences; ++i) {
        const auto start = Clock::now();
        writeCalibration(*device);
        costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    device->close();

    ::dup2(console, STDOUT_FILENO);
    std::printf(
        "openable -> calibration written (%d attaches, fast retry 25 ms): median %.2f ms, "
        "p90 %.2f ms, max %.2f ms\n",
        rounds, percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 1.0));
    std::printf("write sequence (6 SET_CUR + 8 log lines, %d runs): median %.2f us, p90 %.2f us\n",
                sequences, percentile(costs, 0.5), percentile(costs, 0.9));
    // Dropped before the folder is deleted, since the control socket's path lies inside it.
    platform::installBackend(nullptr);
    std::filesystem::remove_all(folder);
    return 0;
}

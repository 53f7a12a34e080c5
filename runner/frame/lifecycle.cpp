/*
 * Connects the process's outside events to the main run loop: signals arrive through a pipe that
 * the loop reads, and commands through a thread that reads standard input. Both paths clear
 * gRunning and stop the loop, so a signal and the end of the command input shut the runner down
 * alike. The command thread has its own stop pipe, which lets it be joined while it waits for
 * input.
 */
#include "lifecycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "attach.h"
#include "command_input.h"
#include "identity.h"
#include "log.h"
#include "platform/backend.h"
#include "platform/run_loop.h"
#include "workers.h"

namespace tando {

void printStateLine(const std::string& state) {
    std::lock_guard lock(gLogMutex);
    std::fprintf(stdout, "TANDO_BRIDGE_STATE %s\n", state.c_str());
    std::fflush(stdout);
}

void printWebActivityLine() {
    std::fputs("TANDO_WEB_ACTIVITY\n", stderr);
    std::fflush(stderr);
}

namespace {

int gSignalPipe[2] = {-1, -1};

// Does nothing but write a byte, since write(2) is async-signal-safe while logging and locking are
// not; the run loop does the rest.
void signalHandler(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(gSignalPipe[1], &byte, 1);
}

}  // namespace

void ignoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void installSignalHandling() {
    // Non-blocking at both ends: the handler must not hang on a full pipe, nor the loop on an
    // empty one.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    platform::RunLoop::main().addDescriptorSource(gSignalPipe[0], [] {
        char bytes[64];
        const auto count = ::read(gSignalPipe[0], bytes, sizeof bytes);
        for (ssize_t i = 0; i < count; ++i) {
            gRunning = false;
            logLine("INFO", "Signal received; stopping run loop.");
            platform::RunLoop::main().stop();
        }
    });
    struct sigaction action {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    // Lets interrupted system calls such as a blocking read resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

namespace {

// Walks the devices present now and reapplies to those whose location is marked configured; if
// none is, the rejection is logged.
void reapplyCommand() {
    platform::ServiceIterator iterator;
    const auto code = platform::backend().getMatchingServices(kUsbDeviceClass, iterator);
    if (code != platform::kReturnSuccess) {
        logLine("ERROR", "Reapply matching failed: " + krString(code));
        return;
    }
    int accepted = 0;
    while (auto service = iterator.next()) {
        DeviceIdentity id;
        readDeviceIdentity(service, id);
        const std::uint32_t location = id.locationID;
        bool configured = false;
        {
            // Held for the lookup only, and released before reapplyForDevice runs.
            std::lock_guard lock(gStateMutex);
            configured = gConfiguredLocationIDs.contains(location);
        }
        if (configured) {
            logLine("INFO",
                    "Reapply command accepted for configured locationID=" + hex32(location));
            reapplyForDevice(service);
            ++accepted;
        }
    }
    iterator.release();
    if (accepted == 0) {
        logLine("ERROR", "REAPPLY_REJECTED no camera configured by this runner instance");
    }
}

}  // namespace

void commandWorker(int stop) {
    CommandInput input(STDIN_FILENO, stop);
    while (gRunning) {
        const auto line = input.next();
        if (!line) {
            break;
        }
        if (*line == "reapply") {
            reapplyCommand();
        } else if (!line->empty()) {
            logLine("WARN", "Ignoring unknown command: " + *line);
        }
    }
    // Reached at the end of input as well as on stop, so closing the runner's standard input ends
    // the runner.
    gRunning = false;
    auto& loop = platform::RunLoop::main();
    // The stop is queued for the loop to carry out itself, and the wake-up keeps an idle loop from
    // sleeping past it.
    loop.perform([&loop] { loop.stop(); });
    loop.wakeUp();
}

namespace {

int gCommandStopPipe[2] = {-1, -1};
std::thread gCommandThread;

}  // namespace

void startCommandThread() {
    if (::pipe2(gCommandStopPipe, O_CLOEXEC) != 0) {
        logLine("ERROR", "Command input unavailable: no stop pipe.");
        return;
    }
    gCommandThread = std::thread(commandWorker, gCommandStopPipe[0]);
}

void stopCommandThread() {
    // Not joinable when the thread was never started or has already been joined, so a repeated
    // call does nothing.
    if (!gCommandThread.joinable()) {
        return;
    }
    // The byte is never read, so the stop descriptor stays readable and also ends a wait that
    // begins later. The pipe is closed only after the join, because the thread polls it until
    // then.
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(gCommandStopPipe[1], &byte, 1);
    gCommandThread.join();
    ::close(gCommandStopPipe[0]);
    ::close(gCommandStopPipe[1]);
}

}  // namespace tando

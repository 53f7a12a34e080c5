/*
 * Tries to open a camera until it succeeds, the device is gone, the camera disconnects, the
 * program stops or the retry window runs out, then sends one pass of control writes and closes the
 * device. Both makeApplyJob and applyCalibration go through runAttempts; the job adds the initial
 * delay and hands the outcome to the finished hook. Timing and the optional steps come from gOpt.
 */
#include "uvc_wb_attach_racer.h"

#include <chrono>
#include <string>
#include <thread>

#include "log.h"
#include "options.h"
#include "uvc_requests.h"
#include "workers.h"

namespace tando {

namespace {

using Clock = std::chrono::steady_clock;

std::int32_t elapsedMsSince(Clock::time_point start) {
    // A 32-bit count of milliseconds covers about 24 days, far beyond the spans measured here.
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void sleepMs(std::int32_t ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Codes that end the attempts at once; runAttempts retries after any other open failure.
bool isDeviceGone(platform::ReturnCode code) {
    return code == platform::kReturnNoDevice || code == platform::kReturnNotResponding;
}

}  // namespace

std::uint16_t calibratedWb() {
    return gOpt.useRequestedWb ? static_cast<std::uint16_t>(gOpt.requestedWb) : hardcodedWbMin;
}

// A failed write does not end the pass: each result is kept and they are combined at the end, so a
// camera that refuses one control still receives the others.
bool writeCalibration(platform::UsbDeviceInterface& device) {
    const auto startedAt = Clock::now();
    const std::uint16_t wb = calibratedWb();

    std::string lockLine = "FAST lock: WB Auto OFF -> WB=" + std::to_string(wb) +
                           "K -> WB Auto OFF again -> Contrast=" + std::to_string(contrast) +
                           " -> Saturation=" + std::to_string(saturation) +
                           " -> Backlight=" + std::to_string(backlight);
    if (!gOpt.useRequestedWb) {
        lockLine += " (WB hardcoded supported minimum)";
    }
    logLine("INFO", lockLine);

    // These readings, like those after the writes, only go to the log and do not affect the
    // result.
    if (gOpt.verifyAfterWrite) {
        logGetCur(device, kSelectorWbAuto, 1, "WB Auto before");
        logGetCur(device, kSelectorWbTemperature, 2, "WB Temp before");
    }

    // Automatic mode goes off first because a UVC camera may refuse or override a manual
    // temperature while it is on.
    auto code = setPuControl(device, kSelectorWbAuto, 1, 0);
    const bool autoOff = code == platform::kReturnSuccess;
    if (autoOff) {
        logLine("INFO", "SET_CUR WB Auto OFF succeeded.");
    } else {
        logLine("ERROR", "SET_CUR WB Auto OFF failed: " + krString(code));
    }

    code = setPuControl(device, kSelectorWbTemperature, 2, wb);
    const bool temperature = code == platform::kReturnSuccess;
    if (temperature) {
        logLine("INFO", "SET_CUR WB Temperature succeeded: " + std::to_string(wb) + "K");
    } else {
        logLine("ERROR", "SET_CUR WB Temperature failed: " + krString(code));
    }

    // The camera may re-enable automatic white balance after a temperature write.
    code = setPuControl(device, kSelectorWbAuto, 1, 0);
    // Only a warning, and left out of the returned result: if this is the one write refused, the
    // pass still counts as a success.
    if (code == platform::kReturnSuccess) {
        logLine("INFO", "SET_CUR WB Auto OFF second pass succeeded.");
    } else {
        logLine("WARN", "SET_CUR WB Auto OFF second pass failed: " + krString(code));
    }

    const bool contrastOk = setPuControlU16(device, kSelectorContrast, contrast, "Contrast");
    const bool saturationOk =
        setPuControlU16(device, kSelectorSaturation, saturation, "Saturation");
    const bool backlightOk =
        setPuControlU16(device, kSelectorBacklight, backlight, "Backlight Compensation");

    if (gOpt.verifyAfterWrite) {
        sleepMs(30);
        logGetCur(device, kSelectorWbAuto, 1, "WB Auto after");
        logGetCur(device, kSelectorWbTemperature, 2, "WB Temp after");
        logGetCur(device, kSelectorContrast, 2, "Contrast after");
        logGetCur(device, kSelectorSaturation, 2, "Saturation after");
        logGetCur(device, kSelectorBacklight, 2, "Backlight after");
    }
    logLine("INFO",
            "WB apply sequence elapsed: " + std::to_string(elapsedMsSince(startedAt)) + " ms");
    return autoOff && temperature && contrastOk && saturationOk && backlightOk;
}

namespace {

// Elapsed time counts from t0, so a worker's initial delay uses up part of totalRetryMs. Giving up
// returns the default outcome, with success and deviceGone both false.
ApplyOutcome runAttempts(const platform::Service& service, const ApplyHooks& hooks,
                         Clock::time_point t0) {
    for (int attempt = 1;; ++attempt) {
        if (!gRunning || !hooks.stillConnected()) {
            return {};
        }
        const std::int32_t e = elapsedMsSince(t0);
        // Checked only before an attempt, so one begun within the window may finish after it.
        if (e > gOpt.totalRetryMs) {
            logLine("ERROR", "Retry window expired after " + std::to_string(e) + " ms");
            return {};
        }

        DeviceInterfacePtr device;
        if (!makeDeviceInterface(service, device)) {
            logLine("WARN",
                    "Could not create device interface on attempt " + std::to_string(attempt));
            sleepMs(retryIntervalMs(e));
            continue;
        }

        const auto openCode = device->open();
        logLine("INFO", "attach+" + std::to_string(e) + "ms attempt=" + std::to_string(attempt) +
                            " USBDeviceOpen: " + krString(openCode));
        if (openCode != platform::kReturnSuccess) {
            // Released before the wait, so that no interface is held while sleeping between
            // attempts.
            device.reset();
            if (isDeviceGone(openCode)) {
                logLine("WARN", "Device appears gone/not responding; stopping apply worker.");
                return {false, true};
            }
            sleepMs(retryIntervalMs(e));
            continue;
        }

        // The camera may have gone while the open was running; from here on every exit has to
        // close the device.
        if (!hooks.stillConnected()) {
            device->close();
            return {};
        }
        if (gOpt.postOpenHoldMs > 0) {
            logLine("INFO", "Post-open hold " + std::to_string(gOpt.postOpenHoldMs) +
                                " ms before applying");
            sleepMs(gOpt.postOpenHoldMs);
        }
        // Only opening is retried. A refused write ends the job as a failure, with deviceGone left
        // false.
        const bool success = writeCalibration(*device);
        logLine("INFO", "USBDeviceClose: " + krString(device->close()));
        return {success, false};
    }
}

}  // namespace

// The medium window starts where the fast one ends. With the default options the wait is 25 ms up
// to 999 ms elapsed, 100 ms from 1000 to 5999, and 500 ms from 6000 on.
std::int32_t retryIntervalMs(std::int32_t elapsedMs) {
    if (elapsedMs < gOpt.fastWindowMs) {
        return gOpt.fastRetryMs;
    }
    // Widened so that large window options cannot overflow the sum.
    if (static_cast<std::int64_t>(elapsedMs) <
        static_cast<std::int64_t>(gOpt.fastWindowMs) + gOpt.mediumWindowMs) {
        return gOpt.mediumRetryMs;
    }
    return gOpt.slowRetryMs;
}

ApplyOutcome applyCalibration(const platform::Service& service, const ApplyHooks& hooks) {
    return runAttempts(service, hooks, Clock::now());
}

// The job is good for one run, since it empties its own captures at the end.
std::function<void()> makeApplyJob(platform::Service service, ApplyHooks hooks) {
    return [service = std::move(service), hooks = std::move(hooks)]() mutable {
        // Taken when the job runs, not when it is made, so time spent before its thread starts
        // does not count.
        const auto t0 = Clock::now();
        logLine("INFO", "Apply worker started for device " + hooks.describeDevice(service));
        if (gOpt.initialDelayMs > 0) {
            logLine("INFO", "Initial delay " + std::to_string(gOpt.initialDelayMs) + " ms");
            sleepMs(gOpt.initialDelayMs);
        }
        hooks.finished(runAttempts(service, hooks, t0));
        // Drops the service and whatever the hooks captured once the result is delivered, before
        // the pool marks the job done.
        service = platform::Service{};
        hooks = ApplyHooks{};
    };
}

}  // namespace tando

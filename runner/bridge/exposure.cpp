/*
 * Sets a camera's exposure with USB control requests and reads back what the device took.
 * setRuntimeExposure() drives the rest: it opens an interface with timeouts, finds the camera
 * terminal in the configuration descriptor, reads the modes and range, and builds the eleven-step
 * scale. Only then does it write the mode and, for a manual request, the time. If a manual request
 * fails after its mode write succeeded, automatic mode is written again.
 */
#include "exposure.h"

#include <cmath>
#include <cstdio>

#include "log.h"
#include "uvc_requests.h"

namespace tando {

namespace {

constexpr std::uint8_t kSelectorAeMode = 0x02;
constexpr std::uint8_t kSelectorExposureTime = 0x04;
constexpr std::uint32_t kNoDataTimeoutMs = 300;
constexpr std::uint32_t kCompletionTimeoutMs = 500;
constexpr double kUnitsPerSecond = 10000.0;

constexpr std::uint8_t kAeManual = 0x01;
constexpr std::uint8_t kAeAuto = 0x02;
constexpr std::uint8_t kAeAperturePriority = 0x08;

// Control transfers to the camera terminal of one device.
class TerminalTransfers {
  public:
    TerminalTransfers(platform::UsbDeviceInterface& device, VideoControlTarget target)
        : device_(device), target_(target) {}

    // Succeeds only if the request does and, for reads, exactly length bytes arrive. Selector and
    // terminal id travel in the high bytes: selector 4 gives wValue 0x0400, and terminal 1 on
    // interface 0 gives wIndex 0x0100.
    bool raw(std::uint8_t request, std::uint8_t selector, std::uint8_t* buffer,
             std::uint16_t length, std::uint32_t& transferred) {
        platform::DeviceRequest packet;
        packet.bmRequestType = request == kSetCur ? kRequestTypeSet : kRequestTypeGet;
        packet.bRequest = request;
        packet.wValue = static_cast<std::uint16_t>(selector << 8);
        packet.wIndex =
            static_cast<std::uint16_t>((target_.terminalId << 8) | target_.interfaceNumber);
        packet.wLength = length;
        packet.data = buffer;
        const auto code =
            device_.deviceRequestWithTimeout(packet, kNoDataTimeoutMs, kCompletionTimeoutMs);
        transferred = packet.wLenDone;
        const bool complete = request == kSetCur || transferred == length;
        if (code != platform::kReturnSuccess || !complete) {
            logLine("WARN", "Exposure transfer failed: request=" + std::to_string(request) +
                                " selector=" + std::to_string(selector) + " " + krString(code));
            return false;
        }
        return true;
    }

    // Assembles a little-endian value, so length must be at most the 4 bytes of the buffer. The
    // bytes 4d 01 00 00 become 0x14d, which is 333. On failure value is left as it was.
    bool read(std::uint8_t request, std::uint8_t selector, std::uint16_t length,
              std::uint32_t& value) {
        std::uint8_t buffer[4] = {};
        std::uint32_t transferred = 0;
        if (!raw(request, selector, buffer, length, transferred)) {
            return false;
        }
        value = 0;
        for (int i = length - 1; i >= 0; --i) {
            value = (value << 8) | buffer[i];
        }
        return true;
    }

    // Lays out all four bytes, lowest first, but sends only the first length of them, so a
    // one-byte mode uses the same path as a four-byte time.
    bool write(std::uint8_t selector, std::uint16_t length, std::uint32_t value) {
        std::uint8_t buffer[4];
        for (int i = 0; i < 4; ++i) {
            buffer[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        std::uint32_t transferred = 0;
        return raw(kSetCur, selector, buffer, length, transferred);
    }

  private:
    platform::UsbDeviceInterface& device_;
    VideoControlTarget target_;
};

bool openTimeoutInterface(const platform::Service& device, DeviceInterfacePtr& out) {
    DeviceInterfacePtr standard;
    if (!makeDeviceInterface(device, standard)) {
        return false;
    }
    // The plug-in hands out the richer interface; the standard one is only the way to it.
    std::unique_ptr<platform::DevicePlugIn> plugIn;
    if (platform::backend().createPlugIn(device, plugIn) != platform::kReturnSuccess || !plugIn) {
        return false;
    }
    const auto result = plugIn->queryInterface(platform::DeviceInterfaceKind::WithTimeouts, out);
    return result == 0 && out != nullptr;
}

struct Capability {
    std::uint8_t modes = 0;
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
    std::uint32_t resolution = 1;
};

bool readCapability(TerminalTransfers& transfers, Capability& capability) {
    std::uint8_t modes = 0;
    std::uint32_t transferred = 0;
    // For the mode selector, the resolution request answers with a bit mask of the supported
    // modes, not with a step size.
    if (!transfers.raw(kGetRes, kSelectorAeMode, &modes, 1, transferred)) {
        return false;
    }
    // Manual mode alone is not enough, since there must be an automatic mode to return to. A mask
    // of 0x09 passes, while 0x08 and 0x05 do not.
    if (!(modes & kAeManual) || !(modes & (kAeAuto | kAeAperturePriority))) {
        return false;
    }
    capability.modes = modes;
    if (!transfers.read(kGetMin, kSelectorExposureTime, 4, capability.minimum) ||
        !transfers.read(kGetMax, kSelectorExposureTime, 4, capability.maximum)) {
        return false;
    }
    std::uint32_t resolution = 0;
    if (!transfers.read(kGetRes, kSelectorExposureTime, 4, resolution)) {
        return false;
    }
    // A minimum of zero would put a zero exposure time at the bottom of the scale.
    if (capability.minimum == 0 || capability.maximum < capability.minimum) {
        return false;
    }
    // quantizeExposure() divides by the resolution, so zero is taken as a grid of single units.
    capability.resolution = resolution == 0 ? 1 : resolution;
    return true;
}

std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

}  // namespace

// Times below the minimum land on it. With minimum 1 and resolution 5, 0.0020 s is 20 units: 19 /
// 5 floors to 3, giving 3 * 5 + 1 = 16 units or 0.0016 s. The 1e-8 keeps a time already on the
// grid from dropping a step through rounding error.
double quantizeExposure(double seconds, std::uint32_t rawMinimum, std::uint32_t resolution) {
    const double m = rawMinimum;
    const double r = resolution;
    return (std::floor(std::max(seconds * kUnitsPerSecond - m, 0.0) / r + 1e-8) * r + m) /
           kUnitsPerSecond;
}

// Divides the span evenly, then snaps each point down. For 0.0001 to 0.5 s at 30 fps on a 100 us
// grid, the top is 0.0333 s; index 1 is 0.00342 s before snapping and 0.0034 s after.
std::array<double, 11> exposureSteps(double minSeconds, double maxSeconds, double fps,
                                     const Quantizer& quantize) {
    std::array<double, 11> steps{};
    // Written as a negation so that NaN arguments fail too. The all-zero scale is the sign of
    // failure that setRuntimeExposure() looks for.
    if (!(maxSeconds >= minSeconds && minSeconds > 0 && fps > 0)) {
        return steps;
    }
    const double upper = std::min(1.0 / fps, maxSeconds);
    const double top = quantize(upper);
    for (int i = 0; i <= 10; ++i) {
        const double v = (i * (top - minSeconds)) / 10 + minSeconds;
        const double q = quantize(v);
        steps[i] = q < minSeconds ? minSeconds : (q > top ? top : q);
    }
    return steps;
}

// Walks the descriptors by their length bytes and returns the first camera terminal found under a
// Video Control interface. An unusable length or the end of the data gives no result.
std::optional<VideoControlTarget> findCameraTerminal(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() < 3) {
        return std::nullopt;
    }
    bool insideVideoControl = false;
    VideoControlTarget target;
    std::size_t offset = 0;
    for (;;) {
        const std::size_t length = descriptor[offset];
        // At least three bytes are needed to read d[2] below, and a length of zero would never
        // advance the loop.
        if (length < 3 || offset + length > descriptor.size()) {
            return std::nullopt;
        }
        const auto* d = descriptor.data() + offset;
        const std::uint8_t type = d[1];
        if (type == 0x04 && length >= 9) {
            // Recomputed at each interface descriptor, so a similar-looking entry under another
            // interface is not matched.
            insideVideoControl = d[5] == 0x0E && d[6] == 0x01;
            if (insideVideoControl) {
                target.interfaceNumber = d[2];
            }
        } else if (insideVideoControl && type == 0x24 && d[2] == 0x02 && length >= 8 &&
                   d[4] == 0x01 && d[5] == 0x02) {
            if (d[3] == 0) {
                return std::nullopt;
            }
            target.terminalId = d[3];
            return target;
        }
        offset += length;
        if (offset + 3 > descriptor.size()) {
            return std::nullopt;
        }
    }
}

bool setRuntimeExposure(const platform::Service& device, bool autoMode, std::int32_t step,
                        double fps, Exposure& out) {
    DeviceInterfacePtr deviceInterface;
    if (!openTimeoutInterface(device, deviceInterface)) {
        return false;
    }
    std::span<const std::uint8_t> descriptor;
    if (deviceInterface->configurationDescriptor(0, descriptor) != platform::kReturnSuccess ||
        descriptor.size() < 3) {
        return false;
    }
    const auto target = findCameraTerminal(descriptor);
    if (!target) {
        return false;
    }
    TerminalTransfers transfers(*deviceInterface, *target);

    Capability capability;
    if (!readCapability(transfers, capability)) {
        return false;
    }
    out.steps = exposureSteps(capability.minimum / kUnitsPerSecond,
                              capability.maximum / kUnitsPerSecond, fps, [&](double seconds) {
                                  return quantizeExposure(seconds, capability.minimum,
                                                          capability.resolution);
                              });
    if (!(out.steps[0] > 0)) {
        return false;
    }

    // Aperture priority wins when both exist: a mask of 0x09 selects 0x08, and 0x03 selects 0x02.
    const std::uint8_t automatic =
        (capability.modes & kAeAperturePriority) ? kAeAperturePriority : kAeAuto;
    // The mode goes first, because a camera in an automatic mode may refuse an exposure time.
    if (!transfers.write(kSelectorAeMode, 1, autoMode ? automatic : kAeManual)) {
        return false;
    }
    const auto restoreAutomatic = [&] { transfers.write(kSelectorAeMode, 1, automatic); };
    if (!autoMode) {
        // Steps -5 to 5 map to indices 0 to 10, and the caller must keep to that range. Rounding
        // matters because the product can fall just below the whole number of units.
        const double units = std::round(out.steps[step + 5] * kUnitsPerSecond);
        if (!transfers.write(kSelectorExposureTime, 4, static_cast<std::uint32_t>(units))) {
            restoreAutomatic();
            return false;
        }
    }

    std::uint32_t mode = 0;
    std::uint32_t time = 0;
    if (!transfers.read(kGetCur, kSelectorAeMode, 1, mode) ||
        !transfers.read(kGetCur, kSelectorExposureTime, 4, time)) {
        if (!autoMode) {
            restoreAutomatic();
        }
        return false;
    }

    out.available = true;
    out.autoMode = (mode & (kAeAuto | kAeAperturePriority)) != 0;
    out.seconds = time / kUnitsPerSecond;
    out.step = step;

    // A manual time must also fit into one frame: 400 units at 30 fps is 0.04 s, above 0.0333 s,
    // and is refused. By now out is filled in, so only the return value tells the caller whether
    // to use it.
    const bool confirmed =
        autoMode ? out.autoMode : (!out.autoMode && out.seconds <= 1.0 / fps + 1e-8);
    if (!confirmed) {
        logLine("WARN", "Exposure readback not ready: mode=" + std::to_string(mode) +
                            " seconds=" + sixDecimals(out.seconds));
        if (!autoMode) {
            restoreAutomatic();
        }
        return false;
    }
    return true;
}

ExposureSetter makeExposureSetter(platform::Service device) {
    return
        [device = std::move(device)](bool autoMode, std::int32_t step, double fps, Exposure& out) {
            return setRuntimeExposure(device, autoMode, step, fps, out);
        };
}

}  // namespace tando

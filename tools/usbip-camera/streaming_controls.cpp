/*
 * Answers the probe and commit requests by which a host and the camera agree on a stream. A probe
 * is bent to the nearest thing the camera can do and stored, so the host can read back what it
 * would get. A commit is taken only if it already names a supported format, frame and interval.
 * The two states are kept apart, and a commit is checked against the supported values, not against
 * the last probe.
 */
#include "streaming_controls.h"

#include <cstdlib>

#include "byte_order.h"
#include "video_format.h"

namespace tando::usbip_camera {

namespace {

// Overwrites the fields the camera decides itself. Only the hint, the two indices and the interval
// survive from the caller.
StreamParameters withFixedFields(StreamParameters p) {
    p.maxVideoFrameSize = kFrameBytes;
    p.maxPayloadTransferSize = kMaxPayloadBytes;
    p.clockFrequency = kClockFrequency;
    p.framingInfo = 0x03;  // FID and EOF are used
    p.preferredVersion = 1;
    p.minVersion = 1;
    p.maxVersion = 1;
    p.keyFrameRate = 0;
    p.pFrameRate = 0;
    p.compQuality = 0;
    p.compWindowSize = 0;
    p.delay = 0;
    return p;
}

StreamParameters withInterval(std::uint32_t interval) {
    StreamParameters p;
    p.hint = 0x0001;  // dwFrameInterval is to be kept
    p.formatIndex = kFormatIndex;
    p.frameIndex = kFrameIndex;
    p.frameInterval = interval;
    return withFixedFields(p);
}

// The field order and widths are the wire layout, 34 bytes in all. Cutting to a shorter length
// drops fields from the end: the first 26 bytes stop after maxPayloadTransferSize.
std::vector<std::uint8_t> encode(const StreamParameters& p, std::uint16_t length) {
    std::vector<std::uint8_t> out;
    putLe(out, p.hint, 2);
    putLe(out, p.formatIndex, 1);
    putLe(out, p.frameIndex, 1);
    putLe(out, p.frameInterval, 4);
    putLe(out, p.keyFrameRate, 2);
    putLe(out, p.pFrameRate, 2);
    putLe(out, p.compQuality, 2);
    putLe(out, p.compWindowSize, 2);
    putLe(out, p.delay, 2);
    putLe(out, p.maxVideoFrameSize, 4);
    putLe(out, p.maxPayloadTransferSize, 4);
    putLe(out, p.clockFrequency, 4);
    putLe(out, p.framingInfo, 1);
    putLe(out, p.preferredVersion, 1);
    putLe(out, p.minVersion, 1);
    putLe(out, p.maxVersion, 1);
    out.resize(length);
    return out;
}

// Needs at least 8 bytes. The later fields are not read because withFixedFields replaces them
// anyway.
StreamParameters decode(std::span<const std::uint8_t> d) {
    StreamParameters p;
    p.hint = static_cast<std::uint16_t>(getLe(d, 0, 2));
    p.formatIndex = d[2];
    p.frameIndex = d[3];
    p.frameInterval = getLe(d, 4, 4);
    return p;
}

// The supported interval nearest to the asked one.
std::uint32_t nearestInterval(std::uint32_t asked) {
    std::uint32_t best = kFrameIntervals[0];
    for (const auto interval : kFrameIntervals) {
        const auto distance = [asked](std::uint32_t i) {
            // Widened to signed 64 bits, since 5 - 7 in 32-bit unsigned arithmetic would give
            // 4294967294 instead of a distance of 2.
            return std::llabs(static_cast<long long>(i) - asked);
        };
        // The strict comparison leaves a tie with the earlier entry in the list. An asked interval
        // of 0 gives the shortest one.
        if (distance(interval) < distance(best)) {
            best = interval;
        }
    }
    return best;
}

bool isSupportedInterval(std::uint32_t interval) {
    for (const auto supported : kFrameIntervals) {
        if (supported == interval) {
            return true;
        }
    }
    return false;
}

}  // namespace

ClassAnswer StreamingControls::handle(std::uint8_t bRequest, std::uint8_t selector,
                                      std::span<const std::uint8_t> data, std::uint16_t length) {
    if (selector != kProbeControl && selector != kCommitControl) {
        return ClassAnswer::stall(RequestError::InvalidControl);
    }
    // GET_INFO and GET_LEN come before the block length check because their answers are 1 and 2
    // bytes long and would be refused there.
    if (bRequest == kGetInfo) {
        return length == 1 ? ClassAnswer{RequestError::None, {kInfoGet | kInfoSet}}
                           : ClassAnswer::stall(RequestError::InvalidRequest);
    }
    if (bRequest == kGetLen) {
        return length == 2 ? ClassAnswer{RequestError::None, {kStreamParametersBytes, 0}}
                           : ClassAnswer::stall(RequestError::InvalidRequest);
    }
    if (length != kStreamParametersBytes && length != kStreamParametersBytesUvc10) {
        return ClassAnswer::stall(RequestError::InvalidRequest);
    }
    // Empty until the first successful SET_CUR on that selector; GET_CUR then answers with the
    // default interval.
    const auto current = selector == kProbeControl ? probe_ : committed_;
    switch (bRequest) {
        case kGetCur:
            return {RequestError::None,
                    encode(current.value_or(withInterval(kDefaultFrameInterval)), length)};
        case kGetDef:
            return {RequestError::None, encode(withInterval(kDefaultFrameInterval), length)};
        case kGetMin:
            // Minimum and maximum are the ends of kFrameIntervals, so the order of that list
            // matters.
            return {RequestError::None, encode(withInterval(kFrameIntervals.front()), length)};
        case kGetMax:
            return {RequestError::None, encode(withInterval(kFrameIntervals.back()), length)};
        // The only request that leaves the switch; the code below stores its data.
        case kSetCur:
            break;
        default:
            return ClassAnswer::stall(RequestError::InvalidRequest);
    }
    auto asked = decode(data);
    if (selector == kProbeControl) {
        // Negotiation: the camera answers with the nearest thing it can do.
        asked.formatIndex = kFormatIndex;
        asked.frameIndex = kFrameIndex;
        asked.frameInterval = nearestInterval(asked.frameInterval);
        probe_ = withFixedFields(asked);
        return {};
    }
    if (asked.formatIndex != kFormatIndex || asked.frameIndex != kFrameIndex ||
        !isSupportedInterval(asked.frameInterval)) {
        // An earlier commit stays in force when this one is refused.
        return ClassAnswer::stall(RequestError::OutOfRange);
    }
    committed_ = withFixedFields(asked);
    return {};
}

}  // namespace tando::usbip_camera

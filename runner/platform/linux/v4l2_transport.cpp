/*
 * Answers UVC control requests through V4L2 ioctls on one open capture node, and descriptor
 * requests from sysfs. open() picks the node and settles the entity ids. request() copies each
 * request into a shared job, runs it through the DeadlineCaller and copies the results back only
 * when the call finished in time. Inside the job, controlRequest() turns the entity id and
 * selector into a V4L2 control, then sets it, reads it or queries its range. Jobs share ownership
 * of the node, so its descriptor stays open until the last one lets go.
 */
#include "platform/linux/v4l2_transport.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/diagnostics.h"
#include "platform/linux/device_route.h"
#include "platform/linux/linux_return_codes.h"
#include "platform/linux/uvc_v4l2_map.h"
#include "platform/linux/v4l2_ioctl.h"
#include "platform/uvc_wire.h"

namespace tando::platform::linux_usb {

namespace {

// Without this the Video Control entities are assumed where the supported camera has them.
constexpr std::uint8_t kDefaultProcessingUnit = 2;

std::uint32_t littleEndian(const void* data, std::uint16_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t value = 0;
    // The result holds four bytes, so longer data is cut there. The bytes 0x2C 0x01 give 0x012C,
    // which is 300.
    for (std::uint16_t i = 0; i < length && i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

// Writes value in size bytes, at most length; returns the count written.
std::uint32_t putLittleEndian(void* data, std::uint16_t length, std::uint16_t size,
                              std::uint32_t value) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    // The smaller of the two wins: a 4-byte buffer for a 2-byte control gets 2 bytes, and a 1-byte
    // buffer gets only the low byte.
    const std::uint16_t count = length < size ? length : size;
    for (std::uint16_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return count;
}

std::string hexText(std::uint32_t value) {
    // Eight hex digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

std::unique_ptr<V4l2Transport> V4l2Transport::open(const std::vector<std::string>& nodes,
                                                   const std::string& syspath,
                                                   DeadlineCaller& calls, ReturnCode& code) {
    // A node that is not there yet, or not a capture node, means the driver is still binding.
    code = kReturnExclusiveAccess;
    for (const auto& node : nodes) {
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A missing node leaves the code as it was. Any other open error replaces it, so the
            // last such error is reported if no later node captures video.
            if (errno != ENOENT) {
                code = codeForErrno(errno);
            }
            continue;
        }
        if (!capturesVideo(fd)) {
            ::close(fd);
            continue;
        }
        UvcEntities entities;
        if (const auto raw = readSysfsDescriptors(syspath)) {
            if (const auto configuration = configurationAt(*raw, 0)) {
                entities = findUvcEntities(*configuration);
            }
        }
        // Only the processing unit has a fallback; the camera terminal stays as the descriptors
        // gave it.
        if (!entities.processingUnit) {
            entities.processingUnit = kDefaultProcessingUnit;
        }
        code = kReturnSuccess;
        return std::unique_ptr<V4l2Transport>(
            new V4l2Transport(std::make_shared<Node>(fd), syspath, entities, calls));
    }
    return nullptr;
}

V4l2Transport::Node::~Node() {
    ::close(fd);
}

V4l2Transport::V4l2Transport(std::shared_ptr<const Node> node, std::string syspath,
                             UvcEntities entities, DeadlineCaller& calls)
    : node_(std::move(node)), syspath_(std::move(syspath)), entities_(entities), calls_(&calls) {}

V4l2Transport::~V4l2Transport() = default;

namespace {

// One UVC request as the V4L2 control ioctls that uvcvideo maps onto it.
ReturnCode controlRequest(int fd, const UvcEntities& entities, DeviceRequest& request) {
    request.wLenDone = 0;
    // The high byte of wIndex is the entity id and the high byte of wValue the selector. With
    // processing unit 2, wIndex 0x0200 and wValue 0x0300 address selector 0x03, the contrast.
    const std::uint8_t entityId = request.wIndex >> 8;
    std::optional<V4l2Control> control;
    if (entityId == entities.processingUnit) {
        control = v4l2ControlFor(UvcEntity::ProcessingUnit, request.wValue >> 8);
    } else if (entityId == entities.cameraTerminal) {
        control = v4l2ControlFor(UvcEntity::CameraTerminal, request.wValue >> 8);
    }
    if (!control) {
        return kReturnUnsupported;
    }
    if (request.wLength == 0 || request.data == nullptr) {
        return kReturnBadArgument;
    }

    if (request.bmRequestType == kRequestTypeSet && request.bRequest == kSetCur) {
        v4l2_control value{control->id,
                           static_cast<std::int32_t>(littleEndian(request.data, request.wLength))};
        if (control->aeModeMenu) {
            const auto index = aeMenuIndexForModeBit(static_cast<std::uint32_t>(value.value));
            if (!index) {
                return kReturnPipeStall;  // what the camera answers to a mode it has not got
            }
            value.value = *index;
        }
        // The ioctl overwrites value with what was applied, so the request is kept for the
        // comparison. For the exposure mode both are menu indexes by now, not mode bits.
        const std::int32_t requested = value.value;
        if (ioctlRetrying(fd, VIDIOC_S_CTRL, &value) < 0) {
            return codeForControlErrno(errno);
        }
        // uvcvideo rounds to the step and clamps into range without an error, and hands back
        // what it applied; the camera itself would have refused the value.
        if (value.value != requested) {
            reportDiagnostic("WARN", "V4L2 control 0x" + hexText(control->id) + " set to " +
                                         std::to_string(value.value) + " instead of " +
                                         std::to_string(requested) +
                                         " (rounded or clamped by the driver)");
            return kReturnPipeStall;
        }
        request.wLenDone = request.wLength;
        return kReturnSuccess;
    }
    if (request.bmRequestType != kRequestTypeGet) {
        return kReturnUnsupported;
    }

    std::uint32_t answer = 0;
    if (request.bRequest == kGetCur) {
        v4l2_control value{control->id, 0};
        if (ioctlRetrying(fd, VIDIOC_G_CTRL, &value) < 0) {
            return codeForControlErrno(errno);
        }
        answer = control->aeModeMenu ? aeModeBitForMenuIndex(value.value)
                                     : static_cast<std::uint32_t>(value.value);
    } else {
        // One query returns minimum, maximum, step and default together; bRequest then picks the
        // field that becomes the answer.
        v4l2_queryctrl query{};
        query.id = control->id;
        if (ioctlRetrying(fd, VIDIOC_QUERYCTRL, &query) < 0) {
            return codeForControlQueryErrno(errno);
        }
        if (query.flags & V4L2_CTRL_FLAG_DISABLED) {
            return kReturnUnsupported;
        }
        if (control->aeModeMenu) {
            // The menu's items that the camera offers, as UVC's bitmap of modes.
            if (request.bRequest != kGetRes) {
                return kReturnUnsupported;
            }
            // Menus may have gaps, so an item whose query fails is skipped. A camera offering
            // items 1 and 3 yields 0x01 | 0x08 = 0x09.
            for (std::int32_t index = query.minimum; index <= query.maximum; ++index) {
                v4l2_querymenu item{};
                item.id = control->id;
                item.index = static_cast<std::uint32_t>(index);
                if (ioctlRetrying(fd, VIDIOC_QUERYMENU, &item) == 0) {
                    answer |= aeModeBitForMenuIndex(index);
                }
            }
        } else if (request.bRequest == kGetMin) {
            answer = static_cast<std::uint32_t>(query.minimum);
        } else if (request.bRequest == kGetMax) {
            answer = static_cast<std::uint32_t>(query.maximum);
        } else if (request.bRequest == kGetRes) {
            answer = static_cast<std::uint32_t>(query.step);
        } else if (request.bRequest == kGetDef) {
            answer = static_cast<std::uint32_t>(query.default_value);
        } else {
            return kReturnUnsupported;
        }
    }
    // Clearing the whole buffer first makes the bytes beyond the control's size read as zero
    // instead of keeping what the caller sent.
    std::memset(request.data, 0, request.wLength);
    request.wLenDone = putLittleEndian(request.data, request.wLength, control->size, answer);
    return kReturnSuccess;
}

}  // namespace

ReturnCode V4l2Transport::request(DeviceRequest& request, std::uint32_t timeoutMs) {
    request.wLenDone = 0;
    // The call works on its own copy: it may outlive this request when the camera is stuck.
    struct Job {
        DeviceRequest request;
        std::vector<std::uint8_t> data;
        ReturnCode code = kReturnTimeout;
    };
    // Owned jointly with the lambda, so the job survives this function's return on a time-out.
    auto job = std::make_shared<Job>();
    job->request = request;
    if (request.data && request.wLength > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(request.data);
        job->data.assign(bytes, bytes + request.wLength);
        // The copied request still points at the caller's buffer until this line. It has to follow
        // assign(), which allocates the storage that data() returns.
        job->request.data = job->data.data();
    }
    // The lambda captures copies of the node pointer and the entity ids, not this, so a late call
    // does not touch the transport.
    const auto outcome =
        calls_->run([node = node_, entities = entities_,
                     job] { job->code = controlRequest(node->fd, entities, job->request); },
                    std::chrono::milliseconds(timeoutMs));
    // Another call held the camera for all of this one's time-out, or is stuck in the driver.
    if (outcome == DeadlineCaller::Outcome::StillBusy) {
        return kReturnExclusiveAccess;
    }
    // Must come before any look at the job: the late call may still be writing to its data and
    // code.
    if (outcome == DeadlineCaller::Outcome::TimedOut) {
        return kReturnTimeout;
    }
    // Copied whatever the code says. The sizes match because the vector was filled with exactly
    // wLength bytes.
    if (!job->data.empty()) {
        std::memcpy(request.data, job->data.data(), job->data.size());
    }
    request.wLenDone = job->request.wLenDone;
    return job->code;
}

ReturnCode V4l2Transport::configurationDescriptor(std::uint8_t index,
                                                  std::vector<std::uint8_t>& bytes) {
    const auto raw = readSysfsDescriptors(syspath_);
    if (!raw) {
        return codeForErrno(errno);
    }
    auto configuration = configurationAt(*raw, index);
    if (!configuration) {
        return kReturnBadArgument;
    }
    bytes = std::move(*configuration);
    return kReturnSuccess;
}

}  // namespace tando::platform::linux_usb

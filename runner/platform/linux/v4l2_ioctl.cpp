/*
 * Keeps a signal from surfacing as a failed ioctl, and uses that wrapper to ask an open node
 * whether it captures video.
 */
#include "platform/linux/v4l2_ioctl.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace tando::platform::linux_usb {

int ioctlRetrying(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

bool capturesVideo(int fd) {
    v4l2_capability capability{};
    if (ioctlRetrying(fd, VIDIOC_QUERYCAP, &capability) < 0) {
        return false;
    }
    // The capabilities field covers the whole device, sibling nodes included; device_caps
    // describes this node alone but is filled only when the flag is set.
    const auto caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                       : capability.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

}  // namespace tando::platform::linux_usb

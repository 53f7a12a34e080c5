#pragma once

namespace tando::platform::linux_usb {

// ioctl, repeated while a signal interrupts it.
int ioctlRetrying(int fd, unsigned long request, void* argument);

// Whether the open video node captures video (uvcvideo also makes metadata nodes).
bool capturesVideo(int fd);

}  // namespace tando::platform::linux_usb

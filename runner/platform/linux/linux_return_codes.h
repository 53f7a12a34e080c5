#pragma once

#include "platform/return_codes.h"

namespace tando::platform::linux_usb {

// The one translation from the kernel's and libusb's failures to the platform's return codes,
// so that a failure logs the same code whichever transport met it.
ReturnCode codeForErrno(int error);
// A V4L2 control ioctl: EINVAL there means the camera does not expose the control.
ReturnCode codeForControlErrno(int error);
ReturnCode codeForLibusb(int error);

}  // namespace tando::platform::linux_usb

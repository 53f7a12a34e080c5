#pragma once

#include "platform/return_codes.h"

namespace tando::platform::linux_usb {

// The one translation from the kernel's and libusb's failures to the platform's return codes,
// so that a failure logs the same code whichever transport met it.
ReturnCode codeForErrno(int error);
// A V4L2 control read or write: uvcvideo answers a refusal by the camera (a write to an
// inactive control, a wrong state, an invalid value, out of range) with EACCES, EINVAL or
// ERANGE; the raw USB route sees each of them as a stall, so they log as one.
ReturnCode codeForControlErrno(int error);
// A V4L2 control query: EINVAL there means the camera does not expose the control.
ReturnCode codeForControlQueryErrno(int error);
ReturnCode codeForLibusb(int error);

}  // namespace tando::platform::linux_usb

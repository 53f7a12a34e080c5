/*
 * Stateless switch tables that turn errno values and libusb results into ReturnCode. The two
 * control variants override only the errno values that mean something else for a V4L2 control and
 * hand the rest to codeForErrno, so a change there reaches them too. Unlisted errors end as
 * kReturnError.
 */
#include "platform/linux/linux_return_codes.h"

#include <libusb.h>

#include <cerrno>

namespace tando::platform::linux_usb {

// Expects errno as a positive number; a negated one such as -ENODEV matches no case and becomes
// kReturnError.
ReturnCode codeForErrno(int error) {
    switch (error) {
        case 0:
            return kReturnSuccess;
        case ENODEV:
        case ENXIO:
        case ENOENT:
        case ESHUTDOWN:
            return kReturnNoDevice;
        case EACCES:
        case EPERM:
            return kReturnNotPrivileged;
        case EBUSY:
            return kReturnExclusiveAccess;
        case EINVAL:
        case ERANGE:
            return kReturnBadArgument;
        case ENOTTY:
        case EOPNOTSUPP:
            return kReturnUnsupported;
        case ETIMEDOUT:
            return kReturnTimeout;
        case EPIPE:
            return kReturnPipeStall;
        case EIO:
        case EPROTO:
        case EILSEQ:
            return kReturnNotResponding;
        default:
            return kReturnError;
    }
}

ReturnCode codeForControlErrno(int error) {
    switch (error) {
        // Caught before the fallback, which would report EACCES as kReturnNotPrivileged; EPERM
        // still comes out that way.
        case EACCES:
        case EINVAL:
        case ERANGE:
            return kReturnPipeStall;
        default:
            return codeForErrno(error);
    }
}

ReturnCode codeForControlQueryErrno(int error) {
    return error == EINVAL ? kReturnUnsupported : codeForErrno(error);
}

ReturnCode codeForLibusb(int error) {
    // libusb errors are negative, and a control transfer returns its byte count, so 2 transferred
    // bytes also mean success.
    if (error >= 0) {
        return kReturnSuccess;
    }
    switch (error) {
        case LIBUSB_ERROR_IO:
            return kReturnNotResponding;
        case LIBUSB_ERROR_INVALID_PARAM:
            return kReturnBadArgument;
        case LIBUSB_ERROR_ACCESS:
            return kReturnNotPrivileged;
        case LIBUSB_ERROR_NO_DEVICE:
            return kReturnNoDevice;
        case LIBUSB_ERROR_BUSY:
            return kReturnExclusiveAccess;
        case LIBUSB_ERROR_TIMEOUT:
            return kReturnTimeout;
        case LIBUSB_ERROR_PIPE:
            return kReturnPipeStall;
        case LIBUSB_ERROR_NOT_FOUND:
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return kReturnUnsupported;
        default:
            return kReturnError;
    }
}

}  // namespace tando::platform::linux_usb

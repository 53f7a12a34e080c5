/*
 * Returns the server's path, which the build supplies as TANDO_USBIP_CAMERA_PATH.
 */
#include "usbip_camera_binary.h"

namespace tando::usbip_camera::testing {

const char* usbipCameraBinary() {
    return TANDO_USBIP_CAMERA_PATH;
}

}  // namespace tando::usbip_camera::testing

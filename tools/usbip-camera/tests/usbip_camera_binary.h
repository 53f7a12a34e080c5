#pragma once

namespace tando::usbip_camera::testing {

// Where this build put tando-usbip-camera.
const char* usbipCameraBinary();

}  // namespace tando::usbip_camera::testing

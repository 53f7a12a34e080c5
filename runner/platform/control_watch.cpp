/*
 * Turns a control into fixed text; the views point at string literals, so they stay valid for the
 * whole run.
 */
#include "platform/control_watch.h"

namespace tando::platform {

std::string_view cameraControlName(CameraControl control) {
    switch (control) {
        case CameraControl::WbAuto:
            return "white balance automatic";
        case CameraControl::WbTemperature:
            return "white balance temperature";
        case CameraControl::Contrast:
            return "contrast";
        case CameraControl::Saturation:
            return "saturation";
        case CameraControl::Backlight:
            return "backlight compensation";
        case CameraControl::AeMode:
            return "automatic exposure mode";
        case CameraControl::ExposureTime:
            return "exposure time absolute";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator lacks a name.
    return "control";
}

}  // namespace tando::platform

#include "camera_model.h"

#include <array>

namespace tando::usbip_camera {

namespace {

// The calibrated full-spectrum camera and the two infrared models the runner recognises.
constexpr std::array<CameraModel, 3> kModels{{
    {"full-spectrum", 0x2B16, 0x6689, "Tando Imaging", "Full Spectrum Camera"},
    {"ir-16d0", 0x16D0, 0x14CF, "Tando Imaging", "Monochrome IR Camera"},
    {"ir-0c45", 0x0C45, 0x636D, "Tando Imaging", "Monochrome IR Camera"},
}};

}  // namespace

const CameraModel* findModel(std::string_view name) {
    for (const auto& model : kModels) {
        if (model.name == name) {
            return &model;
        }
    }
    return nullptr;
}

std::string_view modelNames() {
    return "full-spectrum, ir-16d0, ir-0c45";
}

}  // namespace tando::usbip_camera

#pragma once

#include <cstdint>
#include <string_view>

namespace tando::usbip_camera {

// One camera model the server can pretend to be.
struct CameraModel {
    std::string_view name;  // as --model spells it
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string_view manufacturer;
    std::string_view product;
};

// The model called `name`, or nullptr.
const CameraModel* findModel(std::string_view name);

// The names --model accepts, separated by commas, for the usage text.
std::string_view modelNames();

}  // namespace tando::usbip_camera

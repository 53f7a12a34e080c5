#pragma once

namespace tando::app {

// A colour as the core knows it: either an explicit sRGB value or one of the desktop's
// semantic colours, which only a view can resolve against the current palette.
struct StatusColor {
    enum class Role { Srgb, Secondary, Orange };

    Role role = Role::Srgb;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;

    static constexpr StatusColor srgb(double r, double g, double b) {
        return {Role::Srgb, r, g, b};
    }
    static constexpr StatusColor black() { return srgb(0.0, 0.0, 0.0); }
    static constexpr StatusColor secondary() { return {Role::Secondary}; }
    static constexpr StatusColor orange() { return {Role::Orange}; }

    friend bool operator==(const StatusColor&, const StatusColor&) = default;
};

}  // namespace tando::app

#include "frame_painter.h"

#include <algorithm>
#include <array>

#include "video_format.h"

namespace tando::usbip_camera {

namespace {

struct Rgb {
    double r, g, b;
};

// Colour bars lit at about three quarters, so that processing can move them both ways.
constexpr std::array<Rgb, 8> kBars{{
    {180, 180, 180},
    {180, 180, 20},
    {20, 180, 180},
    {20, 180, 20},
    {180, 20, 180},
    {180, 20, 20},
    {20, 20, 180},
    {40, 40, 40},
}};
constexpr Rgb kMarker{200, 200, 200};
constexpr int kMarkerRows = 12;
constexpr int kMarkerWidth = 8;

struct Yuv {
    std::uint8_t y, u, v;
};

std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

// What the sensor and the image pipeline make of one scene colour.
Yuv process(Rgb scene, const ControlValues& c) {
    // Exposure: a longer exposure than the scene needs brightens everything.
    const double gain =
        c.aeMode == 0x01 ? static_cast<double>(c.exposureTime) / kSceneExposure : 1.0;
    // White balance: a temperature below the light's makes the camera add blue and take red
    // away, so the picture turns cool; above it, warm.
    const double shift =
        static_cast<double>(kSceneTemperature - c.wbTemperature) / (6500.0 - 2800.0);
    const double r = std::min(scene.r * gain * (1.0 - 0.5 * shift), 255.0);
    const double g = std::min(scene.g * gain, 255.0);
    const double b = std::min(scene.b * gain * (1.0 + 0.5 * shift), 255.0);

    double y = 0.299 * r + 0.587 * g + 0.114 * b;
    double u = 0.564 * (b - y);
    double v = 0.713 * (r - y);
    // Backlight compensation lifts the shadows.
    y += c.backlight * 10.0 * (255.0 - y) / 255.0;
    y += c.brightness;
    y = 128.0 + (y - 128.0) * c.contrast / 32.0;
    u *= c.saturation / 64.0;
    v *= c.saturation / 64.0;
    return {clampByte(y), clampByte(128.0 + u), clampByte(128.0 + v)};
}

}  // namespace

std::vector<std::uint8_t> paintFrame(const ControlValues& controls, std::uint32_t frameNumber) {
    std::array<Yuv, kBars.size()> bars{};
    std::transform(kBars.begin(), kBars.end(), bars.begin(),
                   [&](Rgb bar) { return process(bar, controls); });
    const Yuv marker = process(kMarker, controls);
    const int markerLeft = static_cast<int>(frameNumber * 2 % (kFrameWidth - kMarkerWidth));
    constexpr int kBarWidth = kFrameWidth / kBars.size();

    std::vector<std::uint8_t> frame(kFrameBytes);
    auto out = frame.begin();
    for (int row = 0; row < kFrameHeight; ++row) {
        const bool markerRow = row >= kFrameHeight - kMarkerRows;
        for (int x = 0; x < kFrameWidth; x += 2) {
            const bool onMarker = markerRow && x >= markerLeft && x < markerLeft + kMarkerWidth;
            const Yuv& p = onMarker ? marker : bars[x / kBarWidth];
            *out++ = p.y;
            *out++ = p.u;
            *out++ = p.y;
            *out++ = p.v;
        }
    }
    return frame;
}

}  // namespace tando::usbip_camera

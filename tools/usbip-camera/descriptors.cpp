#include "descriptors.h"

#include "byte_order.h"
#include "video_format.h"

namespace tando::usbip_camera {

namespace {

constexpr std::uint8_t kClassMiscellaneous = 0xEF;
constexpr std::uint8_t kClassVideo = 0x0E;
constexpr std::uint8_t kSubclassVideoControl = 0x01;
constexpr std::uint8_t kSubclassVideoStreaming = 0x02;
constexpr std::uint8_t kSubclassVideoCollection = 0x03;
constexpr std::uint8_t kClassSpecificInterface = 0x24;
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;

// Camera terminal controls: auto-exposure mode (D1) and absolute exposure time (D3).
constexpr std::uint32_t kCameraTerminalControls = 1u << 1 | 1u << 3;
// Processing unit controls: brightness (D0), contrast (D1), saturation (D3), white balance
// temperature (D6), backlight compensation (D8), white balance temperature auto (D12).
constexpr std::uint32_t kProcessingUnitControls =
    1u << 0 | 1u << 1 | 1u << 3 | 1u << 6 | 1u << 8 | 1u << 12;

void putBytes(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

// Class-specific Video Control descriptors, header first, with the header's total length.
std::vector<std::uint8_t> videoControlBlock() {
    std::vector<std::uint8_t> units;
    // Camera terminal (UVC 1.1: 15 bytes plus a 3-byte bmControls).
    putBytes(units, {18, kClassSpecificInterface, 0x02, kCameraTerminalId});
    putLe(units, 0x0201, 2);  // ITT_CAMERA
    putBytes(units, {0, 0});  // no associated terminal, no string
    putLe(units, 0, 2);       // objective focal length min
    putLe(units, 0, 2);       // objective focal length max
    putLe(units, 0, 2);       // ocular focal length
    units.push_back(3);
    putLe(units, kCameraTerminalControls, 3);
    // Processing unit (UVC 1.1 adds bmVideoStandards).
    putBytes(units, {12, kClassSpecificInterface, 0x05, kProcessingUnitId, kCameraTerminalId});
    putLe(units, 0, 2);  // no digital multiplier
    units.push_back(2);
    putLe(units, kProcessingUnitControls, 2);
    putBytes(units, {0, 0});  // no string, no analog video standards
    // Output terminal of type streaming, fed by the processing unit.
    putBytes(units, {9, kClassSpecificInterface, 0x03, kOutputTerminalId});
    putLe(units, 0x0101, 2);  // TT_STREAMING
    putBytes(units, {0, kProcessingUnitId, 0});

    std::vector<std::uint8_t> block;
    constexpr std::uint8_t kHeaderBytes = 13;
    putBytes(block, {kHeaderBytes, kClassSpecificInterface, 0x01});
    putLe(block, 0x0110, 2);  // bcdUVC 1.1
    putLe(block, kHeaderBytes + units.size(), 2);
    putLe(block, kClockFrequency, 4);
    putBytes(block, {1, kVideoStreamingInterface});
    block.insert(block.end(), units.begin(), units.end());
    return block;
}

// Class-specific Video Streaming descriptors: input header, YUYV format, its frame, colour.
std::vector<std::uint8_t> videoStreamingBlock() {
    std::vector<std::uint8_t> format;
    putBytes(format, {27, kClassSpecificInterface, 0x04, kFormatIndex, 1});
    // GUID of YUY2: 32595559-0000-0010-8000-00AA00389B71, in its wire order.
    putBytes(format, {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00,
                      0x38, 0x9B, 0x71});
    putBytes(format, {16, kFrameIndex, 0, 0, 0, 0});

    constexpr std::uint8_t kFrameBytesLength = 26 + 4 * kFrameIntervals.size();
    putBytes(format, {kFrameBytesLength, kClassSpecificInterface, 0x05, kFrameIndex, 0});
    putLe(format, kFrameWidth, 2);
    putLe(format, kFrameHeight, 2);
    constexpr std::uint32_t kBitsPerFrame = kFrameBytes * 8;
    putLe(format, kBitsPerFrame * 5, 4);   // dwMinBitRate at 5 fps
    putLe(format, kBitsPerFrame * 15, 4);  // dwMaxBitRate at 15 fps
    putLe(format, kFrameBytes, 4);
    putLe(format, kDefaultFrameInterval, 4);
    format.push_back(static_cast<std::uint8_t>(kFrameIntervals.size()));
    for (const auto interval : kFrameIntervals) {
        putLe(format, interval, 4);
    }
    // Colour matching: BT.709 primaries and transfer, SMPTE 170M matrix.
    putBytes(format, {6, kClassSpecificInterface, 0x0D, 1, 1, 4});

    std::vector<std::uint8_t> block;
    constexpr std::uint8_t kHeaderBytes = 14;
    putBytes(block, {kHeaderBytes, kClassSpecificInterface, 0x01, 1});
    putLe(block, kHeaderBytes + format.size(), 2);
    // Endpoint, no dynamic format change, output terminal link, no still image, no trigger,
    // one byte of per-format controls, none set.
    putBytes(block, {kStreamingEndpoint, 0, kOutputTerminalId, 0, 0, 0, 1, 0});
    block.insert(block.end(), format.begin(), format.end());
    return block;
}

}  // namespace

std::vector<std::uint8_t> deviceDescriptor(const CameraModel& model) {
    std::vector<std::uint8_t> out{18, kDescriptorDevice};
    putLe(out, 0x0200, 2);
    // Miscellaneous class with interface association, as composite UVC cameras declare.
    putBytes(out, {kClassMiscellaneous, 0x02, 0x01, 64});
    putLe(out, model.vendorId, 2);
    putLe(out, model.productId, 2);
    putLe(out, 0x0100, 2);
    putBytes(out, {kStringManufacturer, kStringProduct, kStringSerial, 1});
    return out;
}

std::vector<std::uint8_t> deviceQualifierDescriptor() {
    std::vector<std::uint8_t> out{10, kDescriptorDeviceQualifier};
    putLe(out, 0x0200, 2);
    putBytes(out, {kClassMiscellaneous, 0x02, 0x01, 64, 1, 0});
    return out;
}

std::vector<std::uint8_t> configurationDescriptor() {
    std::vector<std::uint8_t> body;
    // Interface association: both video interfaces form one function.
    putBytes(body, {8, 0x0B, kVideoControlInterface, 2, kClassVideo, kSubclassVideoCollection, 0,
                    kStringProduct});
    putBytes(body, {9, 4, kVideoControlInterface, 0, 0, kClassVideo, kSubclassVideoControl, 0, 0});
    const auto control = videoControlBlock();
    body.insert(body.end(), control.begin(), control.end());
    putBytes(body,
             {9, 4, kVideoStreamingInterface, 0, 1, kClassVideo, kSubclassVideoStreaming, 0, 0});
    const auto streaming = videoStreamingBlock();
    body.insert(body.end(), streaming.begin(), streaming.end());
    putBytes(body, {7, 5, kStreamingEndpoint, 0x02});
    putLe(body, kBulkMaxPacket, 2);
    body.push_back(0);

    std::vector<std::uint8_t> out{9, kDescriptorConfiguration};
    putLe(out, 9 + body.size(), 2);
    // Two interfaces, configuration 1, no string, bus powered, 500 mA.
    putBytes(out, {2, 1, 0, 0x80, 250});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> stringDescriptor(std::uint8_t index,
                                                          const CameraModel& model,
                                                          std::string_view serial) {
    std::string_view text;
    switch (index) {
        case 0:
            return std::vector<std::uint8_t>{4, kDescriptorString, 0x09, 0x04};  // en-US
        case kStringManufacturer:
            text = model.manufacturer;
            break;
        case kStringProduct:
            text = model.product;
            break;
        case kStringSerial:
            text = serial;
            break;
        default:
            return std::nullopt;
    }
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()),
                                  kDescriptorString};
    for (const char c : text) {
        putLe(out, static_cast<unsigned char>(c), 2);
    }
    return out;
}

}  // namespace tando::usbip_camera

/*
 * Checks a simulated camera from the host's side: a device is attached by a command line, requests
 * go through its USB interface, and the answers are compared with the expected bytes. Control
 * tests build requests with a helper that packs selector and entity, while the tests of malformed
 * requests fill in the setup fields by hand. The bus's text commands give a second view of the
 * same state, as control values and as a request log. Descriptor tests read the configuration
 * descriptor and split it into its parts. A device must be attached before its interface is asked
 * for.
 */
#include <gtest/gtest.h>

#include "platform/sim/tests/sim_test_support.h"

namespace tando::platform::sim {
namespace {

// The same location as the text "14100000" in the attach lines and commands; the two must change
// together.
constexpr std::uint32_t kCamera = 0x14100000;
// Class requests addressed to an interface: 0x21 moves data from host to device, 0xA1 from device
// to host.
constexpr std::uint8_t kOut = 0x21;
constexpr std::uint8_t kIn = 0xA1;

struct Transfer {
    ReturnCode code;
    std::vector<std::uint8_t> data;  // the bytes moved
};

// Camera requests through a real interface, answered by the device at kCamera.
class UvcCameraTest : public testing::SimBackendTest {
  protected:
    // The keys are appended to the attach line, which is how a test picks its camera's settings. A
    // failed ASSERT_NE returns from this helper alone, and the test body goes on.
    void useCamera(const std::string& keys = "") {
        attach("14100000 2b16 6689 " + keys);
        iface_ = interfaceAt(kCamera);
        ASSERT_NE(iface_, nullptr);
    }

    // Selector and entity go into the high bytes of wValue and wIndex; the low bytes stay zero,
    // which addresses interface 0. Selector 0x0A on entity 2 gives wValue 0x0a00 and wIndex
    // 0x0200. The request points into data, so data must not be resized before the call returns.
    Transfer send(std::uint8_t type, std::uint8_t request, std::uint8_t selector,
                  std::uint8_t entity, std::vector<std::uint8_t> data) {
        // wLenDone starts at 999, far above the lengths used here, so a count that was left unset
        // shows up as a wrong size.
        DeviceRequest r{type,
                        request,
                        static_cast<std::uint16_t>(selector << 8),
                        static_cast<std::uint16_t>(entity << 8),
                        static_cast<std::uint16_t>(data.size()),
                        data.data(),
                        999};
        const ReturnCode code = iface_->deviceRequestWithTimeout(r, 300, 500);
        // Keeps just the bytes reported as moved: a read of 2 that moved 1 yields a one-byte
        // vector.
        data.resize(r.wLenDone);
        return {code, data};
    }
    Transfer get(std::uint8_t request, std::uint8_t selector, std::uint8_t entity,
                 std::size_t length) {
        // The 0xee filling makes bytes that were counted as moved but not written stand out.
        return send(kIn, request, selector, entity, std::vector<std::uint8_t>(length, 0xee));
    }
    ReturnCode set(std::uint8_t selector, std::uint8_t entity, std::vector<std::uint8_t> data) {
        return send(kOut, kSetCur, selector, entity, std::move(data)).code;
    }
    std::vector<std::string> answer(const std::string& line) { return answerCommand(bus(), line); }

    std::unique_ptr<UsbDeviceInterface> iface_;
};

using Bytes = std::vector<std::uint8_t>;

TEST_F(UvcCameraTest, ReadsStartingValuesAndRanges) {
    useCamera();
    // Values travel low byte first: {0xf8, 0x11} is 0x11f8, or 4600, and {0x88, 0x13} is 0x1388,
    // or 5000. GET_RES of the AE mode is a bit mask, so 0x09 means that modes 1 and 8 are
    // supported.
    const struct {
        std::uint8_t request;
        std::uint8_t selector;
        std::uint8_t entity;
        std::size_t length;
        Bytes expected;
    } cases[] = {
        {kGetCur, 0x01, 2, 2, {0x01, 0x00}},  // backlight 1
        {kGetCur, 0x03, 2, 2, {0x20, 0x00}},  // contrast 32
        {kGetCur, 0x07, 2, 2, {0x40, 0x00}},  // saturation 64
        {kGetCur, 0x0A, 2, 2, {0xf8, 0x11}},  // white balance 4600 K
        {kGetCur, 0x0B, 2, 1, {0x01}},        // white balance automatic
        {kGetMin, 0x0A, 2, 2, {0xf0, 0x0a}},  // 2800 K
        {kGetCur, 0x02, 1, 1, {0x08}},        // aperture priority
        {kGetRes, 0x02, 1, 1, {0x09}},        // supported modes
        {kGetCur, 0x04, 1, 4, {156, 0, 0, 0}},
        {kGetMin, 0x04, 1, 4, {1, 0, 0, 0}},
        {kGetMax, 0x04, 1, 4, {0x88, 0x13, 0, 0}},
        {kGetRes, 0x04, 1, 4, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto got = get(c.request, c.selector, c.entity, c.length);
        EXPECT_EQ(got.code, kReturnSuccess) << int(c.request) << '/' << int(c.selector);
        EXPECT_EQ(got.data, c.expected) << int(c.request) << '/' << int(c.selector);
    }
}

TEST_F(UvcCameraTest, WritesAreReadBackListedAndLogged) {
    useCamera();
    EXPECT_EQ(set(0x0B, 2, {0x00}), kReturnSuccess);
    EXPECT_EQ(set(0x0A, 2, {0xf0, 0x0a}), kReturnSuccess);
    EXPECT_EQ(set(0x03, 2, {0x01, 0x00}), kReturnSuccess);
    EXPECT_EQ(set(0x07, 2, {50, 0x00}), kReturnSuccess);
    EXPECT_EQ(set(0x01, 2, {0x00, 0x00}), kReturnSuccess);
    EXPECT_EQ(set(0x02, 1, {0x01}), kReturnSuccess);
    // 0x014d is 333, the exposure-time in the listing below.
    EXPECT_EQ(set(0x04, 1, {0x4d, 0x01, 0, 0}), kReturnSuccess);
    EXPECT_EQ(get(kGetCur, 0x0A, 2, 2).data, (Bytes{0xf0, 0x0a}));

    // The listing follows the order of kNamedControls, not that of the writes, and closes with
    // "end".
    EXPECT_EQ(answer("controls 14100000"),
              (std::vector<std::string>{"wb-auto=0", "wb-temp=2800", "contrast=1", "saturation=50",
                                        "backlight=0", "ae-mode=1", "exposure-time=333", "end"}));
    const auto log = answer("requests 14100000");
    // Seven writes, one read and the closing "end" make nine lines. The size is asserted because
    // the indexes below rely on it.
    ASSERT_EQ(log.size(), 9u);
    EXPECT_EQ(log[0], "0x21 0x01 0x0b00 0x0200 1 00");
    EXPECT_EQ(log[1], "0x21 0x01 0x0a00 0x0200 2 f00a");
    EXPECT_EQ(log[6], "0x21 0x01 0x0400 0x0100 4 4d010000");
    EXPECT_EQ(log[7], "0xa1 0x81 0x0a00 0x0200 2 f00a");
    EXPECT_EQ(log[8], "end");
}

TEST_F(UvcCameraTest, StallsWhatACameraWouldRefuse) {
    useCamera();
    // Raw setup fields, since send() cannot set the low bytes of wValue or wIndex. Among the
    // refused values, exposure 0x1389 is 5001 against a maximum of 5000, white balance 0x2710 is
    // 10000 against 6500, and AE mode 0x09 has two bits set.
    const struct {
        const char* what;
        std::uint8_t type;
        std::uint8_t request;
        std::uint16_t wValue;
        std::uint16_t wIndex;
        Bytes data;
    } cases[] = {
        {"short SET", kOut, kSetCur, 0x0a00, 0x0200, {0xf0}},
        {"long GET", kIn, kGetCur, 0x0b00, 0x0200, {0, 0}},
        {"unknown selector", kIn, kGetCur, 0x0200, 0x0200, {0}},
        {"unknown entity", kIn, kGetCur, 0x0a00, 0x0500, {0, 0}},
        {"terminal selector on the unit", kIn, kGetCur, 0x0400, 0x0200, {0, 0, 0, 0}},
        {"other interface", kIn, kGetCur, 0x0a00, 0x0201, {0, 0}},
        {"low byte of wValue", kIn, kGetCur, 0x0a01, 0x0200, {0, 0}},
        {"GET_DEF", kIn, 0x87, 0x0a00, 0x0200, {0, 0}},
        {"SET with GET type", kIn, kSetCur, 0x0a00, 0x0200, {0, 0}},
        {"GET with SET type", kOut, kGetCur, 0x0a00, 0x0200, {0, 0}},
        {"white balance out of range", kOut, kSetCur, 0x0a00, 0x0200, {0x10, 0x27}},
        {"contrast out of range", kOut, kSetCur, 0x0300, 0x0200, {0xff, 0x00}},
        {"AE mode GET_MIN", kIn, kGetMin, 0x0200, 0x0100, {0}},
        {"AE mode not supported", kOut, kSetCur, 0x0200, 0x0100, {0x02}},
        {"AE mode two bits", kOut, kSetCur, 0x0200, 0x0100, {0x09}},
        {"exposure above max", kOut, kSetCur, 0x0400, 0x0100, {0x89, 0x13, 0, 0}},
        {"exposure below min", kOut, kSetCur, 0x0400, 0x0100, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The request needs a writable buffer, and the table is const.
        auto data = c.data;
        DeviceRequest r{
            c.type,      c.request, c.wValue, c.wIndex, static_cast<std::uint16_t>(data.size()),
            data.data(), 999};
        EXPECT_EQ(iface_->deviceRequest(r), kReturnPipeStall) << c.what;
        // The 999 must have been replaced by zero, since a stalled request moves nothing.
        EXPECT_EQ(r.wLenDone, 0u) << c.what;
    }
    // Index 1 is wb-temp, which the refused writes left at its starting value.
    EXPECT_EQ(answer("controls 14100000")[1], "wb-temp=4600");
}

TEST_F(UvcCameraTest, StallKeyRefusesWritesOfThoseSelectorsOnly) {
    // Selectors are read as hex, with or without the 0x prefix.
    useCamera("stall=07,0x0b");
    EXPECT_EQ(set(0x07, 2, {50, 0}), kReturnPipeStall);
    EXPECT_EQ(set(0x0B, 2, {0}), kReturnPipeStall);
    EXPECT_EQ(set(0x03, 2, {1, 0}), kReturnSuccess);
    // Reads of a stalled selector still work, and the old 64 shows that the refused 50 was not
    // stored.
    EXPECT_EQ(get(kGetCur, 0x07, 2, 2).data, (Bytes{64, 0}));
    // The data a host sent is on record even when the device refused it.
    EXPECT_EQ(answer("requests 14100000")[0], "0x21 0x01 0x0700 0x0200 2 3200");
}

TEST_F(UvcCameraTest, ShortReadMovesOneByteLess) {
    useCamera("short-read=0a,4");
    // 4600 is f8 11 on the wire, so losing the last byte leaves f8, while the code still reports
    // success.
    const auto wb = get(kGetCur, 0x0A, 2, 2);
    EXPECT_EQ(wb.code, kReturnSuccess);
    EXPECT_EQ(wb.data, (Bytes{0xf8}));
    EXPECT_EQ(get(kGetMax, 0x04, 1, 4).data, (Bytes{0x88, 0x13, 0}));
    EXPECT_EQ(get(kGetCur, 0x03, 2, 2).data.size(), 2u);
    // The key affects reads alone, so a write to a listed selector goes through.
    EXPECT_EQ(set(0x0A, 2, {0xf0, 0x0a}), kReturnSuccess);
    // The log shows the requested length, 2, next to the single byte that moved.
    EXPECT_EQ(answer("requests 14100000")[0], "0xa1 0x81 0x0a00 0x0200 2 f8");
}

TEST_F(UvcCameraTest, GetCurStallRefusesCurrentValueReadsOfThoseSelectorsOnly) {
    // Selector 4 refuses GET_CUR, yet its GET_MAX and its writes succeed, and GET_CUR of the AE
    // mode is unaffected.
    useCamera("get-cur-stall=4");
    EXPECT_EQ(get(kGetCur, 0x04, 1, 4).code, kReturnPipeStall);
    EXPECT_EQ(get(kGetMax, 0x04, 1, 4).data, (Bytes{0x88, 0x13, 0, 0}));
    EXPECT_EQ(get(kGetCur, 0x02, 1, 1).data, (Bytes{0x08}));
    EXPECT_EQ(set(0x04, 1, {0x10, 0, 0, 0}), kReturnSuccess);
}

TEST_F(UvcCameraTest, ExposureCapabilitiesComeFromTheKeys) {
    // The terminal now answers as entity 5, so a request to its default id 1 stalls below. Mode
    // mask 03 allows modes 1 and 2, which is why writing 8 is refused.
    useCamera("ae-modes=03 exposure-min=50 exposure-max=10000 exposure-res=10 terminal-id=5");
    EXPECT_EQ(get(kGetRes, 0x02, 5, 1).data, (Bytes{0x03}));
    EXPECT_EQ(get(kGetMin, 0x04, 5, 4).data, (Bytes{50, 0, 0, 0}));
    EXPECT_EQ(get(kGetMax, 0x04, 5, 4).data, (Bytes{0x10, 0x27, 0, 0}));
    EXPECT_EQ(get(kGetRes, 0x04, 5, 4).data, (Bytes{10, 0, 0, 0}));
    EXPECT_EQ(get(kGetCur, 0x02, 1, 1).code, kReturnPipeStall);
    EXPECT_EQ(set(0x02, 5, {0x08}), kReturnPipeStall);  // no aperture priority here
    EXPECT_EQ(set(0x02, 5, {0x02}), kReturnSuccess);
    EXPECT_EQ(get(kGetCur, 0x02, 5, 1).data, (Bytes{0x02}));
}

TEST_F(UvcCameraTest, AutomaticReadbackIgnoresTheWrittenMode) {
    // The write of mode 1 succeeds, but the read gives the automatic mode: 0x08 when the supported
    // modes include it, as the default 0x09 does, and otherwise 0x02.
    const struct {
        const char* keys;
        std::uint8_t readBack;
    } cases[] = {{"ae-readback=auto", 0x08}, {"ae-readback=auto ae-modes=03", 0x02}};
    for (const auto& c : cases) {
        useCamera(c.keys);
        EXPECT_EQ(set(0x02, 1, {0x01}), kReturnSuccess);
        EXPECT_EQ(get(kGetCur, 0x02, 1, 1).data, Bytes{c.readBack}) << c.keys;
        // The next pass attaches at the same location, so the interface is released and the device
        // detached first.
        iface_.reset();
        detach(kCamera);
    }
}

TEST_F(UvcCameraTest, WithoutVideoControlEveryClassRequestStalls) {
    // handle() stalls before it looks up a control, so requests that are otherwise valid fail in
    // both directions.
    useCamera("no-video-control");
    EXPECT_EQ(get(kGetCur, 0x0A, 2, 2).code, kReturnPipeStall);
    EXPECT_EQ(set(0x0A, 2, {0xf0, 0x0a}), kReturnPipeStall);
}

TEST_F(UvcCameraTest, OtherDevicesStallButRecord) {
    // isUvcCamera() does not accept these ids, and useCamera() has camera ids built in, so the
    // device is attached by hand.
    attach("14200000 05ac 024f name=Keyboard");
    iface_ = interfaceAt(0x14200000);
    EXPECT_EQ(get(kGetCur, 0x0A, 2, 2).code, kReturnPipeStall);
    // The log line keeps the requested length 2 and has "-" for the data, as no byte moved.
    EXPECT_EQ(answer("requests 14200000"),
              (std::vector<std::string>{"0xa1 0x81 0x0a00 0x0200 2 -", "end"}));
    EXPECT_EQ(answer("controls 14200000"),
              std::vector<std::string>{"error device at 0x14200000 is not a camera"});
}

TEST_F(UvcCameraTest, MissingDataBufferIsABadArgument) {
    useCamera();
    // wLength announces 2 bytes but the pointer is null. The setup fields name a readable control,
    // so the error comes from the buffer.
    DeviceRequest r{kIn, kGetCur, 0x0a00, 0x0200, 2, nullptr, 0};
    EXPECT_EQ(iface_->deviceRequest(r), kReturnBadArgument);
}

// The descriptors of one configuration as (type, subtype-or-zero, bytes).
struct Descriptor {
    std::uint8_t type;
    // The whole descriptor: length at index 0, type at index 1, and for a class-specific one the
    // subtype at index 2.
    std::vector<std::uint8_t> bytes;
};

// Each descriptor starts with its own length, which leads to the next one. The configuration
// descriptor is itself the first entry, so the interfaces start at index 1.
std::vector<Descriptor> walk(std::span<const std::uint8_t> configuration) {
    std::vector<Descriptor> found;
    std::size_t offset = 0;
    while (offset < configuration.size()) {
        const std::size_t length = configuration[offset];
        EXPECT_GE(length, 3u) << "at " << offset;
        EXPECT_LE(offset + length, configuration.size()) << "at " << offset;
        // The EXPECTs above do not stop the walk, so this must: a length of 0 would loop forever,
        // and one past the end would break subspan's precondition.
        if (length < 3 || offset + length > configuration.size()) {
            break;
        }
        const auto bytes = configuration.subspan(offset, length);
        found.push_back({bytes[1], {bytes.begin(), bytes.end()}});
        offset += length;
    }
    return found;
}

class DescriptorTest : public UvcCameraTest {
  protected:
    // Returns copies, because the span is valid only while the interface lives, and the interface
    // is released on return.
    std::vector<Descriptor> descriptors(std::uint32_t location) {
        auto iface = interfaceAt(location);
        std::span<const std::uint8_t> configuration;
        EXPECT_EQ(iface->configurationDescriptor(0, configuration), kReturnSuccess);
        EXPECT_GE(configuration.size(), 9u);
        EXPECT_EQ(configuration[1], 2);
        // The total length, low byte first in bytes 2 and 3, must match the size of the whole
        // block.
        EXPECT_EQ(configuration[2] | configuration[3] << 8, configuration.size());
        return walk(configuration);
    }
};

TEST_F(DescriptorTest, CameraDescribesVideoControlThenStreaming) {
    attach("14100000 2b16 6689 terminal-id=7");
    // Index 0 is the configuration descriptor, 1 the Video Control interface, 2 its header, 3 the
    // camera terminal and 4 the processing unit.
    const auto found = descriptors(kCamera);
    ASSERT_GE(found.size(), 6u);
    const auto& vc = found[1].bytes;
    EXPECT_EQ(vc, (Bytes{9, 4, 0, 0, 0, 0x0E, 0x01, 0, 0}));
    EXPECT_EQ(found[2].bytes[1], 0x24);
    EXPECT_EQ(found[2].bytes[2], 0x01);  // header
    const auto& terminal = found[3].bytes;
    EXPECT_EQ(terminal[1], 0x24);
    EXPECT_EQ(terminal[2], 0x02);
    EXPECT_GE(terminal.size(), 8u);
    EXPECT_EQ(terminal[3], 7);
    EXPECT_EQ(terminal[4], 0x01);
    EXPECT_EQ(terminal[5], 0x02);
    const auto& unit = found[4].bytes;
    EXPECT_EQ(unit[2], 0x05);
    EXPECT_EQ(unit[3], 2);
    // The header's total covers exactly the class-specific descriptors that follow it.
    std::size_t classSpecific = 0;
    std::size_t streaming = 0;
    // Starts at the header, whose own bytes count too: 13 + 18 + 12 + 9 = 52. The loop ends at the
    // first descriptor of another type, and streaming then holds its index.
    for (std::size_t i = 2; i < found.size() && found[i].type == 0x24; ++i) {
        classSpecific += found[i].bytes.size();
        streaming = i + 1;
    }
    EXPECT_EQ(found[2].bytes[5] | found[2].bytes[6] << 8, classSpecific);
    ASSERT_LT(streaming, found.size());
    EXPECT_EQ(found[streaming].type, 4);
    EXPECT_EQ(found[streaming].bytes[5], 0x0E);
    EXPECT_EQ(found[streaming].bytes[6], 0x02);
}

TEST_F(DescriptorTest, NoVideoControlLeavesOnlyStreaming) {
    attach("14100000 2b16 6689 no-video-control");
    int interfaces = 0;
    for (const auto& d : descriptors(kCamera)) {
        // Type 4 marks an interface descriptor.
        if (d.type == 4) {
            ++interfaces;
            EXPECT_EQ(d.bytes[5], 0x0E);
            EXPECT_EQ(d.bytes[6], 0x02);
        }
    }
    EXPECT_EQ(interfaces, 1);
}

TEST_F(DescriptorTest, OtherDevicesHaveAVendorInterface) {
    attach("14200000 05ac 024f");
    const auto found = descriptors(0x14200000);
    // The configuration descriptor and one interface, whose class 0xFF means vendor-specific.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].type, 4);
    EXPECT_EQ(found[1].bytes[5], 0xFF);
}

TEST_F(DescriptorTest, OnlyConfigurationZeroExistsAndSpansStayValid) {
    attach("14100000 2b16 6689");
    auto iface = interfaceAt(kCamera);
    std::span<const std::uint8_t> first;
    std::span<const std::uint8_t> second;
    EXPECT_EQ(iface->configurationDescriptor(1, first), kReturnBadArgument);
    ASSERT_EQ(iface->configurationDescriptor(0, first), kReturnSuccess);
    ASSERT_EQ(iface->configurationDescriptor(0, second), kReturnSuccess);
    // Equal pointers show that the second call handed out the same bytes, so the first span was
    // not invalidated by a rebuild.
    EXPECT_EQ(first.data(), second.data());
}

}  // namespace
}  // namespace tando::platform::sim

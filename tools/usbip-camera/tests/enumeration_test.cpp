// Listing, import, the standard requests and the descriptors, as the kernel enumerates them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "imported_camera.h"

namespace tando::usbip_camera::testing {
namespace {

// USB/IP's own headers are big-endian, unlike the USB descriptors they carry: the bytes 01 11 give
// 0x0111. The caller must have checked that at + 1 is inside the buffer.
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Descriptor fields are little-endian and differ in width, so size may be 2 for an id or 3 for a
// terminal's control bitmap. The range must lie inside the buffer, as subspan does not check it.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t size = 4) {
    return fromLe(std::span(b).subspan(at, size));
}

// Starts at 2 to skip the length and type bytes, then keeps the low byte of each UTF-16 unit,
// which is enough for ASCII text. The descriptor 04 03 41 00 gives "A".
std::string utf16ToAscii(const std::vector<std::uint8_t>& descriptor) {
    std::string text;
    for (std::size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        text.push_back(static_cast<char>(descriptor[i]));
    }
    return text;
}

// A --model value and the identity it must show in the device list, the import reply and the
// descriptors.
struct ModelCase {
    const char* model;
    std::uint16_t vid;
    std::uint16_t pid;
    const char* product;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.model;
}

class ModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTest, DevlistImportAndDescriptorsNameTheModel) {
    const auto& c = GetParam();
    CameraProcess process({"--model", c.model});
    // The listing uses a connection of its own, and the import below opens another.
    const auto list = UsbipClient(process.port()).devlist();
    // The reply is a 12-byte header, a 312-byte device record and 4 bytes for each of two
    // interfaces, 332 in all. This must be an ASSERT because the fixed offsets below would run
    // past a shorter reply.
    ASSERT_EQ(list.size(), 12u + 312u + 2 * 4u);
    EXPECT_EQ(be16(list, 0), 0x0111);
    EXPECT_EQ(be16(list, 2), 0x0005);
    EXPECT_EQ(be16(list, 4) | be16(list, 6), 0);         // status ok
    // The device count is a 32-bit field read as two halves: 0 shifted up by 16, or-ed with 1,
    // gives 1.
    EXPECT_EQ(be16(list, 8) << 16 | be16(list, 10), 1);  // one device
    // The record starts with a 256-byte path, followed by the bus id in 32 bytes. Three 32-bit
    // fields come next, which puts the vendor id at 300 and the product id at 302.
    const std::size_t device = 12;
    EXPECT_STREQ(reinterpret_cast<const char*>(&list[device + 256]), "1-1");
    EXPECT_EQ(be16(list, device + 300), c.vid);
    EXPECT_EQ(be16(list, device + 302), c.pid);
    EXPECT_EQ(list[device + 306], 0xEF);  // miscellaneous class with IAD
    EXPECT_EQ(list[device + 311], 2);     // two interfaces
    // The interface records follow at 12 + 312 = 324. Each holds class, subclass, protocol and a
    // padding byte: video control first, then video streaming.
    EXPECT_EQ(std::vector<std::uint8_t>(list.begin() + 324, list.begin() + 332),
              (std::vector<std::uint8_t>{0x0E, 0x01, 0, 0, 0x0E, 0x02, 0, 0}));

    UsbipClient client(process.port());
    const auto imported = client.import("1-1");
    ASSERT_EQ(imported.status, 0u);
    // The import reply repeats the device record byte for byte but leaves out the interface
    // records.
    EXPECT_EQ(imported.device,
              std::vector<std::uint8_t>(list.begin() + device, list.begin() + device + 312));
    const auto descriptor = client.getDescriptor(1, 0, 18);
    // The same ids as above, now read from the USB device descriptor and therefore little-endian.
    EXPECT_EQ(le32(descriptor, 8, 2), c.vid);
    EXPECT_EQ(le32(descriptor, 10, 2), c.pid);
    // Byte 15 holds the index of the product string. Asking for 255 bytes gets the whole string,
    // as the answer is cut to the descriptor's real length.
    EXPECT_EQ(utf16ToAscii(client.getDescriptor(3, descriptor[15], 255)), c.product);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelTest,
    ::testing::Values(ModelCase{"full-spectrum", 0x2B16, 0x6689, "Full Spectrum Camera"},
                      ModelCase{"ir-16d0", 0x16D0, 0x14CF, "Monochrome IR Camera"},
                      ModelCase{"ir-0c45", 0x0C45, 0x636D, "Monochrome IR Camera"}),
    [](const auto& info) {
        std::string name = info.param.model;
        // Parameter names may not contain hyphens, so "full-spectrum" becomes "fullspectrum".
        std::erase(name, '-');
        return name;
    });

TEST(Import, RefusesAnUnknownBusIdAndASecondImporter) {
    // The option replaces the usual bus id, so "1-1" is unknown to this server.
    CameraProcess process({"--busid", "3-2"});
    UsbipClient wrong(process.port());
    EXPECT_EQ(wrong.import("1-1").status, 1u);
    EXPECT_TRUE(wrong.waitClosed());

    UsbipClient first(process.port());
    EXPECT_EQ(first.import("3-2").status, 0u);
    // The first client is still in scope and connected, so the right bus id alone is not enough
    // for the second.
    UsbipClient second(process.port());
    EXPECT_EQ(second.import("3-2").status, 1u);
    EXPECT_TRUE(second.waitClosed());
    // The first importer still owns the device.
    EXPECT_FALSE(first.control(0x80, 0x06, 0x0100, 0, 18).stalled());
}

TEST(Descriptors, DeviceDescriptorIsAHighSpeedCompositeCameraAndTruncatesToTheAskedLength) {
    CameraProcess process({"--serial", "SN-42"});
    UsbipClient client(process.port());
    ASSERT_EQ(client.import("1-1").status, 0u);
    // The kernel first asks for 8 (or 64) bytes to learn bMaxPacketSize0.
    EXPECT_EQ(client.getDescriptor(1, 0, 8).size(), 8u);
    // Asking for more than there is gives the 18 bytes that exist, while the request for 8 above
    // was cut to 8.
    const auto d = client.getDescriptor(1, 0, 64);
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(le32(d, 2, 2), 0x0200u);
    // This class, subclass and protocol triple announces an interface association, which lets a
    // host bind both video interfaces as one function.
    EXPECT_EQ((std::vector<std::uint8_t>{d[4], d[5], d[6]}),
              (std::vector<std::uint8_t>{0xEF, 0x02, 0x01}));
    EXPECT_EQ(d[7], 64);
    EXPECT_EQ(d[17], 1);
    // String 0 is the language list, not text: length 4, type 3, then 0x0409 for US English in
    // little-endian order.
    EXPECT_EQ(client.getDescriptor(3, 0, 255), (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
    // Bytes 14 and 16 hold the string indexes of the manufacturer and the serial number, so the
    // strings are found as a host finds them.
    EXPECT_EQ(utf16ToAscii(client.getDescriptor(3, d[14], 255)), "Tando Imaging");
    EXPECT_EQ(utf16ToAscii(client.getDescriptor(3, d[16], 255)), "SN-42");
}

// One descriptor of the configuration, with its place.
struct Descriptor {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    std::uint8_t type() const { return bytes[1]; }
    // walk guarantees only the two bytes that every descriptor has. This reads a third, which
    // carries a subtype only in class-specific descriptors.
    std::uint8_t subtype() const { return bytes[2]; }
};

// Splits the configuration by following each descriptor's own length byte. On a bad length it
// records a failure and returns what it has found so far.
std::vector<Descriptor> walk(const std::vector<std::uint8_t>& config) {
    std::vector<Descriptor> out;
    std::size_t at = 0;
    while (at < config.size()) {
        const std::size_t length = config[at];
        // A length of 0 would never move at forward, and one past the end would copy bytes outside
        // the buffer.
        if (length < 2 || at + length > config.size()) {
            ADD_FAILURE() << "descriptor at " << at << " has length " << length;
            break;
        }
        out.push_back({at, {config.begin() + at, config.begin() + at + length}});
        at += length;
    }
    return out;
}

// The class-specific descriptors (type 0x24) that follow interface `number`'s descriptor.
std::vector<Descriptor> classSpecificOf(const std::vector<Descriptor>& all, std::uint8_t number) {
    std::vector<Descriptor> out;
    bool inside = false;
    for (const auto& d : all) {
        // Each interface descriptor switches the flag on or off, so collecting stops at the next
        // interface. Other types, such as an endpoint, leave it as it is.
        if (d.type() == 4) {
            inside = d.bytes[2] == number;
        } else if (inside && d.type() == 0x24) {
            out.push_back(d);
        }
    }
    return out;
}

// Returns the first match as a reference into list, so list must outlive the result. A missing
// descriptor throws, which ends the test instead of letting it read something else.
const Descriptor& withSubtype(const std::vector<Descriptor>& list, std::uint8_t subtype) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const Descriptor& d) { return d.subtype() == subtype; });
    if (it == list.end()) {
        throw std::runtime_error("missing class-specific descriptor");
    }
    return *it;
}

// Gives the sum that a class-specific header must state as its total length, the header itself
// included.
std::size_t totalLength(const std::vector<Descriptor>& list) {
    std::size_t total = 0;
    for (const auto& d : list) {
        total += d.bytes.size();
    }
    return total;
}

// Imports the camera and leaves the configuration in three views: the raw bytes, all descriptors
// in order, and the class-specific ones of each interface.
class ConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(client.import("1-1").status, 0u);
        // The first 9 bytes carry the total length at offset 2, and the second request asks for
        // exactly that many.
        const auto head = client.getDescriptor(2, 0, 9);
        config = client.getDescriptor(2, 0, static_cast<std::uint16_t>(le32(head, 2, 2)));
        all = walk(config);
        vc = classSpecificOf(all, 0);
        vs = classSpecificOf(all, 1);
    }

    // The order of these members matters: client is built from process's port, and being declared
    // later it is destroyed before the server is stopped.
    CameraProcess process;
    UsbipClient client{process.port()};
    std::vector<std::uint8_t> config;
    std::vector<Descriptor> all, vc, vs;
};

TEST_F(ConfigurationTest, LengthsAddUpAndTheInterfacesFormOneVideoFunction) {
    EXPECT_EQ(le32(config, 2, 2), config.size());
    EXPECT_EQ(config[4], 2);  // bNumInterfaces
    // The first entry is the configuration descriptor itself, so the association is all[1], and
    // the index needs this check.
    ASSERT_GE(all.size(), 3u);
    // The association comes first and covers both video interfaces.
    EXPECT_EQ(all[1].bytes, (std::vector<std::uint8_t>{8, 0x0B, 0, 2, 0x0E, 0x03, 0, 2}));
    // Collects number, alternate setting, class and subclass. Comparing the whole list also shows
    // that neither interface has a further alternate setting.
    std::vector<std::vector<std::uint8_t>> interfaces;
    for (const auto& d : all) {
        if (d.type() == 4) {
            interfaces.push_back({d.bytes[2], d.bytes[3], d.bytes[5], d.bytes[6]});
        }
    }
    EXPECT_EQ(interfaces,
              (std::vector<std::vector<std::uint8_t>>{{0, 0, 0x0E, 0x01}, {1, 0, 0x0E, 0x02}}));
}

TEST_F(ConfigurationTest, VideoControlChainsCameraTerminalToUnitToStreamingOutput) {
    const auto& header = withSubtype(vc, 0x01);
    EXPECT_EQ(le32(header.bytes, 3, 2), 0x0110u);
    // The header's total covers the class-specific descriptors of this interface only, not the
    // whole configuration.
    EXPECT_EQ(le32(header.bytes, 5, 2), totalLength(vc));
    EXPECT_EQ(header.bytes[11], 1);  // one streaming interface...
    EXPECT_EQ(header.bytes[12], 1);  // ...number 1

    const auto& terminal = withSubtype(vc, 0x02);
    EXPECT_EQ(le32(terminal.bytes, 4, 2), 0x0201u);  // camera
    // A camera terminal has 15 fixed bytes, and byte 14 tells how many bytes of control bits
    // follow.
    EXPECT_EQ(terminal.bytes[0], 15 + terminal.bytes[14]);
    const auto& unit = withSubtype(vc, 0x05);
    EXPECT_EQ(unit.bytes[3], 2);  // the unit id the calibration addresses
    // Each entity names its source by id: the unit points at the terminal here, the output at the
    // unit below, and the streaming header at the output. A broken link would leave the stream
    // without a path to the camera.
    EXPECT_EQ(unit.bytes[4], terminal.bytes[3]);
    // The unit has 10 fixed bytes, and byte 7 gives the size of its control bits.
    EXPECT_EQ(unit.bytes[0], 10 + unit.bytes[7]);
    const auto& output = withSubtype(vc, 0x03);
    EXPECT_EQ(le32(output.bytes, 4, 2), 0x0101u);  // streaming
    EXPECT_EQ(output.bytes[7], unit.bytes[3]);
    EXPECT_EQ(withSubtype(vs, 0x01).bytes[8], output.bytes[3]);

    // Control selector n is bit n - 1 of the camera terminal's bmControls; the processing
    // unit's bits follow the UVC table.
    struct Bit {
        const char* control;
        const Descriptor* owner;
        std::size_t bmControlsAt;
        std::size_t size;
        unsigned bit;
    };
    // The terminal's bits start at byte 15 and are 3 bytes wide, the unit's at byte 8 and 2 bytes
    // wide. The exposure mode, selector 0x02, is therefore bit 1 of the terminal's field.
    const Bit bits[] = {
        {"auto-exposure mode", &terminal, 15, 3, 1},
        {"exposure time absolute", &terminal, 15, 3, 3},
        {"brightness", &unit, 8, 2, 0},
        {"contrast", &unit, 8, 2, 1},
        {"saturation", &unit, 8, 2, 3},
        {"white balance temperature", &unit, 8, 2, 6},
        {"backlight compensation", &unit, 8, 2, 8},
        {"white balance temperature auto", &unit, 8, 2, 12},
    };
    for (const auto& b : bits) {
        const auto controls = le32(b.owner->bytes, b.bmControlsAt, b.size);
        EXPECT_TRUE(controls & (1u << b.bit)) << b.control;
    }
    // Bits 0, 1, 3, 6, 8 and 12 add up to 0x114B. The loop shows that each listed bit is set, and
    // this equality that no other bit is.
    EXPECT_EQ(le32(unit.bytes, 8, 2), 0x114Bu) << "no control beyond the ones answered";
}

TEST_F(ConfigurationTest, StreamingDeclaresYuyv160x120From5To15FpsOnABulkEndpoint) {
    const auto& header = withSubtype(vs, 0x01);
    EXPECT_EQ(le32(header.bytes, 4, 2), totalLength(vs));
    // Searches all and not vs, because an endpoint descriptor is a standard one and
    // classSpecificOf leaves it out.
    const auto endpoint =
        std::find_if(all.begin(), all.end(), [](const Descriptor& d) { return d.type() == 5; });
    ASSERT_NE(endpoint, all.end());
    EXPECT_EQ(endpoint->bytes[2], header.bytes[6]);
    // Bit 7 marks the direction towards the host and the low bits the endpoint number, so 0x81 is
    // IN endpoint 1.
    EXPECT_EQ(endpoint->bytes[2], 0x81);
    EXPECT_EQ(endpoint->bytes[3], 0x02);  // bulk
    EXPECT_EQ(le32(endpoint->bytes, 4, 2), 512u);

    const auto& format = withSubtype(vs, 0x04);
    EXPECT_EQ(header.bytes[3], 1);  // bNumFormats
    // The format's GUID starts at byte 5, and its first four bytes spell the pixel format's code.
    EXPECT_EQ(std::string(format.bytes.begin() + 5, format.bytes.begin() + 9), "YUY2");
    EXPECT_EQ(format.bytes[21], 16);  // bits per pixel
    // The format states how many frame descriptors belong to it, so this number must match those
    // present.
    EXPECT_EQ(format.bytes[4], std::count_if(vs.begin(), vs.end(), [](const Descriptor& d) {
                  return d.subtype() == 0x05;
              }));
    const auto& frame = withSubtype(vs, 0x05);
    EXPECT_EQ(frame.bytes[3], format.bytes[22]);  // the default frame exists
    EXPECT_EQ(le32(frame.bytes, 5, 2), 160u);
    EXPECT_EQ(le32(frame.bytes, 7, 2), 120u);
    // YUY2 takes two bytes per pixel, so one frame is 160 * 120 * 2 = 38400 bytes.
    EXPECT_EQ(le32(frame.bytes, 17), 160u * 120u * 2u);
    const auto count = frame.bytes[25];
    // A count of zero would mean a continuous range with another layout, so the list below can be
    // read only when it is above zero.
    ASSERT_GT(count, 0);
    // The frame has 26 fixed bytes and 4 for each interval, which also keeps the reads in the loop
    // inside the descriptor.
    ASSERT_EQ(frame.bytes[0], 26 + 4 * count);
    std::vector<std::uint32_t> intervals;
    for (std::size_t i = 0; i < count; ++i) {
        intervals.push_back(le32(frame.bytes, 26 + 4 * i));
    }
    // Intervals count units of 100 ns, so the shortest is the fastest rate: 10000000 / 15 is
    // 666666, and 10000000 / 5 is 2000000.
    EXPECT_EQ(*std::min_element(intervals.begin(), intervals.end()), 666666u);   // 15 fps
    EXPECT_EQ(*std::max_element(intervals.begin(), intervals.end()), 2000000u);  // 5 fps
    // The default interval at byte 21 must be one of those offered.
    EXPECT_NE(std::find(intervals.begin(), intervals.end(), le32(frame.bytes, 21)),
              intervals.end());
}

// One standard request as its raw setup fields, with the expected outcome. A case that stalls
// leaves data empty.
struct StandardCase {
    const char* name;
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;
    bool stalls;
    std::vector<std::uint8_t> data;
};

void PrintTo(const StandardCase& c, std::ostream* os) {
    *os << c.name;
}

class StandardRequestTest : public ::testing::TestWithParam<StandardCase> {};

TEST_P(StandardRequestTest, AnswersOrStallsAsADeviceDoes) {
    const auto& c = GetParam();
    // This camera is already configured, which is why the GetConfiguration case expects 1.
    ImportedCamera camera;
    const auto reply =
        camera.client.control(c.bmRequestType, c.bRequest, c.wValue, c.wIndex, c.wLength);
    EXPECT_EQ(reply.stalled(), c.stalls);
    // USB/IP reports a stall as the negative Linux error number EPIPE, which is 32.
    EXPECT_EQ(reply.status, c.stalls ? -32 : 0);
    EXPECT_EQ(reply.data, c.data);
}

// Request types 0x80, 0x81 and 0x82 read from the device, an interface and an endpoint. For
// descriptors wValue holds the type above the index, so 0x0201 asks for a second configuration and
// 0x0309 for string 9, neither of which exists.
INSTANTIATE_TEST_SUITE_P(
    Requests, StandardRequestTest,
    ::testing::Values(StandardCase{"GetStatusDevice", 0x80, 0x00, 0, 0, 2, false, {0, 0}},
                      StandardCase{"GetStatusInterface", 0x81, 0x00, 0, 1, 2, false, {0, 0}},
                      StandardCase{
                          "GetStatusStreamingEndpoint", 0x82, 0x00, 0, 0x81, 2, false, {0, 0}},
                      StandardCase{"GetStatusMissingEndpoint", 0x82, 0x00, 0, 0x82, 2, true, {}},
                      StandardCase{"GetConfiguration", 0x80, 0x08, 0, 0, 1, false, {1}},
                      StandardCase{"SetConfigurationTwo", 0x00, 0x09, 2, 0, 0, true, {}},
                      StandardCase{"GetInterface", 0x81, 0x0A, 0, 1, 1, false, {0}},
                      StandardCase{"SetInterfaceStreamingAlt0", 0x01, 0x0B, 0, 1, 0, false, {}},
                      StandardCase{"SetInterfaceStreamingAlt1", 0x01, 0x0B, 1, 1, 0, true, {}},
                      StandardCase{"SetInterfaceMissingInterface", 0x01, 0x0B, 0, 2, 0, true, {}},
                      StandardCase{"ClearHaltStreamingEndpoint", 0x02, 0x01, 0, 0x81, 0, false, {}},
                      StandardCase{"ClearHaltMissingEndpoint", 0x02, 0x01, 0, 0x02, 0, true, {}},
                      StandardCase{"SecondConfiguration", 0x80, 0x06, 0x0201, 0, 9, true, {}},
                      StandardCase{"MissingString", 0x80, 0x06, 0x0309, 0x0409, 255, true, {}},
                      StandardCase{"BosDescriptor", 0x80, 0x06, 0x0F00, 0, 5, true, {}},
                      StandardCase{"VendorRequest", 0xC0, 0x01, 0, 0, 4, true, {}}),
    [](const auto& info) { return info.param.name; });

TEST(StandardRequests, HaltedStreamingEndpointStallsTransfersUntilCleared) {
    ImportedCamera camera;
    auto& client = camera.client;
    ASSERT_FALSE(client.control(0x02, 0x03, 0, 0x81, 0).stalled());  // SET_FEATURE(HALT)
    // Bit 0 of the endpoint's status word is the halt flag, so a halted endpoint answers 01 00.
    EXPECT_EQ(client.control(0x82, 0x00, 0, 0x81, 2).data, (std::vector<std::uint8_t>{1, 0}));
    client.submitBulkIn();
    EXPECT_TRUE(client.readReply().stalled());
    // CLEAR_FEATURE with the same endpoint undoes the halt, and the status read after it must be
    // back to zero.
    ASSERT_FALSE(client.control(0x02, 0x01, 0, 0x81, 0).stalled());
    EXPECT_EQ(client.control(0x82, 0x00, 0, 0x81, 2).data, (std::vector<std::uint8_t>{0, 0}));
}

TEST(StandardRequests, ClassRequestsStallUntilTheDeviceIsConfigured) {
    // Built from the plain process and client because ImportedCamera would already have configured
    // the device.
    CameraProcess process;
    UsbipClient client(process.port());
    ASSERT_EQ(client.import("1-1").status, 0u);
    EXPECT_TRUE(client.classGet(kGetCur, 0x03, kUnit, kVcInterface, 2).stalled());
    // The same contrast request is sent before and after, so the configuration is the only thing
    // that can change its outcome.
    client.configure();
    EXPECT_FALSE(client.classGet(kGetCur, 0x03, kUnit, kVcInterface, 2).stalled());
}

}  // namespace
}  // namespace tando::usbip_camera::testing

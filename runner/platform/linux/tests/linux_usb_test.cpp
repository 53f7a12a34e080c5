// The Linux backend's translations: locations, descriptors, V4L2 controls, return codes.
#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/videodev2.h>

#include <cerrno>

#include "platform/linux/access_denial_hint.h"
#include "platform/linux/linux_return_codes.h"
#include "platform/linux/usb_location.h"
#include "platform/linux/uvc_descriptors.h"
#include "platform/linux/uvc_v4l2_map.h"

namespace tando::platform::linux_usb {
namespace {

// One row of the location table: a bus, a dotted port path and a device number, with the ID they
// must give. An empty `expected` means that no ID may be made up for that input.
struct LocationCase {
    const char* name;
    unsigned bus;
    const char* path;
    unsigned deviceNumber;
    std::optional<std::uint32_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `LocationCase`. A failure then shows the row's name instead of the struct's raw bytes.
void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbLocation : public ::testing::TestWithParam<LocationCase> {};

// Both sides are compared as optionals, so a row expecting no value fails if any ID comes back,
// and the other way round.
TEST_P(UsbLocation, FollowsThePortPath) {
    const auto& c = GetParam();
    EXPECT_EQ(usbLocationId(c.bus, c.path, c.deviceNumber), c.expected);
}

// The low byte of the bus is the top byte of the ID, and each port fills one hex digit from the
// left, zero-padded to six: bus 1 with path 2.3 gives 01, then 2, 3, 0000. Ports start at 1, so a
// zero first digit is free to mark the fallback, as in bus 1 with device 12 giving 0x0100000C.
// With device number 0 the fallback would equal the ID of bus 1's root hub, hence no value. A
// malformed path gets no fallback even though its device number is usable.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbLocation,
    ::testing::Values(LocationCase{"BusOnePortsTwoThree", 1, "2.3", 5, 0x01230000},
                      LocationCase{"RootHub", 2, "", 1, 0x02000000},
                      LocationCase{"SixLevels", 3, "1.2.3.4.5.6", 9, 0x03123456},
                      LocationCase{"PortFifteen", 1, "15", 4, 0x01F00000},
                      LocationCase{"BusInTopByteOnly", 0x1FF, "1", 2, 0xFF100000},
                      // Too deep or a port too high: the device number under a zero first nibble.
                      LocationCase{"SevenLevels", 1, "1.2.3.4.5.6.7", 12, 0x0100000C},
                      LocationCase{"PortSixteen", 1, "16", 3, 0x01000003},
                      LocationCase{"OverflowWithoutNumber", 1, "16", 0, std::nullopt},
                      LocationCase{"PortZero", 1, "0.1", 3, std::nullopt},
                      LocationCase{"TrailingDot", 1, "2.", 3, std::nullopt},
                      LocationCase{"NotANumber", 1, "2.x", 3, std::nullopt},
                      LocationCase{"EmptyPart", 1, "2..3", 3, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Device descriptor, then a configuration with a Video Control interface 0 holding a camera
// terminal 1 and a processing unit 5, then a second configuration.
const std::vector<std::uint8_t> kRaw = {
    0x12, 0x01, 0, 2, 0xEF, 2, 1, 0x40, 0x16, 0x2B, 0x89, 0x66, 0, 1, 1, 2, 0, 2,
    // configuration 0: 9 + 9 + 18 + 11 = 47 bytes
    0x09, 0x02, 47, 0, 1, 1, 0, 0x80, 0xFA, 0x09, 0x04, 0, 0, 0, 0x0E, 0x01, 0, 0, 0x12, 0x24, 0x02,
    0x01, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0A, 0, 0, 0x0B, 0x24, 0x05, 0x05, 0x01, 0, 0, 2,
    0x5F, 0x15, 0,
    // configuration 1: an empty one
    0x09, 0x02, 9, 0, 0, 2, 0, 0x80, 0xFA};

// The walk must skip the 18-byte device descriptor and then step by each configuration's total
// length: configuration 0 starts at byte 18, configuration 1 at 18 + 47 = 65, and the data ends at
// 74, so index 2 finds nothing.
TEST(UvcDescriptors, FindsConfigurationsAndEntities) {
    const auto first = configurationAt(kRaw, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 47u);
    // The entities are reported by the IDs held in their descriptors, 1 and 5, not by their
    // position in the configuration.
    const auto entities = findUvcEntities(*first);
    EXPECT_EQ(entities.cameraTerminal, std::optional<std::uint8_t>(1));
    EXPECT_EQ(entities.processingUnit, std::optional<std::uint8_t>(5));

    const auto second = configurationAt(kRaw, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 9u);
    // The second configuration has no interface, so finding unit 5 here would mean that the search
    // had run over from the first one.
    EXPECT_FALSE(findUvcEntities(*second).processingUnit);
    EXPECT_FALSE(configurationAt(kRaw, 2));
}

TEST(UvcDescriptors, ToleratesDamage) {
    // Cut inside the first configuration: it cannot be returned whole.
    const std::vector<std::uint8_t> cut(kRaw.begin(), kRaw.begin() + 40);
    EXPECT_FALSE(configurationAt(cut, 0));
    // Ten bytes end inside the device descriptor, before any configuration begins.
    EXPECT_FALSE(configurationAt(std::vector<std::uint8_t>(kRaw.begin(), kRaw.begin() + 10), 0));

    // A zero length byte ends the walk with what was found before it.
    auto broken = *configurationAt(kRaw, 0);
    // Offsets here count from the start of the configuration: 9 for its header, 9 for the
    // interface and 18 for the camera terminal put the processing unit at 36. A walk that advances
    // by the length byte would never move past a zero.
    broken[36] = 0;  // the processing unit's length
    const auto entities = findUvcEntities(broken);
    EXPECT_EQ(entities.cameraTerminal, std::optional<std::uint8_t>(1));
    EXPECT_FALSE(entities.processingUnit);

    // Entities outside a Video Control interface do not count.
    auto streaming = *configurationAt(kRaw, 0);
    // The interface descriptor starts at 9 and its subclass is the byte at offset 6 within it; 2
    // turns Video Control into Video Streaming. The entity descriptors themselves stay intact, so
    // only the interface they follow can rule them out.
    streaming[9 + 6] = 0x02;
    EXPECT_FALSE(findUvcEntities(streaming).cameraTerminal);
}

// `size` is the length in bytes of the control's UVC value, and `cid` the V4L2 control that stands
// for the same setting.
struct ControlCase {
    UvcEntity entity;
    std::uint8_t selector;
    std::uint32_t cid;
    std::uint16_t size;
};

class V4l2Controls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(V4l2Controls, MapOneToOne) {
    const auto& c = GetParam();
    const auto control = v4l2ControlFor(c.entity, c.selector);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->id, c.cid);
    EXPECT_EQ(control->size, c.size);
    // Auto exposure is the one mapped control whose value needs translating: UVC encodes the mode
    // as a bit, V4L2 as a menu index. A flag set on another control would send its plain number
    // through that conversion.
    EXPECT_EQ(control->aeModeMenu, c.cid == V4L2_CID_EXPOSURE_AUTO);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, V4l2Controls,
    ::testing::Values(
        ControlCase{UvcEntity::ProcessingUnit, 0x01, V4L2_CID_BACKLIGHT_COMPENSATION, 2},
        ControlCase{UvcEntity::ProcessingUnit, 0x03, V4L2_CID_CONTRAST, 2},
        ControlCase{UvcEntity::ProcessingUnit, 0x07, V4L2_CID_SATURATION, 2},
        ControlCase{UvcEntity::ProcessingUnit, 0x0A, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2},
        ControlCase{UvcEntity::ProcessingUnit, 0x0B, V4L2_CID_AUTO_WHITE_BALANCE, 1},
        ControlCase{UvcEntity::CameraTerminal, 0x02, V4L2_CID_EXPOSURE_AUTO, 1},
        ControlCase{UvcEntity::CameraTerminal, 0x04, V4L2_CID_EXPOSURE_ABSOLUTE, 4}));

// An unmapped selector gives an empty result. The entity is part of the key: selector 0x03 is
// contrast on the processing unit but has no mapping on the camera terminal.
TEST(V4l2ControlsOther, AreNotTranslated) {
    EXPECT_FALSE(v4l2ControlFor(UvcEntity::ProcessingUnit, 0x02));  // brightness
    EXPECT_FALSE(v4l2ControlFor(UvcEntity::CameraTerminal, 0x01));  // scanning mode
    EXPECT_FALSE(v4l2ControlFor(UvcEntity::CameraTerminal, 0x03));  // exposure priority
}

// The index is not the bit's position: manual is bit 0x01 but menu item 1, and auto is bit 0x02
// but menu item 0. Shifting or taking a logarithm would swap these two.
TEST(AeModeMenu, RoundTripsEveryModeBit) {
    const std::pair<std::uint32_t, std::int32_t> modes[] = {
        {0x01, V4L2_EXPOSURE_MANUAL},
        {0x02, V4L2_EXPOSURE_AUTO},
        {0x04, V4L2_EXPOSURE_SHUTTER_PRIORITY},
        {0x08, V4L2_EXPOSURE_APERTURE_PRIORITY}};
    for (const auto& [bit, index] : modes) {
        EXPECT_EQ(aeMenuIndexForModeBit(bit), index) << bit;
        EXPECT_EQ(aeModeBitForMenuIndex(index), bit) << index;
    }
    // Failure has to be an empty optional in this direction because index 0 is a valid answer,
    // namely auto. In the other direction plain 0 is enough, since no mode has an empty bit mask.
    EXPECT_FALSE(aeMenuIndexForModeBit(0));
    EXPECT_FALSE(aeMenuIndexForModeBit(0x03));  // two modes at once
    EXPECT_EQ(aeModeBitForMenuIndex(4), 0);
    EXPECT_EQ(aeModeBitForMenuIndex(-1), 0);
}

// The same errno maps differently by the call that raised it, so the three errno functions can't
// be merged: EACCES means no privilege on open but a stall on a control transfer. EMFILE has no
// counterpart of its own and becomes the general error.
TEST(ReturnCodes, OpenFailuresKeepTheirMeaning) {
    // The apply worker gives up on no-device and not-responding and retries everything else.
    const std::pair<int, ReturnCode> errnos[] = {
        {ENODEV, kReturnNoDevice},       {ENOENT, kReturnNoDevice},
        {EBUSY, kReturnExclusiveAccess}, {EACCES, kReturnNotPrivileged},
        {ETIMEDOUT, kReturnTimeout},     {EPIPE, kReturnPipeStall},
        {EIO, kReturnNotResponding},     {ENOTTY, kReturnUnsupported},
        {EMFILE, kReturnError}};
    for (const auto& [error, code] : errnos) {
        EXPECT_EQ(codeForErrno(error), code) << error;
    }
    // When a control is queried, EINVAL means that the device has no such control; when its value
    // is transferred, the same errno counts as a refusal.
    EXPECT_EQ(codeForControlQueryErrno(EINVAL), kReturnUnsupported);
    EXPECT_EQ(codeForControlQueryErrno(EBUSY), kReturnExclusiveAccess);

    // A control the camera refused reads as it would on the raw USB route: a stall, never a
    // permission problem or a missing control.
    const std::pair<int, ReturnCode> controlErrnos[] = {
        {EACCES, kReturnPipeStall},      {EINVAL, kReturnPipeStall},  {ERANGE, kReturnPipeStall},
        {EBUSY, kReturnExclusiveAccess}, {ETIMEDOUT, kReturnTimeout}, {ENODEV, kReturnNoDevice},
        {EIO, kReturnNotResponding}};
    for (const auto& [error, code] : controlErrnos) {
        EXPECT_EQ(codeForControlErrno(error), code) << error;
    }

    // The libusb route must end in the same codes as the errno route, so that callers needn't know
    // which one was used: a busy device is exclusive access on both.
    const std::pair<int, ReturnCode> libusb[] = {{LIBUSB_SUCCESS, kReturnSuccess},
                                                 {LIBUSB_ERROR_NO_DEVICE, kReturnNoDevice},
                                                 {LIBUSB_ERROR_BUSY, kReturnExclusiveAccess},
                                                 {LIBUSB_ERROR_ACCESS, kReturnNotPrivileged},
                                                 {LIBUSB_ERROR_TIMEOUT, kReturnTimeout},
                                                 {LIBUSB_ERROR_PIPE, kReturnPipeStall},
                                                 {LIBUSB_ERROR_IO, kReturnNotResponding},
                                                 {LIBUSB_ERROR_OTHER, kReturnError}};
    for (const auto& [error, code] : libusb) {
        EXPECT_EQ(codeForLibusb(error), code) << error;
    }
}

// The caller passes the time in, so the test steps through seconds without sleeping. The first
// denial only starts the count, and the hint is due at exactly 1000 ms, not at 999.
TEST(AccessDenialHint, NamesTheNodeAndTheRemedyOnceAfterTheFirstSecond) {
    using namespace std::chrono_literals;
    const AccessDenialHint::Clock::time_point start{10s};
    AccessDenialHint video;
    EXPECT_FALSE(video.denied("/dev/video0", start));
    EXPECT_FALSE(video.denied("/dev/video0", start + 999ms)) << "udev may not have set the ACL";
    const auto hint = video.denied("/dev/video0", start + 1000ms);
    ASSERT_TRUE(hint);
    EXPECT_EQ(*hint,
              "Permission denied opening /dev/video0 for 1000 ms: install the udev rule "
              "70-tando-camera.rules (README, \"Permissions\") and plug the camera in again, or "
              "add the user to the video group");
    EXPECT_FALSE(video.denied("/dev/video0", start + 1050ms));
    EXPECT_FALSE(video.denied("/dev/video0", start + 15s)) << "once per device";

    // A fresh object is needed, because the first has already given its one hint. The text reports
    // the time really elapsed, 2000 ms here rather than the one-second threshold, and the remedy
    // depends on the kind of node: a usbfs path gets advice on the rule's GROUP= or MODE=.
    AccessDenialHint usbfs;
    EXPECT_FALSE(usbfs.denied("/dev/bus/usb/001/007", start));
    const auto usbfsHint = usbfs.denied("/dev/bus/usb/001/007", start + 2s);
    ASSERT_TRUE(usbfsHint);
    EXPECT_NE(usbfsHint->find("opening /dev/bus/usb/001/007 for 2000 ms"), std::string::npos);
    EXPECT_NE(usbfsHint->find("GROUP= or MODE="), std::string::npos);
}

}  // namespace
}  // namespace tando::platform::linux_usb

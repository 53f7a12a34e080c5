/*
 * Checks how one line of the control protocol becomes a ControlCommand, without a bus or a socket.
 * Lines that must be accepted go through parseOk, while the table of refusals calls
 * parseControlCommand directly and looks for a part of the reason. The attach tests then read the
 * device description inside the command: its defaults, the effect of the optional keys, the names
 * derived from them and which id pairs count as cameras.
 */
#include "platform/sim/control_command.h"

#include <gtest/gtest.h>

namespace tando::platform::sim {
namespace {

using Verb = ControlCommand::Verb;

// A refused line marks the test as failed but does not stop it; the caller goes on with whatever
// the command holds then. The message shows the line and the parser's reason.
ControlCommand parseOk(std::string_view line) {
    ControlCommand command;
    std::string error;
    EXPECT_TRUE(parseControlCommand(line, command, error)) << line << ": " << error;
    return command;
}

// Locations are hexadecimal with or without the prefix, so "14100000" means 0x14100000, and digits
// may be upper case. Verbs without a location must leave it at 0. Blanks around a word and a tab
// between words do not matter.
TEST(ControlCommand, VerbsAndLocations) {
    const struct {
        std::string_view line;
        Verb verb;
        std::uint32_t location;
    } cases[] = {
        {"list", Verb::List, 0},
        {"  list  ", Verb::List, 0},
        {"detach 14100000", Verb::Detach, 0x14100000},
        {"detach 0xFFFFFFFF", Verb::Detach, 0xffffffff},
        {"requests\t0x1", Verb::Requests, 1},
        {"controls 0x14200000", Verb::Controls, 0x14200000},
        {"opens 14100000", Verb::Opens, 0x14100000},
        {"hold", Verb::Hold, 0},
        {"release", Verb::Release, 0},
        {"reset-controls 0x14100000", Verb::ResetControls, 0x14100000},
        {"fail-writes 14100000", Verb::FailWrites, 0x14100000},
    };
    for (const auto& c : cases) {
        const auto command = parseOk(c.line);
        EXPECT_EQ(command.verb, c.verb) << c.line;
        EXPECT_EQ(command.location, c.location) << c.line;
    }
}

// reasonPart only has to occur somewhere in the message, so the wording around it may change.
// Several rows sit just past a limit: "100000000" has nine hexadecimal digits and needs more than
// 32 bits, and 4294967296 is one above the largest 32-bit value. Others pin the number format:
// busy-ms is decimal and refuses 0x10, while ae-modes=100 is read as 0x100 and no longer fits a
// byte. terminal-id=2 would fit, but is refused with a reason of its own that names the processing
// unit.
TEST(ControlCommand, RefusesMalformedLinesWithAReason) {
    const struct {
        std::string_view line;
        std::string_view reasonPart;
    } cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"plug 1 2 3", "unknown command 'plug'"},
        {"LIST", "unknown command"},
        {"list now", "takes no arguments"},
        {"hold 1", "takes no arguments"},
        {"detach", "expects LOCATION"},
        {"detach 1 2", "expects LOCATION"},
        {"detach 100000000", "bad location"},
        {"requests xyz", "bad location"},
        {"attach", "expected LOCATION VID PID"},
        {"attach 1 2b16", "expected LOCATION VID PID"},
        {"attach 1x 2b16 6689", "bad location"},
        {"attach 1 12345 6689", "bad vendor id"},
        {"attach 1 2b16 -1", "bad product id"},
        {"attach 1 2b16 6689 colour=red", "unknown key 'colour'"},
        {"attach 1 2b16 6689 name", "expected key=value"},
        {"attach 1 2b16 6689 name=%2", "bad percent escape in name"},
        {"attach 1 2b16 6689 vid=0", "bad value for vid"},
        {"attach 1 2b16 6689 busy-ms=-5", "bad value for busy-ms"},
        {"attach 1 2b16 6689 busy-ms=0x10", "bad value for busy-ms"},
        {"attach 1 2b16 6689 open-error=oops", "bad value for open-error"},
        {"attach 1 2b16 6689 stall=0a,", "bad value for stall"},
        {"attach 1 2b16 6689 short-read=100", "bad value for short-read"},
        {"attach 1 2b16 6689 ae-modes=100", "bad value for ae-modes"},
        {"attach 1 2b16 6689 exposure-max=4294967296", "bad value for exposure-max"},
        {"attach 1 2b16 6689 ae-readback=manual", "bad value for ae-readback"},
        {"attach 1 2b16 6689 terminal-id=256", "bad value for terminal-id"},
        {"attach 1 2b16 6689 terminal-id=2", "processing unit"},
        {"attach 1 2b16 6689 no-video-control=1", "takes no value"},
        {"attach 1 2b16 6689 no-control-events=1", "takes no value"},
        {"reset-controls", "expects LOCATION"},
        {"reset-controls 1 wb-auto", "expects LOCATION [chromium]"},
        {"reset-controls 1 chromium full", "expects LOCATION [chromium]"},
        {"reset-controls chromium", "bad location"},
        {"set-control", "expects LOCATION NAME VALUE"},
        {"set-control 1", "expects LOCATION NAME VALUE"},
        {"set-control 1 contrast", "expects LOCATION NAME VALUE"},
        {"set-control 1 contrast 5 6", "expects LOCATION NAME VALUE"},
        {"set-control 1 hue 5", "unknown control 'hue'"},
        {"set-control 1 contrast -1", "bad value '-1'"},
        {"set-control 1 contrast 4294967296", "bad value"},
        {"set-control x1 contrast 5", "bad location"},
    };
    for (const auto& c : cases) {
        // Fresh objects for each row, so that a reason left by an earlier line cannot satisfy this
        // one.
        ControlCommand command;
        std::string error;
        EXPECT_FALSE(parseControlCommand(c.line, command, error)) << c.line;
        EXPECT_NE(error.find(c.reasonPart), std::string::npos)
            << c.line << " gave '" << error << "'";
    }
}

// Without a second argument the mode must be Full; the word chromium is the only other form
// accepted, as the refusals "wb-auto" and "chromium full" above show.
TEST(ControlCommand, ResetControlsCarriesItsMode) {
    using Mode = ControlCommand::ResetMode;
    EXPECT_EQ(parseOk("reset-controls 0x14100000").resetMode, Mode::Full);
    const auto chromium = parseOk("reset-controls 0x14100000 chromium");
    EXPECT_EQ(chromium.verb, Verb::ResetControls);
    EXPECT_EQ(chromium.location, 0x14100000u);
    EXPECT_EQ(chromium.resetMode, Mode::Chromium);
}

// The value is the largest that fits 32 bits; one more is refused in the table above. The name is
// carried as text next to the number.
TEST(ControlCommand, SetControlCarriesNameAndValue) {
    const auto command = parseOk("set-control 0x14100000 exposure-time 4294967295");
    EXPECT_EQ(command.verb, Verb::SetControl);
    EXPECT_EQ(command.location, 0x14100000u);
    EXPECT_EQ(command.controlName, "exposure-time");
    EXPECT_EQ(command.controlValue, 4294967295u);
}

// Gives only the three required arguments, so the remaining expectations are the defaults that
// other tests build on. Names that were not given are absent, not empty, and only the entry name
// has a default text. The two property flags start as true, and isCamera() holds because of the
// ids alone.
TEST(ControlCommand, AttachDefaults) {
    const auto device = parseOk("attach 14100000 2b16 6689").device;
    EXPECT_EQ(device.location, 0x14100000u);
    EXPECT_EQ(device.vid, 0x2b16);
    EXPECT_EQ(device.pid, 0x6689);
    EXPECT_TRUE(device.vidProperty);
    EXPECT_TRUE(device.pidProperty);
    EXPECT_FALSE(device.productName);
    EXPECT_FALSE(device.productString);
    EXPECT_EQ(device.entryName, "IOUSBHostDevice");
    EXPECT_EQ(device.busyMs, 0u);
    EXPECT_FALSE(device.openError);
    EXPECT_FALSE(device.interfaceError);
    EXPECT_TRUE(device.isCamera());
    const auto& camera = device.camera;
    EXPECT_TRUE(camera.stallSelectors.empty());
    EXPECT_TRUE(camera.shortReadSelectors.empty());
    EXPECT_TRUE(camera.getCurStallSelectors.empty());
    // 0x09 has bits 0 and 3 set; the socket test reads the same byte back from a device attached
    // with defaults.
    EXPECT_EQ(camera.aeModes, 0x09);
    EXPECT_EQ(camera.exposureMin, 1u);
    EXPECT_EQ(camera.exposureMax, 5000u);
    EXPECT_EQ(camera.exposureRes, 1u);
    EXPECT_FALSE(camera.aeReadbackAuto);
    EXPECT_TRUE(camera.videoControl);
    EXPECT_EQ(camera.terminalId, 1);
    EXPECT_TRUE(camera.controlEvents);
}

// The values given for the optional keys differ from their defaults, so a key that was parsed but
// not stored would show up here. Lists are separated by commas and hold hexadecimal bytes with or
// without the prefix: "0a,0x0B" becomes {0x0a, 0x0b}. Percent escapes are decoded in names, so
// "IR%20Cam" arrives with a space and "Str%25" as "Str%".
TEST(ControlCommand, AttachWithEveryKey) {
    const auto device =
        parseOk(
            "attach 0x14200000 0x16D0 14cf name=IR%20Cam product-string=Str%25 entry-name=Entry "
            "vid=none pid=none busy-ms=2000 open-error=e00002c0 interface-error=0xe00002be "
            "stall=0a,0x0B short-read=7 get-cur-stall=2,4 ae-modes=0x0f exposure-min=50 "
            "exposure-max=10000 "
            "exposure-res=10 ae-readback=auto no-video-control terminal-id=0 no-control-events")
            .device;
    EXPECT_EQ(device.location, 0x14200000u);
    EXPECT_EQ(device.vid, 0x16d0);
    // vid=none only switches the property off; the device keeps the vendor id 0x16d0 from the
    // required arguments.
    EXPECT_FALSE(device.vidProperty);
    EXPECT_FALSE(device.pidProperty);
    EXPECT_EQ(device.productName, "IR Cam");
    EXPECT_EQ(device.productString, "Str%");
    EXPECT_EQ(device.entryName, "Entry");
    EXPECT_EQ(device.busyMs, 2000u);
    // The error is given as a bare hexadecimal code here and with the prefix for interface-error;
    // both forms must yield the same kind of return code.
    EXPECT_EQ(device.openError, kReturnNoDevice);
    EXPECT_EQ(device.interfaceError, code(0xe00002be));
    EXPECT_EQ(device.camera.stallSelectors, (std::set<std::uint8_t>{0x0a, 0x0b}));
    EXPECT_EQ(device.camera.shortReadSelectors, (std::set<std::uint8_t>{0x07}));
    EXPECT_EQ(device.camera.getCurStallSelectors, (std::set<std::uint8_t>{0x02, 0x04}));
    EXPECT_EQ(device.camera.aeModes, 0x0f);
    EXPECT_EQ(device.camera.exposureMin, 50u);
    EXPECT_EQ(device.camera.exposureMax, 10000u);
    EXPECT_EQ(device.camera.exposureRes, 10u);
    EXPECT_TRUE(device.camera.aeReadbackAuto);
    EXPECT_FALSE(device.camera.videoControl);
    EXPECT_EQ(device.camera.terminalId, 0);
    EXPECT_FALSE(device.camera.controlEvents);
}

// Two names come out of three keys. For the entry name, a non-empty name wins, then an explicit
// entry-name, then product-string, then the default. The display name prefers name, then
// product-string, and falls back to the entry name. With product-string=B and entry-name=E the
// entry is therefore "E" but the display name "B". An empty name= counts as not given, whereas an
// empty entry-name= removes the entry name altogether.
TEST(ControlCommand, NamesFallBackLikeARegistryReader) {
    const struct {
        std::string_view line;
        std::optional<std::string> entryName;
        std::string displayName;
    } cases[] = {
        {"attach 1 1 1 name=A product-string=B", "A", "A"},
        {"attach 1 1 1 product-string=B", "B", "B"},
        {"attach 1 1 1 product-string=B entry-name=E", "E", "B"},
        {"attach 1 1 1 entry-name=E", "E", "E"},
        {"attach 1 1 1 entry-name=", std::nullopt, ""},
        {"attach 1 1 1 name=", "IOUSBHostDevice", "IOUSBHostDevice"},
        {"attach 1 1 1 name=a%0Ab%00%5C", std::string("a\nb\0\\", 5), std::string("a\nb\0\\", 5)},
        {"attach 1 1 1 product-string=%0D%09 entry-name=%1B", "\x1b", "\r\t"},
    };
    // One row decodes to text with a zero byte inside, so its expected strings are built with an
    // explicit length of 5; a plain literal would end after "b".
    for (const auto& c : cases) {
        const auto device = parseOk(c.line).device;
        EXPECT_EQ(device.entryName, c.entryName) << c.line;
        EXPECT_EQ(device.displayName(), c.displayName) << c.line;
    }
}

// Vendor and product id must match as a pair: 2b16 with 6688, one below an accepted model, is not
// a camera. Code that relies on camera controls needs one of the three accepted pairs.
TEST(ControlCommand, OnlyTheThreeModelsAreCameras) {
    EXPECT_TRUE(parseOk("attach 1 2b16 6689").device.isCamera());
    EXPECT_TRUE(parseOk("attach 1 16d0 14cf").device.isCamera());
    EXPECT_TRUE(parseOk("attach 1 0c45 636d").device.isCamera());
    EXPECT_FALSE(parseOk("attach 1 2b16 6688").device.isCamera());
    EXPECT_FALSE(parseOk("attach 1 05ac 024f").device.isCamera());
}

}  // namespace
}  // namespace tando::platform::sim

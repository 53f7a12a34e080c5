// The Video Control interface's class requests: ranges, round trips, refusals and the request
// error code control.
#include <gtest/gtest.h>

#include <optional>

#include "imported_camera.h"

namespace tando::usbip_camera::testing {
namespace {

// Values of the UVC request error code control, compared with what requestErrorCode reads after a
// request.
constexpr std::uint8_t kNoError = 0x00;
constexpr std::uint8_t kWrongState = 0x02;
constexpr std::uint8_t kOutOfRange = 0x04;
constexpr std::uint8_t kInvalidUnit = 0x05;
constexpr std::uint8_t kInvalidControl = 0x06;
constexpr std::uint8_t kInvalidRequest = 0x07;

// One row per control, holding the expected answer to each GET request. The same row checks the
// request's length, its range and its state at power-up.
struct ControlCase {
    const char* name;
    std::uint8_t entity;
    std::uint8_t selector;
    std::uint16_t size;
    std::optional<std::int32_t> min, max;  // none: the request stalls
    // For the auto-exposure mode the resolution is a bitmap of the supported modes, not a step:
    // 0x09 stands for modes 1 and 8, and the default is 8.
    std::int32_t res, def;
    // Bit 0 means GET works, bit 1 SET works, bit 2 disabled by automatic mode and bit 3
    // auto-update. A plain control gives 0x03, and one governed by an automatic mode gives 0x0F.
    std::uint8_t info;  // as a freshly plugged camera answers GET_INFO
};

// Googletest finds this through argument-dependent lookup and prints the name in place of the raw
// bytes of the row.
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

// Sign-extends a little-endian value of one to four bytes. Brightness -64 arrives as C0 FF: raw is
// 0xFFC0, bit 15 is set, and the mask adds the upper half to give 0xFFFFFFC0, which is -64.
std::int32_t signedValue(const std::vector<std::uint8_t>& bytes) {
    const auto raw = fromLe(bytes);
    const unsigned bits = 8u * static_cast<unsigned>(bytes.size());
    // A four-byte value already fills the result, and shifting 1u by 32 would be undefined, so it
    // skips this branch.
    if (bits < 32 && (raw >> (bits - 1)) != 0) {
        return static_cast<std::int32_t>(raw | ~((1u << bits) - 1));
    }
    return static_cast<std::int32_t>(raw);
}

// Automatic white balance and aperture-priority exposure are on at power-up, so the values
// they govern report "disabled by automatic mode" and "auto-update".
const ControlCase kControls[] = {
    {"Backlight", kUnit, 0x01, 2, 0, 2, 1, 1, 0x03},
    {"Brightness", kUnit, 0x02, 2, -64, 64, 1, 0, 0x03},
    {"Contrast", kUnit, 0x03, 2, 0, 95, 1, 32, 0x03},
    {"Saturation", kUnit, 0x07, 2, 0, 100, 1, 64, 0x03},
    {"WhiteBalanceTemperature", kUnit, 0x0A, 2, 2800, 6500, 10, 4600, 0x0F},
    {"WhiteBalanceAuto", kUnit, 0x0B, 1, 0, 1, 1, 1, 0x03},
    {"AutoExposureMode", kTerminal, 0x02, 1, std::nullopt, std::nullopt, 0x09, 0x08, 0x03},
    {"ExposureTimeAbsolute", kTerminal, 0x04, 4, 3, 2047, 1, 156, 0x0F},
};

class ControlRangeTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlRangeTest, AnswersEveryGetRequest) {
    const auto& c = GetParam();
    ImportedCamera camera;
    auto& client = camera.client;
    const auto get = [&](std::uint8_t request, std::uint16_t length) {
        return client.classGet(request, c.selector, c.entity, kVcInterface, length);
    };
    EXPECT_EQ(get(kGetInfo, 1).data, std::vector<std::uint8_t>{c.info});
    EXPECT_EQ(get(kGetLen, 2).data, le(c.size, 2));
    EXPECT_EQ(signedValue(get(kGetRes, c.size).data), c.res);
    EXPECT_EQ(signedValue(get(kGetDef, c.size).data), c.def);
    // Nothing has been written to this camera yet, so the current value must equal the default.
    EXPECT_EQ(signedValue(get(kGetCur, c.size).data), c.def);
    for (const auto& [request, expected] : {std::pair{kGetMin, c.min}, std::pair{kGetMax, c.max}}) {
        const auto reply = get(request, c.size);
        EXPECT_EQ(reply.stalled(), !expected.has_value());
        if (expected) {
            EXPECT_EQ(signedValue(reply.data), *expected);
        } else {
            // The code has to be read straight after the stall, because the next good request
            // clears it.
            EXPECT_EQ(client.requestErrorCode(), kInvalidRequest);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlRangeTest, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return info.param.name; });

TEST(Controls, CalibrationWritesSucceedAndReadBack) {
    ImportedCamera camera;
    auto& client = camera.client;
    // This local type hides the Write that RefusalCase uses, and carries a number and its size
    // instead of an entity and bytes. The order of the writes matters: automatic white balance
    // must be off before the temperature is accepted.
    struct Write {
        std::uint8_t selector;
        std::uint32_t value;
        std::size_t size;
    };
    // White balance auto off, 2800 K, auto off again, contrast 1, saturation 50, backlight 0.
    for (const auto& w : {Write{0x0B, 0, 1}, Write{0x0A, 2800, 2}, Write{0x0B, 0, 1},
                          Write{0x03, 1, 2}, Write{0x07, 50, 2}, Write{0x01, 0, 2}}) {
        EXPECT_FALSE(client.setCur(w.selector, kUnit, kVcInterface, le(w.value, w.size)).stalled())
            << "selector " << int(w.selector);
        // Each accepted write must leave the code at zero, so a write that is stored but still
        // reports an error fails here.
        EXPECT_EQ(client.requestErrorCode(), kNoError);
        EXPECT_EQ(client
                      .classGet(kGetCur, w.selector, kUnit, kVcInterface,
                                static_cast<std::uint16_t>(w.size))
                      .data,
                  le(w.value, w.size));
    }
    // With automatic white balance off the temperature is the host's to set.
    EXPECT_EQ(client.classGet(kGetInfo, 0x0A, kUnit, kVcInterface, 1).data,
              std::vector<std::uint8_t>{0x0B});
    // The cast keeps the low 16 bits, so -20 becomes 0xFFEC and is sent as EC FF. Reading it back
    // through signedValue shows that the sign survives the round trip.
    EXPECT_FALSE(
        client.setCur(0x02, kUnit, kVcInterface, le(static_cast<std::uint16_t>(-20), 2)).stalled());
    EXPECT_EQ(signedValue(client.classGet(kGetCur, 0x02, kUnit, kVcInterface, 2).data), -20);
}

TEST(Controls, ManualExposureHoldsItsTimeAndAutomaticTakesItBack) {
    ImportedCamera camera;
    auto& client = camera.client;
    // Mode 1 is manual. It has to come first, since the exposure time is refused with the
    // wrong-state code while mode 8 is on.
    ASSERT_FALSE(client.setCur(0x02, kTerminal, kVcInterface, le(1, 1)).stalled());
    ASSERT_FALSE(client.setCur(0x04, kTerminal, kVcInterface, le(333, 4)).stalled());
    EXPECT_EQ(fromLe(client.classGet(kGetCur, 0x04, kTerminal, kVcInterface, 4).data), 333u);
    // Manual mode clears only the "disabled by automatic mode" bit: 0x0F without 0x04 is 0x0B.
    EXPECT_EQ(client.classGet(kGetInfo, 0x04, kTerminal, kVcInterface, 1).data,
              std::vector<std::uint8_t>{0x0B});
    // Returning to mode 8 must drop the 333 set by hand and report the automatic value 156 again.
    ASSERT_FALSE(client.setCur(0x02, kTerminal, kVcInterface, le(8, 1)).stalled());
    EXPECT_EQ(fromLe(client.classGet(kGetCur, 0x04, kTerminal, kVcInterface, 4).data), 156u);
}

// One request that must stall, with the error code it must leave behind. The raw setup fields are
// spelled out so that a case can use a wrong length or an unknown request.
struct RefusalCase {
    const char* name;
    std::vector<Write> before;  // accepted writes that set the stage
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint8_t entity;
    std::uint8_t selector;
    // Given apart from data because a read has no data to send but still asks for a length.
    std::uint16_t wLength;
    std::vector<std::uint8_t> data;
    std::uint8_t errorCode;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, StallsAndReportsWhy) {
    const auto& c = GetParam();
    ImportedCamera camera;
    auto& client = camera.client;
    for (const auto& w : c.before) {
        // If a preparing write were refused, the stall below could have another cause, so the test
        // stops here.
        ASSERT_FALSE(client.setCur(w.selector, w.entity, kVcInterface, w.value).stalled());
    }
    // The entity goes in the high byte and the interface in the low one, while wValue carries the
    // selector in its high byte. Contrast on unit 2 gives wIndex 0x0200 and wValue 0x0300.
    const auto wIndex = static_cast<std::uint16_t>(c.entity << 8 | kVcInterface);
    const auto wValue = static_cast<std::uint16_t>(c.selector << 8);
    // Asks for the length first, because the controls differ in size and a read of the wrong
    // length is itself refused. For an unknown entity or selector GET_LEN stalls and the value
    // counts as empty, both before and after the refusal.
    const auto readValue = [&] {
        const auto length = client.classGet(kGetLen, c.selector, c.entity, kVcInterface, 2);
        return length.stalled() ? std::vector<std::uint8_t>{}
                                : client
                                      .classGet(kGetCur, c.selector, c.entity, kVcInterface,
                                                static_cast<std::uint16_t>(fromLe(length.data)))
                                      .data;
    };
    // Taken after the preparing writes, so it holds the value that the refused request must leave
    // alone.
    const auto before = readValue();
    // A good request clears the code, so what follows is the refusal's own.
    client.requestErrorCode();
    const auto reply =
        client.control(c.bmRequestType, c.bRequest, wValue, wIndex, c.wLength, c.data);
    EXPECT_TRUE(reply.stalled());
    EXPECT_EQ(client.requestErrorCode(), c.errorCode);
    // Reading the code was itself a good request.
    EXPECT_EQ(client.requestErrorCode(), kNoError);
    EXPECT_EQ(readValue(), before) << "a refused request changed the value";
}

// Makes the temperature settable, so that a refused value is judged by its range and not by the
// automatic mode.
const Write kWbAutoOff{kUnit, 0x0B, {0}};

// Each case breaks one rule and keeps the others, so the expected code has a single cause.
// Contrast 96 is one above its maximum, 2700 lies below 2800 with automatic mode off, and 3000 is
// within range but sent with automatic mode on. Exposure mode 2 is not in the supported bitmap
// 0x09.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownSelector", {}, 0xA1, kGetCur, kUnit, 0x04, 2, {}, kInvalidControl},
        RefusalCase{
            "OutputTerminalHasNoControls", {}, 0xA1, kGetCur, 3, 0x01, 2, {}, kInvalidControl},
        RefusalCase{"UnknownEntity", {}, 0xA1, kGetCur, 9, 0x03, 2, {}, kInvalidUnit},
        RefusalCase{
            "ContrastAboveMaximum", {}, 0x21, kSetCur, kUnit, 0x03, 2, {96, 0}, kOutOfRange},
        RefusalCase{"TemperatureBelowMinimum",
                    {kWbAutoOff},
                    0x21,
                    kSetCur,
                    kUnit,
                    0x0A,
                    2,
                    le(2700, 2),
                    kOutOfRange},
        RefusalCase{"TemperatureWhileAutoIsOn",
                    {},
                    0x21,
                    kSetCur,
                    kUnit,
                    0x0A,
                    2,
                    le(3000, 2),
                    kWrongState},
        RefusalCase{"ExposureTimeWhileAutoExposure",
                    {},
                    0x21,
                    kSetCur,
                    kTerminal,
                    0x04,
                    4,
                    le(100, 4),
                    kWrongState},
        RefusalCase{"UnsupportedAutoExposureMode",
                    {},
                    0x21,
                    kSetCur,
                    kTerminal,
                    0x02,
                    1,
                    {0x02},
                    kOutOfRange},
        RefusalCase{
            "SetCurOfWrongLength", {}, 0x21, kSetCur, kUnit, 0x07, 1, {50}, kInvalidRequest},
        RefusalCase{"GetCurOfWrongLength", {}, 0xA1, kGetCur, kUnit, 0x03, 1, {}, kInvalidRequest},
        RefusalCase{"MinimumOfAutoExposureMode",
                    {},
                    0xA1,
                    kGetMin,
                    kTerminal,
                    0x02,
                    1,
                    {},
                    kInvalidRequest},
        RefusalCase{"UnknownRequest", {}, 0xA1, 0x88, kUnit, 0x03, 2, {}, kInvalidRequest}),
    [](const auto& info) { return info.param.name; });

TEST(Controls, RequestErrorCodeControlDescribesItself) {
    ImportedCamera camera;
    // Entity 0 addresses the Video Control interface itself. The info value 0x01 offers GET only,
    // which is why the SET_CUR below must stall.
    EXPECT_EQ(camera.client.classGet(kGetInfo, 0x02, 0, kVcInterface, 1).data,
              std::vector<std::uint8_t>{0x01});
    EXPECT_TRUE(
        camera.client.setCur(0x02, 0, kVcInterface, std::vector<std::uint8_t>{0}).stalled());
}

// One control named to the --not-settable option, with a write that would succeed without the
// option.
struct NotSettableCase {
    const char* control;
    std::uint8_t entity;
    std::uint8_t selector;
    std::vector<Write> before;
    std::vector<std::uint8_t> value;
    // The usual info value with the SET bit taken out: contrast goes from 0x03 to 0x01, and the
    // temperature, with automatic mode off, from 0x0B to 0x09.
    std::uint8_t infoWithout;
};

void PrintTo(const NotSettableCase& c, std::ostream* os) {
    *os << c.control;
}

class NotSettableTest : public ::testing::TestWithParam<NotSettableCase> {};

TEST_P(NotSettableTest, GetInfoSaysSoAndSetCurStalls) {
    const auto& c = GetParam();
    ImportedCamera camera({"--not-settable", c.control});
    auto& client = camera.client;
    // The temperature case turns automatic white balance off first. Otherwise its info would still
    // carry the "disabled" bit and the stall could come from the automatic mode.
    for (const auto& w : c.before) {
        ASSERT_FALSE(client.setCur(w.selector, w.entity, kVcInterface, w.value).stalled());
    }
    EXPECT_EQ(client.classGet(kGetInfo, c.selector, c.entity, kVcInterface, 1).data,
              std::vector<std::uint8_t>{c.infoWithout});
    // The value is within the control's range, so only the option can be the reason for the stall.
    EXPECT_TRUE(client.setCur(c.selector, c.entity, kVcInterface, c.value).stalled());
    // The option answers as an invalid request, which sets it apart from the wrong-state code of a
    // control held by its automatic mode.
    EXPECT_EQ(client.requestErrorCode(), kInvalidRequest);
    // The other controls stay settable.
    EXPECT_FALSE(client.setCur(0x07, kUnit, kVcInterface, le(50, 2)).stalled());
}

INSTANTIATE_TEST_SUITE_P(
    Option, NotSettableTest,
    ::testing::Values(NotSettableCase{"wb-temp", kUnit, 0x0A, {kWbAutoOff}, le(2800, 2), 0x09},
                      NotSettableCase{"contrast", kUnit, 0x03, {}, le(1, 2), 0x01},
                      NotSettableCase{"ae-mode", kTerminal, 0x02, {}, {0x01}, 0x01}),
    [](const auto& info) {
        std::string name = info.param.control;
        // Googletest does not accept hyphens in parameter names, so "wb-temp" becomes "wbtemp".
        std::erase(name, '-');
        return name;
    });

}  // namespace
}  // namespace tando::usbip_camera::testing

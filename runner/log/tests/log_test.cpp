/*
 * Pins the exact text of the formatters and the escaping, since both end up in log lines that
 * people and programs read.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "log.h"
#include "platform/return_codes.h"

namespace tando {
namespace {

TEST(Formatters, RenderCodesAndIds) {
    EXPECT_EQ(krString(0), "0x00000000 (kIOReturnSuccess)");
    EXPECT_EQ(krString(platform::kReturnExclusiveAccess), "0xe00002c5 (kIOReturnExclusiveAccess)");
    // This code has a constant but no entry in the name table, so it shows the fallback with the
    // number intact.
    EXPECT_EQ(krString(platform::kReturnUnderrun), "0xe00002e7 (unknown)");
    EXPECT_EQ(krString(platform::kReturnNotResponding), "0xe00002ed (kIOReturnNotResponding)");
    // The Linux backend's permission and general failures name themselves.
    EXPECT_EQ(krString(platform::kReturnNotPrivileged), "0xe00002c1 (kIOReturnNotPrivileged)");
    EXPECT_EQ(krString(platform::kReturnError), "0xe00002bc (kIOReturnError)");
    EXPECT_EQ(hex16(0x2B16), "0x2b16");
    EXPECT_EQ(hex16(0x5), "0x0005");
    // The width of four is a minimum and does not cut off a negative value.
    EXPECT_EQ(hex16(-1), "0xffffffff");
    EXPECT_EQ(hex32(0x14100000), "0x14100000");
    EXPECT_EQ(hex32(0x1), "0x00000001");
    EXPECT_EQ(hexReturn(-2), "0xfffffffe");
}

TEST(EscapeDeviceText, ControlCharactersAndBackslashCannotBreakALine) {
    // The fifth text gives its length of 6 because it starts with a null byte, which would
    // otherwise end the string. The two bytes of the accented letter must come out unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Full Spectrum Camera", "Full Spectrum Camera"},
        {"\nTANDO_BRIDGE_STATE configured", "\\nTANDO_BRIDGE_STATE configured"},
        {"a\r\tb", "a\\r\\tb"},
        {"C:\\cam\\n", "C:\\\\cam\\\\n"},
        {std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f"},
        {"Kamera \xc3\xa9", "Kamera \xc3\xa9"},
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(escapeDeviceText(text), escaped) << escaped;
    }
}

}  // namespace
}  // namespace tando

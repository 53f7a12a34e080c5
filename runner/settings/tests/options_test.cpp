#include <gtest/gtest.h>

#include <sstream>

#include "log.h"
#include "options.h"
#include "platform/return_codes.h"
#include "uvc_wb_attach_racer.h"

namespace tando {
namespace {

struct IntCase {
    const char* text;
    bool hex;
    bool accepted;
    std::int32_t value;
};

TEST(ParseIntArg, FollowsStrtolOverTheWholeText) {
    const IntCase cases[] = {
        {"2b16", true, true, 0x2B16},   {"0x2B16", true, true, 0x2B16},
        {"0X2B16", true, true, 0x2B16}, {"  2b16", true, true, 0x2B16},
        {"2b16z", true, false, 0},      {"", false, false, 0},
        {"1e3", false, false, 0},       {"-5", false, true, -5},
        {"+7", false, true, 7},         {"0x", true, false, 0},
        {"4294967297", false, true, 1}, {"12 ", false, false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t value = 0;
        EXPECT_EQ(parseIntArg(c.text, c.hex, value), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

struct CommandLineCase {
    std::vector<std::string> args;
    std::optional<int> status;
    std::string err;
    bool usagePrinted;
};

TEST(ParseCommandLine, EndsWithTheRightMessageAndStatus) {
    const CommandLineCase cases[] = {
        {{"r"}, std::nullopt, "", false},
        {{"r", "--wb=3000"}, 2, "Unknown argument: --wb=3000\n", true},
        {{"r", "--wb"}, 2, "Missing value for --wb\n", false},
        {{"r", "--wb", "--quiet"}, 2, "Invalid integer argument: --quiet\n", false},
        {{"r", "--vid", "2b16z", "--help"}, 2, "Invalid integer argument: 2b16z\n", false},
        {{"r", "--help", "--bogus"}, 0, "", true},
        {{"r", "-h"}, 0, "", true},
        {{"r", "--fast-retry-ms", ""}, 2, "Invalid integer argument: \n", false},
        {{"r", "--quiet", "--no-existing", "--fast-retry-ms", "-5"}, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        Options options;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(parseCommandLine(c.args, options, out, err), c.status) << c.args.back();
        EXPECT_EQ(err.str(), c.err) << c.args.back();
        EXPECT_EQ(out.str().starts_with("Usage:\n  r [options]\n"), c.usagePrinted)
            << c.args.back();
    }
}

TEST(ParseCommandLine, LaterValuesOverwriteAndFlagsSet) {
    Options options;
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_FALSE(parseCommandLine({"r", "--vid", "0x1234", "--vid", "abcd", "--use-requested-wb",
                                   "--verify-after-write", "--total-retry-ms", "-1"},
                                  options, out, err));
    EXPECT_EQ(options.vid, 0xABCD);
    EXPECT_TRUE(options.useRequestedWb);
    EXPECT_TRUE(options.verifyAfterWrite);
    EXPECT_EQ(options.totalRetryMs, -1);
}

TEST(Usage, DescriptionsStartInColumn29) {
    std::ostringstream out;
    usage(out, "prog");
    std::istringstream lines(out.str());
    std::string line;
    int described = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with("  --") && line != "  --help") {
            ASSERT_GT(line.size(), 28u) << line;
            EXPECT_EQ(line.substr(26, 2), "  ") << line;
            EXPECT_NE(line[28], ' ') << line;
            ++described;
        }
    }
    EXPECT_EQ(described, 15);
    EXPECT_TRUE(out.str().ends_with("\n  prog --wb 4000 --use-requested-wb\n"));
}

TEST(Formatters, RenderCodesAndIds) {
    EXPECT_EQ(krString(0), "0x00000000 (kIOReturnSuccess)");
    EXPECT_EQ(krString(platform::kReturnExclusiveAccess), "0xe00002c5 (kIOReturnExclusiveAccess)");
    EXPECT_EQ(krString(platform::kReturnUnderrun), "0xe00002e7 (unknown)");
    EXPECT_EQ(krString(platform::kReturnNotResponding), "0xe00002ed (kIOReturnNotResponding)");
    // The Linux backend's permission and general failures name themselves.
    EXPECT_EQ(krString(platform::kReturnNotPrivileged), "0xe00002c1 (kIOReturnNotPrivileged)");
    EXPECT_EQ(krString(platform::kReturnError), "0xe00002bc (kIOReturnError)");
    EXPECT_EQ(hex16(0x2B16), "0x2b16");
    EXPECT_EQ(hex16(0x5), "0x0005");
    EXPECT_EQ(hex16(-1), "0xffffffff");
    EXPECT_EQ(hex32(0x14100000), "0x14100000");
    EXPECT_EQ(hex32(0x1), "0x00000001");
    EXPECT_EQ(hexReturn(-2), "0xfffffffe");
}

TEST(EscapeDeviceText, ControlCharactersAndBackslashCannotBreakALine) {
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

TEST(RetryInterval, WindowsFollowOneAnother) {
    gOpt = Options{};
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 25},     {999, 25},   {1000, 100},
                                                           {5999, 100}, {6000, 500}, {20000, 500}};
    for (const auto& [elapsed, interval] : cases) {
        EXPECT_EQ(retryIntervalMs(elapsed), interval) << elapsed;
    }
}

}  // namespace
}  // namespace tando

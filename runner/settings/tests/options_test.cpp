/*
 * Checks the command-line code through its public functions, mostly with tables of inputs and
 * expected outcomes. String streams stand in for the console, so messages and help text can be
 * compared exactly, and each run starts from a fresh Options.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "options.h"

namespace tando {
namespace {

struct IntCase {
    const char* text;
    bool hex;
    bool accepted;
    // Compared only for accepted text.
    std::int32_t value;
};

TEST(ParseIntArg, FollowsStrtolOverTheWholeText) {
    // The accepted cases cover prefixes, leading blanks, signs and the wrap of 2^32 + 1 to 1,
    // which needs a 64-bit long. A blank is fine in front but not behind, so "12 " fails.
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
    // Must equal the whole error output, so an extra message fails the case too.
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
        // Compares the start of the output in both directions: a missing value or a bad number
        // must not bring up the help.
        EXPECT_EQ(out.str().starts_with("Usage:\n  r [options]\n"), c.usagePrinted)
            << c.args.back();
    }
}

TEST(ParseCommandLine, LaterValuesOverwriteAndFlagsSet) {
    Options options;
    std::ostringstream out;
    std::ostringstream err;
    // The second --vid replaces the first, and -1 is taken as a value although it starts with a
    // dash.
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
        // The --help line has no description to align and is left out.
        if (line.starts_with("  --") && line != "  --help") {
            // Guards the substr and index below, which need at least 29 characters.
            ASSERT_GT(line.size(), 28u) << line;
            EXPECT_EQ(line.substr(26, 2), "  ") << line;
            EXPECT_NE(line[28], ' ') << line;
            ++described;
        }
    }
    // Eleven options with a value plus four flags; a new option changes this number.
    EXPECT_EQ(described, 15);
    EXPECT_TRUE(out.str().ends_with("\n  prog --wb 4000 --use-requested-wb\n"));
}

}  // namespace
}  // namespace tando

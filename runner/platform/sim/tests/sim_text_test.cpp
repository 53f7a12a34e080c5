/*
 * Pins down the simulator's text helpers: percent escapes, number parsing and formatting, and word
 * splitting. Tables pair inputs with expected results, and the refused inputs matter as much as
 * the accepted ones, since malformed text has to be reported rather than partly read.
 */
#include "platform/sim/sim_text.h"

#include <gtest/gtest.h>

namespace tando::platform::sim {
namespace {

TEST(PercentDecode, DecodesEscapesAndKeepsOtherBytes) {
    // A plus sign stays a plus sign; a blank is written as %20. Escapes stand for single bytes, so
    // a multi-byte character takes several.
    const struct {
        std::string_view encoded;
        std::string_view decoded;
    } cases[] = {
        {"", ""},
        {"Tando", "Tando"},
        {"USB%20Camera", "USB Camera"},
        {"%41%62%3b", "Ab;"},
        {"100%25", "100%"},
        {"a+b", "a+b"},
        {"%e2%82%ac", "\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        const auto decoded = percentDecode(c.encoded);
        ASSERT_TRUE(decoded.has_value()) << c.encoded;
        EXPECT_EQ(*decoded, c.decoded) << c.encoded;
    }
}

TEST(PercentDecode, RejectsBrokenEscapes) {
    // In the last input the first percent sign is followed by "%2", which is no pair of hex
    // digits, so a doubled sign is no way to write a literal one.
    for (const std::string_view encoded : {"%", "%2", "abc%", "%zz", "%2g", "x%%20"}) {
        EXPECT_FALSE(percentDecode(encoded).has_value()) << encoded;
    }
}

TEST(PercentEncodeControls, EncodesWhatWouldBreakALineAndRoundTrips) {
    // The percent sign is encoded along with the control bytes, or "100%" could not be decoded
    // again. Bytes from 0x80 up stay as they are. The row with the NUL byte gives its length,
    // because a plain literal would end there.
    const struct {
        std::string_view text;
        std::string_view encoded;
    } cases[] = {
        {"Tando Camera", "Tando Camera"},
        {"a\nb\r\t", "a%0ab%0d%09"},
        {std::string_view("\0\x1f\x7f", 3), "%00%1f%7f"},
        {"100%", "100%25"},
        {"\xe2\x82\xac\\", "\xe2\x82\xac\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncodeControls(c.text), c.encoded);
        EXPECT_EQ(percentDecode(c.encoded), std::string(c.text));
    }
}

TEST(NumberText, ParsesHexWithOrWithoutPrefixWithinLimit) {
    // The limit itself is allowed: with 0xffff, "ffff" passes and "10000" fails. One prefix may
    // lead but needs a digit after it, and signs are refused. The value in failing rows is not
    // compared.
    const struct {
        std::string_view text;
        std::uint64_t max;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"2b16", 0xffff, true, 0x2b16},
        {"0x2B16", 0xffff, true, 0x2b16},
        {"0X0", 0xffff, true, 0},
        {"ffff", 0xffff, true, 0xffff},
        {"10000", 0xffff, false, 0},
        {"", 0xffff, false, 0},
        {"0x", 0xffff, false, 0},
        {"-1", 0xffff, false, 0},
        {"+1", 0xffff, false, 0},
        {"12g", 0xffff, false, 0},
        {"0x0x1", 0xffff, false, 0},
        {"14100000", 0xffffffff, true, 0x14100000},
        {"1ffffffff", 0xffffffff, false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 0;
        EXPECT_EQ(parseHex(c.text, c.max, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(NumberText, ParsesPlainDecimalOnly) {
    std::uint64_t value = 0;
    EXPECT_TRUE(parseDecimal("5000", 0xffffffff, value));
    EXPECT_EQ(value, 5000u);
    // The last number is 0xffffffff + 1, one past the limit. A trailing blank is refused too, not
    // trimmed.
    for (const std::string_view text : {"", "0x10", "-5", "+5", "5 ", "4294967296"}) {
        EXPECT_FALSE(parseDecimal(text, 0xffffffff, value)) << text;
    }
}

TEST(NumberText, FormatsFixedWidthLowercaseHex) {
    EXPECT_EQ(hexText(0x21, 2), "0x21");
    EXPECT_EQ(hexText(0x0a00, 4), "0x0a00");
    EXPECT_EQ(hexText(0x14100000, 8), "0x14100000");
    // The second argument counts digits without the prefix, and zeros fill up the front. Byte
    // strings get no prefix but keep two digits per byte, so 0x0a gives "0a".
    EXPECT_EQ(hexText(0xab, 4), "0x00ab");
    const std::uint8_t bytes[] = {0xf0, 0x0a, 0x00};
    EXPECT_EQ(hexBytes(bytes), "f00a00");
}

TEST(SplitWords, SplitsAtRunsOfBlanksAndTabs) {
    // Blanks at either end produce no empty words, and the tab separates like a blank, which
    // leaves four words.
    const auto words = splitWords("  attach\t1  2b16 6689 ");
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], "attach");
    EXPECT_EQ(words[3], "6689");
    EXPECT_TRUE(splitWords(" \t ").empty());
}

}  // namespace
}  // namespace tando::platform::sim

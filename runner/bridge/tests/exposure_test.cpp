/*
 * Checks the exposure arithmetic and the USB descriptor walk on fixed inputs. The exposure cases
 * give ranges in units of 100 µs, which stepsFor turns into seconds and snaps through the
 * quantizer before expectSteps compares the eleven results. The descriptor cases start from one
 * valid byte list, then spoil it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "exposure.h"

namespace tando {
namespace {

std::array<double, 11> stepsFor(std::uint32_t min, std::uint32_t max, std::uint32_t res,
                                double fps) {
    return exposureSteps(min / 10000.0, max / 10000.0, fps,
                         [&](double s) { return quantizeExposure(s, min, res); });
}

void expectSteps(const std::array<double, 11>& actual, const std::array<double, 11>& expected) {
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-12) << "index " << i;
    }
}

TEST(ExposureSteps, ExampleRanges) {
    // At 30 fps the top is 1/30 s, not the 0.5 s maximum. Index 1 is 0.0001 + 0.003323 = 0.003423,
    // snapped down to 0.0034.
    expectSteps(stepsFor(1, 5000, 1, 30), {0.0001, 0.0034, 0.0067, 0.01, 0.0133, 0.0167, 0.02,
                                           0.0233, 0.0266, 0.0299, 0.0333});
    EXPECT_NEAR(stepsFor(1, 5000, 1, 60)[10], 0.0166, 1e-12);
    // The grid counts from the minimum: index 1 is 0.00783 s, or 78.3 units, which falls to 50 + 2
    // * 10 = 70.
    expectSteps(stepsFor(50, 10000, 10, 30),
                {0.005, 0.007, 0.01, 0.013, 0.016, 0.019, 0.021, 0.024, 0.027, 0.03, 0.033});
    // The minimum of 0.04 s is longer than a 1/30 s frame, so every step stays at the minimum.
    auto longMinimum = stepsFor(400, 5000, 1, 30);
    for (double step : longMinimum) {
        EXPECT_NEAR(step, 0.04, 1e-12);
    }
}

TEST(ExposureSteps, InvalidRangesGiveZeros) {
    const std::array<double, 11> zeros{};
    EXPECT_EQ(stepsFor(0, 5000, 1, 30), zeros);
    EXPECT_EQ(stepsFor(100, 50, 1, 30), zeros);
    EXPECT_EQ(stepsFor(1, 5000, 1, 0), zeros);
}

TEST(Quantizer, SnapsDownOntoTheGridAndNeverBelowTheMinimum) {
    EXPECT_DOUBLE_EQ(quantizeExposure(0.0333, 1, 1), 0.0333);  // a grid point stays put
    EXPECT_DOUBLE_EQ(quantizeExposure(0.011, 50, 10), 0.011);
    EXPECT_DOUBLE_EQ(quantizeExposure(0.0109, 50, 10), 0.01);
    EXPECT_DOUBLE_EQ(quantizeExposure(0.0034, 50, 10), 0.005);
}

std::vector<std::uint8_t> videoControl(std::uint8_t interfaceNumber, std::uint8_t terminalId) {
    // The tests below patch by offset: the interface descriptor starts at 9, the camera terminal
    // at 18, and the list ends at 26.
    return {
        9,          2,    0,
        0,          1,    1,
        0,          0x80, 50,  // configuration
        9,          4,    interfaceNumber,
        0,          0,    0x0E,
        0x01,       0,    0,  // VC interface
        8,          0x24, 0x02,
        terminalId, 0x01, 0x02,
        0,          0,  // camera terminal
    };
}

TEST(FindCameraTerminal, WalksDescriptors) {
    auto found = findCameraTerminal(videoControl(3, 1));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->interfaceNumber, 3);
    EXPECT_EQ(found->terminalId, 1);

    EXPECT_FALSE(findCameraTerminal(videoControl(0, 0)));  // terminal id 0

    auto streamingOnly = videoControl(0, 1);
    streamingOnly[9 + 6] = 0x02;  // subclass: video streaming
    EXPECT_FALSE(findCameraTerminal(streamingOnly));

    auto truncated = videoControl(0, 1);
    truncated[18] = 12;  // runs past the end
    EXPECT_FALSE(findCameraTerminal(truncated));

    auto tinyLength = videoControl(0, 1);
    // Two bytes cannot reach the class and subclass, at offsets 5 and 6 of the descriptor.
    tinyLength[9] = 2;
    EXPECT_FALSE(findCameraTerminal(tinyLength));
    EXPECT_FALSE(findCameraTerminal(std::vector<std::uint8_t>{9, 2}));
}

}  // namespace
}  // namespace tando

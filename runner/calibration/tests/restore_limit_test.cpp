#include "restore_limit.h"

#include <gtest/gtest.h>

namespace tando {
namespace {

using std::chrono::milliseconds;
using Time = RestoreLimit::Time;

const Time kStart{};

// Restores at the given offsets from the start; returns which were admitted.
std::vector<bool> admitAt(const std::vector<milliseconds>& offsets) {
    RestoreLimit limit;
    std::vector<bool> admitted;
    for (const auto offset : offsets) {
        admitted.push_back(limit.admit(kStart + offset));
    }
    return admitted;
}

TEST(RestoreLimit, FiveWithinTheWindowPassTheSixthIsRefused) {
    const std::vector<milliseconds> sixInOneSecond{milliseconds(0),   milliseconds(200),
                                                   milliseconds(400), milliseconds(600),
                                                   milliseconds(800), milliseconds(1000)};
    EXPECT_EQ(admitAt(sixInOneSecond), (std::vector<bool>{true, true, true, true, true, false}));
}

TEST(RestoreLimit, RestoresOlderThanTheWindowNoLongerCount) {
    // The sixth comes exactly ten seconds after the first, which then has left the window.
    const std::vector<milliseconds> spread{milliseconds(0),    milliseconds(1000),
                                           milliseconds(2000), milliseconds(3000),
                                           milliseconds(4000), milliseconds(10000)};
    EXPECT_EQ(admitAt(spread), (std::vector<bool>(6, true)));
}

TEST(RestoreLimit, ARefusalIsNotCountedAgainstLaterRestores) {
    // Refused attempts at 5 and 6 s must not keep the window full once the first restores
    // have aged out.
    const std::vector<milliseconds> offsets{
        milliseconds(0), milliseconds(1),    milliseconds(2),    milliseconds(3),
        milliseconds(4), milliseconds(5000), milliseconds(6000), milliseconds(10001)};
    EXPECT_EQ(admitAt(offsets),
              (std::vector<bool>{true, true, true, true, true, false, false, true}));
}

}  // namespace
}  // namespace tando

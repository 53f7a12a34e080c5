// A parent that dies takes all three pipes with it; the runner must still shut down in order.
#include <cstdlib>

#include "support/bridge_calls.h"
#include "support/runner_fixture.h"

namespace tando::testing {
namespace {

using Lines = std::vector<std::string>;

class ParentGone : public RunnerFixture {};

TEST_F(ParentGone, ClosedPipesStillReturnHeldCamerasToAutomaticExposure) {
    const std::string journal = folder_ + "/requests.log";
    ::setenv("TANDO_SIM_REQUEST_LOG", journal.c_str(), 1);
    // The runner inherits the journal path as it starts, so the variable is needed only around
    // this call.
    startRunnerAlive();
    ::unsetenv("TANDO_SIM_REQUEST_LOG");
    ASSERT_EQ(sim("attach 0x14100000 2b16 6689"), Lines{"ok"});
    ASSERT_TRUE(runner_->waitFor("TANDO_BRIDGE_STATE configured"));
    ASSERT_EQ(sim("attach 0x14200000 16d0 14cf"), Lines{"ok"});
    // The first camera already printed this line once, hence the count of 2.
    ASSERT_TRUE(runner_->waitForCount("TANDO_BRIDGE_STATE configured", 2));

    const std::string token = fetchStatus().token;
    for (const char* id : {"camera-1", "camera-2"}) {
        // The claim comes first, and the same session then makes the set.
        ASSERT_EQ(controlCamera(token, id, "tab-a-0123456789", "claim").status, 200) << id;
        ASSERT_EQ(controlCamera(token, id, "tab-a-0123456789", "set", 4, false).status, 200) << id;
    }
    // Both cameras must be in manual mode, 01, before the hang-up, or finding 08 afterwards would
    // prove nothing.
    ASSERT_EQ(lastExposureModeWrites(journal),
              (std::map<std::string, std::string>{{"0x14100000", "01"}, {"0x14200000", "01"}}));

    runner_->hangUp();
    // No stop is requested here; the closed pipes alone must lead to a normal exit.
    EXPECT_EQ(runner_->waitExit(), 0);
    EXPECT_EQ(lastExposureModeWrites(journal),
              (std::map<std::string, std::string>{{"0x14100000", "08"}, {"0x14200000", "08"}}));
}

}  // namespace
}  // namespace tando::testing

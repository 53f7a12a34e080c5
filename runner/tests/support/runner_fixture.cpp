/*
 * Gives every test a new temporary folder and bus driver, then starts the runner on demand with
 * the environment that driver builds from the folder and device list. SetUp has to come first,
 * because each start reads both. Commands go to the bus through the driver, while output is read
 * from the child process.
 */
#include "support/runner_fixture.h"
#include "support/test_binaries.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tando::testing {

void RunnerFixture::SetUp() {
    char pattern[] = "/tmp/tando-runner-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    bus_ = makeBusDriver();
}

void RunnerFixture::TearDown() {
    if (HasFailure() && runner_) {
        for (const auto& line : runner_->lines()) {
            std::printf("runner| %s\n", line.c_str());
        }
    }
    // The child goes first, so it is dead and its reader threads are joined before its bus and
    // folder disappear.
    runner_.reset();
    bus_.reset();
    std::filesystem::remove_all(folder_);
}

void RunnerFixture::startRunner(const std::vector<std::string>& args, const std::string& devices) {
    // Ends an earlier runner before the next is built; assignment alone would have both running at
    // once.
    runner_.reset();
    runner_ = std::make_unique<ChildProcess>(runnerBinary(), args,
                                             bus_->runnerEnvironment(folder_, devices));
}

void RunnerFixture::startRunnerAlive(const std::vector<std::string>& args,
                                     const std::string& devices) {
    startRunner(args, devices);
    ASSERT_TRUE(runner_->waitFor(kAgentAlive)) << ::testing::PrintToString(runner_->lines());
}

std::vector<std::string> RunnerFixture::sim(const std::string& command) {
    return bus_->command(command);
}

void RunnerFixture::stopRunner() {
    runner_->closeInput();
    EXPECT_EQ(runner_->waitExit(), 0) << ::testing::PrintToString(runner_->errorLines());
}

}  // namespace tando::testing

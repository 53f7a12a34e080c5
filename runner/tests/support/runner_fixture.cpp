#include "support/runner_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/sim/control_client.h"

namespace tando::testing {

void RunnerFixture::SetUp() {
    char pattern[] = "/tmp/tando-runner-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    socket_ = folder_ + "/sim.sock";
}

void RunnerFixture::TearDown() {
    if (HasFailure() && runner_) {
        for (const auto& line : runner_->lines()) {
            std::printf("runner| %s\n", line.c_str());
        }
    }
    runner_.reset();
    std::filesystem::remove_all(folder_);
}

void RunnerFixture::startRunner(const std::vector<std::string>& args, const std::string& devices) {
    runner_.reset();
    ChildProcess::Env env = {{"TANDO_USB_BACKEND", "sim"},
                             {"TANDO_SIM_CONTROL", socket_},
                             {"TANDO_SIM_DEVICES", devices}};
    runner_ = std::make_unique<ChildProcess>(TANDO_RUNNER_PATH, args, env);
}

void RunnerFixture::startRunnerAlive(const std::vector<std::string>& args,
                                     const std::string& devices) {
    startRunner(args, devices);
    ASSERT_TRUE(runner_->waitFor(kAgentAlive)) << ::testing::PrintToString(runner_->lines());
}

std::vector<std::string> RunnerFixture::sim(const std::string& command) {
    platform::sim::ControlClient client;
    std::string problem;
    if (!client.connect(socket_, problem)) {
        return {"connect failed: " + problem};
    }
    platform::sim::ControlAnswer answer;
    if (!client.send(command, answer, problem)) {
        return {"send failed: " + problem};
    }
    return answer.wireLines();
}

void RunnerFixture::stopRunner() {
    runner_->closeInput();
    EXPECT_EQ(runner_->waitExit(), 0) << ::testing::PrintToString(runner_->errorLines());
}

}  // namespace tando::testing

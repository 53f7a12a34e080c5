/*
 * Runs the command-line tool as a separate process against a listening simulated bus and checks
 * its standard output and exit status. The fixture's backend listens on a socket in a temporary
 * directory, and the tool learns the path from an environment variable or an option. The expected
 * status is 0 for a good answer, 1 for an error answer and 2 when the command never got that far.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sim/tests/sim_test_support.h"
#include "platform/sim/tests/temp_dir.h"
#include "support/test_binaries.h"

extern char** environ;

namespace tando::platform::sim {
namespace {

struct ToolRun {
    // Stays -1 if the pipe or the spawn fails, and is set to -1 if a signal ends the tool, so none
    // of these can pass for an expected exit status.
    int status = -1;
    std::string out;
};

// Runs the tool with the arguments, collecting its standard output until it exits.
ToolRun runTool(std::vector<std::string> arguments, const std::string& socketVariable = "") {
    // The environment is built from nothing, so a socket variable set for the test run can't leak
    // into the tool. An empty socketVariable leaves it unset.
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    if (!socketVariable.empty()) {
        environment.push_back("TANDO_SIM_CONTROL=" + socketVariable);
    }
    // Has to come before the pointers are collected, since inserting moves the strings that they
    // would point into.
    arguments.insert(arguments.begin(), tando::testing::usbSimBinary());
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ToolRun run;
    if (spawned == 0) {
        char buffer[1024];
        ssize_t got = 0;
        // Reading ends when the last write end is closed, which is why the parent closes its own
        // copy first. Waiting for the exit before reading could hang, with the tool blocked on a
        // full pipe.
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            run.out.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(pipeFds[0]);
    return run;
}

class UsbSimToolTest : public testing::SimBackendTest {
  protected:
    UsbSimToolTest() {
        std::string error;
        EXPECT_TRUE(backend_.listen(path_, error)) << error;
    }

    testing::TempDir dir_;
    // Built from dir_, so it must be declared after it.
    const std::string path_ = dir_.file("bus.sock");
};

TEST_F(UsbSimToolTest, PrintsAnswersAndExitsByTheirKind) {
    // The rows share one bus and depend on their order: the list shows the devices that the first
    // two rows attached. A command may come as separate arguments or as one string. The location
    // 99 is read as hex, hence 0x00000099 in the answer.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
    } cases[] = {
        {{"attach", "14100000", "2b16", "6689", "name=Cam"}, 0, "ok\n"},
        {{"attach 14200000 5ac 24f"}, 0, "ok\n"},
        {{"list"},
         0,
         "0x14100000 0x2b16 0x6689 Cam\n0x14200000 0x05ac 0x024f IOUSBHostDevice\nend\n"},
        {{"requests", "14100000"}, 0, "end\n"},
        {{"detach", "99"}, 1, "error no device at 0x00000099\n"},
        {{"bogus"}, 1, "error unknown command 'bogus'\n"},
    };
    for (const auto& c : cases) {
        const auto run = runTool(c.arguments, path_);
        EXPECT_EQ(run.status, c.status) << c.arguments[0];
        EXPECT_EQ(run.out, c.out) << c.arguments[0];
    }
}

TEST_F(UsbSimToolTest, SocketOptionOverridesTheEnvironment) {
    // Nothing listens at the path in the environment, so success proves that the option was used.
    // The bus is empty, which leaves just the end line.
    const auto run = runTool({"--socket", path_, "list"}, dir_.file("elsewhere"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "end\n");
}

TEST_F(UsbSimToolTest, UsageAndConnectionProblemsExitWithTwo) {
    // In order: no command, an option without its value, no socket given at all, and a socket path
    // where nobody listens.
    const struct {
        std::vector<std::string> arguments;
        std::string socketVariable;
    } cases[] = {
        {{}, path_},
        {{"--socket"}, ""},
        {{"list"}, ""},
        {{"list"}, dir_.file("nobody")},
    };
    for (const auto& c : cases) {
        const auto run = runTool(c.arguments, c.socketVariable);
        EXPECT_EQ(run.status, 2) << c.arguments.size() << ' ' << c.socketVariable;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace tando::platform::sim

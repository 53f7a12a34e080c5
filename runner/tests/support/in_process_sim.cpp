/*
 * Runs the simulated USB bus inside the test process. SetUp points the environment at a control
 * socket in a fresh folder and installs the backend created from it; the helpers then send
 * commands through that socket, while attach also looks up the new device through the installed
 * backend.
 */
#include "support/in_process_sim.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/backend.h"
#include "platform/sim/control_client.h"

namespace tando::testing {

void InProcessSim::SetUp() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/tando-sim-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("TANDO_USB_BACKEND", "sim", 1);
    ::setenv("TANDO_SIM_CONTROL", (folder_ + "/sim.sock").c_str(), 1);
    ::unsetenv("TANDO_SIM_DEVICES");
    std::string error;
    // Reads the environment, so the variables above must be set first. Removing TANDO_SIM_DEVICES
    // keeps a value inherited from the shell from adding devices.
    auto backend = platform::createBackendFromEnvironment(error);
    ASSERT_TRUE(backend) << error;
    platform::installBackend(std::move(backend));
}

void InProcessSim::TearDown() {
    // The backend goes first, while the folder named in its socket path still exists.
    platform::installBackend(nullptr);
    std::filesystem::remove_all(folder_);
}

std::vector<std::string> InProcessSim::sim(const std::string& command) {
    platform::sim::ControlClient client;
    platform::sim::ControlAnswer answer;
    std::string problem;
    if (!client.connect(folder_ + "/sim.sock", problem) || !client.send(command, answer, problem)) {
        // The problem text becomes the only answer line, so a comparison with "ok" fails and shows
        // the reason.
        return {problem};
    }
    return answer.wireLines();
}

std::string InProcessSim::control(const std::string& location, const std::string& name) {
    for (const auto& line : sim("controls " + location)) {
        // Including "=" stops a name from matching a longer one that begins with it.
        if (line.starts_with(name + "=")) {
            return line.substr(name.size() + 1);
        }
    }
    return "missing";
}

platform::Service InProcessSim::attach(const std::string& location, const std::string& arguments) {
    // A refused attach is recorded but does not stop the helper; the search below then decides
    // what is returned.
    EXPECT_EQ(sim("attach " + location + " " + arguments), std::vector<std::string>{"ok"});
    platform::ServiceIterator iterator;
    platform::backend().getMatchingServices("IOUSBDevice", iterator);
    // The property holds a number, so the text is converted: "0x14200000" becomes 337641472. If no
    // service has that location, an empty Service is returned.
    const auto wanted = std::stoll(location, nullptr, 16);
    while (auto service = iterator.next()) {
        if (std::get<std::int64_t>(service.property("locationID")) == wanted) {
            return service;
        }
    }
    return {};
}

}  // namespace tando::testing

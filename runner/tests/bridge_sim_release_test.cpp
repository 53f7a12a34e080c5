// The server's stop returns every held camera to automatic exposure, checked on a
// virtual camera of an in-process simulated bus (the runner's own bus is gone once it
// has stopped, so this cannot be watched from outside the runner).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "bridge_http_client.h"
#include "bridge_server.h"
#include "exposure.h"
#include "platform/backend.h"
#include "platform/sim/control_client.h"

namespace tando {
namespace {

using Lines = std::vector<std::string>;

// The backend is installed for the whole process, while the bridge belongs to the fixture, so both
// outlive a server created inside a test and can be inspected after it has stopped.
class BridgeStopOnVirtualCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string constant.
        char pattern[] = "/tmp/tando-bridge-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ::setenv("TANDO_SIM_CONTROL", (folder_ + "/sim.sock").c_str(), 1);
        ::unsetenv("TANDO_SIM_DEVICES");
        std::string error;
        // Reads the variables set above, which is why they come first; the control socket gets a
        // folder of its own per test.
        auto backend = platform::createBackendFromEnvironment(error);
        ASSERT_TRUE(backend) << error;
        platform::installBackend(std::move(backend));
    }
    void TearDown() override {
        // The backend goes before the folder that holds its control socket.
        platform::installBackend(nullptr);
        std::filesystem::remove_all(folder_);
    }

    // A failed connection or command returns the problem as the single line, so a comparison with
    // "ok" fails and shows the cause.
    Lines sim(const std::string& command) {
        platform::sim::ControlClient client;
        platform::sim::ControlAnswer answer;
        std::string problem;
        if (!client.connect(folder_ + "/sim.sock", problem) ||
            !client.send(command, answer, problem)) {
            return {problem};
        }
        return answer.wireLines();
    }
    std::string aeMode(const std::string& location) {
        for (const auto& line : sim("controls " + location)) {
            if (line.starts_with("ae-mode=")) {
                return line.substr(8);
            }
        }
        return "missing";
    }
    // Attaches a virtual camera and registers it with a setter bound to the device.
    void addCamera(const std::string& location, const std::string& ids, std::int32_t vid,
                   std::int32_t pid) {
        ASSERT_EQ(sim("attach " + location + " " + ids), Lines{"ok"});
        platform::ServiceIterator iterator;
        platform::backend().getMatchingServices("IOUSBDevice", iterator);
        while (auto service = iterator.next()) {
            // The bus reports the location as a number, so the text is parsed as hexadecimal:
            // "0x01000000" becomes 16777216.
            if (std::get<std::int64_t>(service.property("locationID")) ==
                std::stoll(location, nullptr, 16)) {
                // Registered as configured straight away; no calibration runs in this test.
                bridge.add(vid, pid, "configured", makeExposureSetter(service));
                return;
            }
        }
        FAIL() << "no service at " << location;
    }
    // Sends whichever action is named, also a claim, with manual exposure at step 3, and returns
    // just the body.
    std::string set(std::uint16_t port, const std::string& id, const std::string& action) {
        return testing::parseResponse(
                   testing::exchange(
                       port, testing::pageRequest("POST /v1/control?id=" + id +
                                                      "&session=tab-a-0123456789&action=" + action +
                                                      "&step=3&fps=30&auto=0",
                                                  "X-Tando-Token: " + bridge.token + "\r\n")))
            .body;
    }

    std::string folder_;
    CameraBridge bridge;
};

TEST_F(BridgeStopOnVirtualCamera, StopReturnsEveryHeldCameraToAutomaticExposure) {
    addCamera("0x01000000", "2b16 6689", 0x2B16, 0x6689);
    addCamera("0x02000000", "16d0 14cf", 0x16D0, 0x14CF);
    {
        // The server lives in this inner block, so its destructor has stopped it before the modes
        // are read again below.
        BridgeServer server(bridge);
        // Port 0 lets the system choose a free port, which port() then tells.
        ASSERT_TRUE(server.start(0));
        for (const char* id : {"camera-1", "camera-2"}) {
            ASSERT_EQ(set(server.port(), id, "claim").find("error"), std::string::npos);
            ASSERT_NE(set(server.port(), id, "set").find(R"("auto":false)"), std::string::npos);
        }
        // Manual mode on both cameras first, so the 8 read later can only come from the stop.
        EXPECT_EQ(aeMode("0x01000000"), "1");
        EXPECT_EQ(aeMode("0x02000000"), "1");
    }
    EXPECT_EQ(aeMode("0x01000000"), "8");
    EXPECT_EQ(aeMode("0x02000000"), "8");
    // The stop must also end the sessions, not just reset the devices.
    for (const auto& [id, camera] : bridge.cameras) {
        EXPECT_TRUE(camera->session.empty()) << id;
    }
}

}  // namespace
}  // namespace tando

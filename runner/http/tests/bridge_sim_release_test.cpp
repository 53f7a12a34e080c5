// The server's stop returns every held camera to automatic exposure, checked on a
// virtual camera of an in-process simulated bus (the runner's own bus is gone once it
// has stopped, so this cannot be watched from outside the runner).
#include <gtest/gtest.h>

#include "bridge_server.h"
#include "exposure.h"
#include "support/bridge_http_client.h"
#include "support/in_process_sim.h"

namespace tando {
namespace {

class BridgeStopOnVirtualCamera : public testing::InProcessSim {
  protected:
    // Attaches a virtual camera and registers it with a setter bound to the device.
    void addCamera(const std::string& location, const std::string& ids, std::int32_t vid,
                   std::int32_t pid) {
        auto service = attach(location, ids);
        ASSERT_TRUE(service) << location;
        bridge.add(vid, pid, "configured", makeExposureSetter(service));
    }
    std::string set(std::uint16_t port, const std::string& id, const std::string& action) {
        return testing::parseResponse(
                   testing::exchange(
                       port, testing::pageRequest("POST /v1/control?id=" + id +
                                                      "&session=tab-a-0123456789&action=" + action +
                                                      "&step=3&fps=30&auto=0",
                                                  "X-Tando-Token: " + bridge.token + "\r\n")))
            .body;
    }

    CameraBridge bridge;
};

TEST_F(BridgeStopOnVirtualCamera, StopReturnsEveryHeldCameraToAutomaticExposure) {
    addCamera("0x01000000", "2b16 6689", 0x2B16, 0x6689);
    addCamera("0x02000000", "16d0 14cf", 0x16D0, 0x14CF);
    {
        BridgeServer server(bridge);
        ASSERT_TRUE(server.start(0));
        for (const char* id : {"camera-1", "camera-2"}) {
            ASSERT_EQ(set(server.port(), id, "claim").find("error"), std::string::npos);
            ASSERT_NE(set(server.port(), id, "set").find(R"("auto":false)"), std::string::npos);
        }
        EXPECT_EQ(control("0x01000000", "ae-mode"), "1");
        EXPECT_EQ(control("0x02000000", "ae-mode"), "1");
    }
    EXPECT_EQ(control("0x01000000", "ae-mode"), "8");
    EXPECT_EQ(control("0x02000000", "ae-mode"), "8");
    for (const auto& [id, camera] : bridge.cameras) {
        EXPECT_TRUE(camera->session.empty()) << id;
    }
}

}  // namespace
}  // namespace tando

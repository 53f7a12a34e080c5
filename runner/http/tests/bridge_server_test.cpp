/*
 * Runs the real server on a loopback socket and talks to it as a page would, while the camera
 * behind it and the clock are fakes. Passing port 0 to start() lets the system pick a free port,
 * which port() then reports. The server answers on its own thread, so tests wait for a reply or
 * for a recorded device call before they check the effect. Destroying the server stops it and
 * releases held cameras. BlockedCameraTest holds a camera inside its call to show what the server
 * can still do meanwhile.
 */
#include "bridge_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/sim/tests/out_of_descriptors.h"
#include "support/bridge_http_client.h"
#include "support/bridge_test_support.h"

namespace tando {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::FakeClock;
using testing::FakeDevice;
using testing::kToken;
using testing::pageRequest;

const std::string kSession = "tab-a-0123456789";

TEST(BridgeWaitLimit, TruncatedMicrosecondsAndAtLeastOne) {
    const SteadyTime now{10s};
    struct Case {
        std::chrono::nanoseconds ahead;
        std::chrono::microseconds limit;
    };
    // Fractions of a microsecond are dropped, so 1999 ns becomes 1 us and 2999 ns becomes 2 us. A
    // time that is due or already past gives 1 us, never zero or a negative wait.
    const Case cases[] = {
        {180s, 180s}, {1999ns, 1us}, {2000ns, 2us}, {2999ns, 2us}, {0ns, 1us}, {-5s, 1us},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(waitLimit(now + c.ahead, now), c.limit) << c.ahead.count();
    }
    // With no deadline there is no limit, which is different from the shortest wait.
    EXPECT_FALSE(waitLimit(std::nullopt, now));
}

std::string body(const std::string& raw) {
    return testing::parseResponse(raw).body;
}

// The server is the last member and so is destroyed first. Stopping it releases cameras through
// the bridge and the fake device, which must still exist at that moment.
class BridgeServerTest : public ::testing::Test {
  protected:
    // Sends a full control request over its own connection and returns the reply body. Step, rate
    // and automatic mode are fixed; only the action varies.
    std::string control(const char* action) {
        return body(
            exchange(server->port(),
                     pageRequest(std::string("POST /v1/control?id=camera-1&session=") + kSession +
                                     "&action=" + action + "&step=0&fps=30&auto=1",
                                 "X-Tando-Token: " + kToken + "\r\n")));
    }

    FakeClock clock;
    FakeDevice device;
    CameraBridge bridge{clock.function(), kToken};
    std::shared_ptr<Camera> camera = bridge.add(0x2B16, 0x6689, "configured", device.setter());
    std::unique_ptr<BridgeServer> server = std::make_unique<BridgeServer>(bridge);
};

// Looks without waiting. poll() also reports a closed connection, so false means that the server
// has neither answered nor hung up.
bool hasData(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

TEST_F(BridgeServerTest, ServesOneRequestPerConnection) {
    ASSERT_TRUE(server->start(0));
    ASSERT_NE(server->port(), 0);
    for (int i = 0; i < 3; ++i) {
        // Each exchange opens a new connection, so the loop also shows that the server goes on
        // accepting after a reply.
        EXPECT_EQ(body(exchange(server->port(), pageRequest("GET /v1/status"))), bridge.status());
    }
    EXPECT_EQ(body(exchange(server->port(), "garbage\r\n\r\n")), R"({"error":"invalid"})");
    EXPECT_EQ(body(exchange(server->port(), pageRequest("GET /v1/status"))), bridge.status())
        << "a bad request does not stop the bridge";
}

TEST_F(BridgeServerTest, RequestsLeftPartlyUnreadStillGetTheirReply) {
    ASSERT_TRUE(server->start(0));
    // One request has a header block too large to be accepted, the other announces 5 body bytes
    // and sends 4000. Both are refused before everything is read. Closing a TCP socket with unread
    // input can reset the connection and destroy a reply on its way, so the client must still
    // receive the whole 400.
    const std::string oversized =
        pageRequest("GET /v1/status", "X-Pad: " + std::string(12000, 'p') + "\r\n");
    const std::string withBody =
        pageRequest("POST /v1/control", "Content-Length: 5\r\n") + std::string(4000, 'b');
    for (const auto& request : {oversized, withBody}) {
        const testing::HttpResponse response =
            testing::parseResponse(exchange(server->port(), request));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, R"({"error":"invalid"})");
    }
}

TEST_F(BridgeServerTest, StartFailsWhenThePortIsTaken) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still zero, so the system chooses one, and getsockname() below
    // writes it back for start() to collide with.
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_FALSE(server->start(ntohs(address.sin_port)));
    // A failed start leaves the port at 0, the value that stands for not listening.
    EXPECT_EQ(server->port(), 0);
    ::close(blocker);
}

TEST_F(BridgeServerTest, StoppingReleasesHeldCameras) {
    ASSERT_TRUE(server->start(0));
    ASSERT_NE(control("claim").find(R"("available":true)"), std::string::npos);
    server.reset();
    EXPECT_TRUE(camera->session.empty());
    // The claim made the first call and the release the second, which puts the camera back into
    // automatic mode.
    ASSERT_EQ(device.calls().size(), 2u);
    EXPECT_TRUE(device.calls().back().autoMode);
}

TEST_F(BridgeServerTest, StoppingAServerThatNeverStartedStillReleases) {
    // Claims through the bridge directly, because no server is listening. The release must
    // therefore come from the destructor and not depend on a running thread.
    ASSERT_EQ(bridge.control("camera-1", kSession, "claim", true, 0, 30).status, 200);
    server.reset();
    EXPECT_TRUE(camera->session.empty());
}

TEST_F(BridgeServerTest, ExpiredSessionIsReleasedWhenItsTimeComes) {
    ASSERT_EQ(bridge.control("camera-1", kSession, "claim", true, 0, 30).status, 200);
    clock.advance(180s);
    // The thread's first wait is cut to the overdue expiry; nothing else wakes it.
    ASSERT_TRUE(server->start(0));
    // The claim was call one, so the second call is the release. No request has been sent yet, so
    // it can only come from the server's own timing.
    device.waitForCalls(2);
    EXPECT_EQ(control("heartbeat"), R"({"error":"expired"})");
}

TEST_F(BridgeServerTest, ExpiryRunsAfterServingARequest) {
    ASSERT_TRUE(server->start(0));
    ASSERT_EQ(control("claim").find("error"), std::string::npos);
    // Moving the fake clock does not wake the server's thread, which waits in real time. The
    // status request below does, and expiry is handled once it has been served.
    clock.advance(180s);
    exchange(server->port(), pageRequest("GET /v1/status"));
    EXPECT_EQ(control("heartbeat"), R"({"error":"expired"})");
}

TEST_F(BridgeServerTest, FullTableDropsTheOldestIdleConnection) {
    // Room for two connections, with 60 s limits so that none of them times out during the test.
    // The third connection then forces one out.
    server = std::make_unique<BridgeServer>(bridge, ConnectionLimits{60s, 60s, 1500ms, 2});
    ASSERT_TRUE(server->start(0));
    const int oldest = testing::connectTo(server->port());
    const int younger = testing::connectTo(server->port());
    const int newcomer = testing::connectTo(server->port());
    // Answered when the newcomer was taken, long before its own limit.
    pollfd entry{oldest, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 10'000), 1);
    EXPECT_EQ(body(testing::readAll(oldest)), R"({"error":"invalid"})");
    const std::string request = pageRequest("GET /v1/status");
    ASSERT_EQ(::send(newcomer, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    EXPECT_EQ(body(testing::readAll(newcomer)), bridge.status());
    // The younger connection is as idle as the dropped one but must be left alone, with neither a
    // reply nor a hang-up.
    EXPECT_FALSE(hasData(younger));
    for (const int fd : {oldest, younger, newcomer}) {
        ::close(fd);
    }
}

// A camera whose calls block until the test lets them go, beside a second camera that
// answers at once.
class BlockedCameraTest : public BridgeServerTest {
  protected:
    void SetUp() override {
        // Runs inside each call to the camera. Waiting on the condition releases gateMutex, so a
        // second call could enter and raise inDevice to 2; maxInDevice would record that overlap.
        // Once open, the gate stays open and later calls pass straight through.
        device.onRequest([this] {
            std::unique_lock lock(gateMutex);
            ++inDevice;
            maxInDevice = std::max(maxInDevice, inDevice);
            gateOpened.wait(lock, [this] { return open; });
            --inDevice;
        });
        serveWaitingForCameras(kCameraAnswerTimeout);
    }
    void serveWaitingForCameras(std::chrono::milliseconds wait) {
        // The old server has to go first. Plain assignment would build the new one while the old
        // one was still running.
        server.reset();
        server = std::make_unique<BridgeServer>(
            bridge, ConnectionLimits{1500ms, 2000ms, 1500ms, 128, wait});
        ASSERT_TRUE(server->start(0));
    }
    void TearDown() override {
        // The gate opens before the server stops, because a call waiting in the hook would
        // otherwise never return. The server must also stop here: the gate's members belong to
        // this class and are destroyed before the base's server, while stopping can still run the
        // hook.
        openGate();
        server.reset();
    }
    void openGate() {
        std::lock_guard lock(gateMutex);
        open = true;
        gateOpened.notify_all();
    }
    // A control request of tab A sent now, whose reply the returned future takes.
    std::future<std::string> controlLater(const std::string& id, const std::string& query) {
        const std::string request =
            pageRequest("POST /v1/control?id=" + id + "&session=" + kSession + query,
                        "X-Tando-Token: " + kToken + "\r\n");
        // Connecting and sending happen on the caller's thread, so the request is on its way when
        // this returns. Only the reading is left to the other thread.
        const int fd = testing::connectTo(server->port());
        EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        return std::async(std::launch::async, [fd] {
            const std::string reply = body(testing::readAll(fd));
            ::close(fd);
            return reply;
        });
    }

    FakeDevice otherDevice;
    // Registered after the base's camera, which makes it camera-2. Its device has no hook and so
    // never blocks.
    std::shared_ptr<Camera> other = bridge.add(0x16D0, 0x14CF, "configured", otherDevice.setter());
    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool open = false;
    int inDevice = 0;
    int maxInDevice = 0;
};

TEST_F(BlockedCameraTest, StatusAndOtherCamerasAreAnsweredWhileACameraHoldsItsCall) {
    auto blocked = controlLater("camera-1", "&action=claim&step=0&fps=30&auto=1");
    // Makes sure the claim has reached the device before the other requests are sent.
    device.waitForCalls(1);

    EXPECT_EQ(body(exchange(server->port(), pageRequest("GET /v1/status"))), bridge.status());
    const std::string otherClaim = body(
        exchange(server->port(), pageRequest("POST /v1/control?id=camera-2&session=" + kSession +
                                                 "&action=claim&step=0&fps=30&auto=1",
                                             "X-Tando-Token: " + kToken + "\r\n")));
    EXPECT_NE(otherClaim.find(R"("available":true)"), std::string::npos) << otherClaim;
    EXPECT_EQ(blocked.wait_for(0ms), std::future_status::timeout)
        << "answered while its camera still holds the call";

    // The wait is over while the call is still in the device: the page learns it failed.
    EXPECT_EQ(blocked.get(), R"({"error":"exposureUnavailable"})");
    // Giving up on the answer does not repeat the call.
    EXPECT_EQ(device.calls().size(), 1u);
}

TEST_F(BlockedCameraTest, ASessionsRequestsReachTheCameraOneAfterAnother) {
    serveWaitingForCameras(60s);  // the gate opens long before
    auto claim = controlLater("camera-1", "&action=claim&step=0&fps=30&auto=1");
    device.waitForCalls(1);
    auto set = controlLater("camera-1", "&action=set&step=3&fps=30&auto=0");
    // Once the status is answered, the set has been read and routed.
    exchange(server->port(), pageRequest("GET /v1/status"));
    EXPECT_EQ(set.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(device.calls().size(), 1u) << "the set waits for the claim's call";

    openGate();
    EXPECT_NE(claim.get().find(R"("auto":true)"), std::string::npos);
    EXPECT_NE(set.get().find(R"("auto":false,"step":3)"), std::string::npos);
    ASSERT_EQ(device.calls().size(), 2u);
    EXPECT_FALSE(device.calls()[1].autoMode);
    // The two calls never overlapped in the device, although the second request arrived while the
    // first was held.
    EXPECT_EQ(maxInDevice, 1);
}

TEST_F(BridgeServerTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    ASSERT_TRUE(server->start(0));
    // The client's descriptor exists before the process runs out of them.
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port());
    // The kernel completes the connection from the listen queue, so connect() succeeds although
    // the server cannot accept. The listening socket then stays readable, and a loop that simply
    // retried would use a full core; the limit of 50 ms in half a second is a tenth of one.
    const auto cpu = platform::sim::testing::cpuWhileOutOfDescriptors([&] {
        ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    });
    EXPECT_LT(cpu.count(), 50) << "milliseconds of CPU in half a second";
    const std::string request = pageRequest("GET /v1/status");
    ASSERT_EQ(::send(waiting, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    EXPECT_EQ(body(testing::readAll(waiting)), bridge.status()) << "accepted once possible";
    ::close(waiting);
}

}  // namespace
}  // namespace tando

// The real runner on the simulated bus, spoken to over loopback as the web page does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>

#include "support/bridge_http_client.h"
#include "support/runner_fixture.h"

namespace tando::testing {
namespace {

// The port is fixed, so a runner has to be stopped before the next one can serve, and tests using
// it cannot run side by side.
constexpr std::uint16_t kPort = 47831;
// The ids are hexadecimal here but decimal in the status document: 2b16 6689 appears there as vid
// 11030, pid 26249.
const std::string kFullSpectrum = "attach 0x14100000 2b16 6689 name=Full%20Spectrum%20Camera";
const std::string kIr = "attach 0x14200000 16d0 14cf name=IR%20Camera";
const std::string kTabA = "tab-a-0123456789";
const std::string kTabB = "tab-b-0123456789";
const std::string kCors =
    "Access-Control-Allow-Origin: http://127.0.0.1:5173\r\nVary: Origin\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: X-Tando-Token\r\nAccess-Control-Max-Age: 600\r\n";
// The exposure object of a camera on which no session has set anything yet: eleven zero steps, as
// many as a claimed camera reports.
const std::string kNeverApplied =
    R"({"available":false,"auto":true,"step":0,"seconds":0,"steps":[0,0,0,0,0,0,0,0,0,0,0]})";

// ids is spliced in as ready JSON members, for example "vid":5840,"pid":5327, and exposure as a
// whole object, so both must already be valid JSON text.
std::string cameraElement(const std::string& id, const std::string& ids, const char* type,
                          const char* state, const std::string& exposure = kNeverApplied) {
    return R"({"id":")" + id + "\"," + ids + R"(,"type":")" + type + R"(","state":")" + state +
           R"(","exposure":)" + exposure + "}";
}

class BridgeEndToEnd : public RunnerFixture {
  protected:
    HttpResponse http(const std::string& request) {
        return parseResponse(exchange(kPort, request));
    }
    HttpResponse status() { return http(pageRequest("GET /v1/status")); }
    // Reads the token out of a fresh status document. The 9 skips the characters of "token":" and
    // the 64 is the token's length; an answer without a token gives an empty string.
    std::string token() {
        const std::string body = status().body;
        const std::size_t at = body.find(R"("token":")");
        return at == std::string::npos ? "" : body.substr(at + 9, 64);
    }
    // Without a tokenValue this makes two requests, a status to learn the token and then the
    // control call. Pass the token where the extra status would disturb the test, since it counts
    // as web activity and takes time. Step and auto are sent with every action, also with those
    // that do not set an exposure.
    HttpResponse control(const std::string& id, const std::string& session,
                         const std::string& action, int step = 0, bool autoMode = true,
                         const std::string& tokenValue = "") {
        const std::string target = "POST /v1/control?id=" + id + "&session=" + session +
                                   "&action=" + action + "&step=" + std::to_string(step) +
                                   "&fps=30&auto=" + (autoMode ? "1" : "0");
        return http(pageRequest(
            target, "X-Tando-Token: " + (tokenValue.empty() ? token() : tokenValue) + "\r\n"));
    }
    // Attaches through the bus and waits until the registry reports state afterwards.
    void attach(const std::string& command, const std::string& state) {
        // State lines printed so far are counted first, so that an equal older line cannot satisfy
        // the wait. With one "configured" already printed, a second attach needs a state line
        // after it. This relies on waitForLine offering the lines from the beginning.
        std::size_t before = 0;
        for (const auto& line : lines()) {
            before += line.starts_with("TANDO_BRIDGE_STATE ") ? 1 : 0;
        }
        ASSERT_EQ(sim(command), std::vector<std::string>{"ok"});
        std::size_t seen = 0;
        // The prefix test comes first so that seen counts state lines alone; the count has to pass
        // before even when the text does not match yet.
        ASSERT_TRUE(runner_->waitForLine([&](const std::string& line) {
            return line.starts_with("TANDO_BRIDGE_STATE ") && ++seen > before &&
                   line == "TANDO_BRIDGE_STATE " + state;
        })) << command;
    }
    // A camera-terminal control of the virtual camera at location, as the bus reports it.
    std::string cameraControl(const std::string& location, const std::string& name) {
        // Comparing with the "=" included keeps a name from matching a longer one that starts the
        // same way. An absent control gives "missing", which no expected value equals.
        for (const auto& line : sim("controls " + location)) {
            if (line.starts_with(name + "=")) {
                return line.substr(name.size() + 1);
            }
        }
        return "missing";
    }
    static std::string error(const char* name) {
        return std::string(R"({"error":")") + name + "\"}";
    }
};

TEST_F(BridgeEndToEnd, StatusDocumentByteForByte) {
    startRunnerAlive();
    const HttpResponse empty = status();
    ASSERT_EQ(empty.status, 200);
    // The local name hides the method, hence this->. The token taken here is reused in the later
    // documents, so it must stay the same while the runner lives.
    const std::string token = this->token();
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string head = R"({"protocol":1,"exposureScale":"linear-v1","version":"1.1.5",)"
                             R"("token":")" +
                             token + R"(","cameras":[)";
    EXPECT_EQ(empty.body, head + "]}");
    // The parsed head keeps the line break after its last header but not the empty line that
    // separates it from the body.
    EXPECT_EQ(empty.head,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n" +
                  kCors + "Content-Length: " + std::to_string(empty.body.size()) + "\r\n");

    attach(kFullSpectrum, "configured");
    const std::string fullSpectrum =
        cameraElement("camera-1", R"("vid":11030,"pid":26249)", "full_spectrum", "configured");
    // Ids are numbered in order of attachment, and the cameras are listed in that same order.
    EXPECT_EQ(status().body, head + fullSpectrum + "]}");

    attach(kIr, "configured");
    EXPECT_EQ(status().body,
              head + fullSpectrum + "," +
                  cameraElement("camera-2", R"("vid":5840,"pid":5327)", "ir", "configured") + "]}");
    stopRunner();
}

TEST_F(BridgeEndToEnd, GateAndPreflight) {
    startRunnerAlive();
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;
        bool cors;
    };
    const std::string host = "Host: 127.0.0.1:47831\r\n";
    // Both headers are checked: a wrong Host is refused even with the page's Origin, and a missing
    // Origin is refused as well. The cors column follows the Origin alone, so the page can read
    // its own refusals, while a foreign or absent Origin gets no such headers. The trailing slash
    // makes /v1/status/ an unknown route.
    const Case cases[] = {
        {"Host localhost",
         "GET /v1/status HTTP/1.1\r\nHost: localhost:47831\r\nOrigin: "
         "http://127.0.0.1:5173\r\n\r\n",
         403, error("origin"), true},
        {"no Origin", "GET /v1/status HTTP/1.1\r\n" + host + "\r\n", 403, error("origin"), false},
        {"foreign Origin",
         "GET /v1/status HTTP/1.1\r\n" + host + "Origin: https://evil.example\r\n\r\n", 403,
         error("origin"), false},
        {"preflight", pageRequest("OPTIONS /v1/control", "Access-Control-Request-Method: POST\r\n"),
         204, "", true},
        {"foreign preflight",
         "OPTIONS /v1/control HTTP/1.1\r\n" + host + "Origin: https://evil.example\r\n\r\n", 403,
         error("origin"), false},
        {"unknown route", pageRequest("GET /v1/status/"), 404, error("route"), true},
        {"HTTP/1.0", "GET /v1/status HTTP/1.0\r\n\r\n", 400, error("invalid"), false},
        {"body announced", pageRequest("POST /v1/control", "Content-Length: 5\r\n") + "hello", 400,
         error("invalid"), true},
    };
    for (const auto& c : cases) {
        const HttpResponse response = http(c.request);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        EXPECT_EQ(response.head.find(kCors) != std::string::npos, c.cors) << c.name;
    }
    // The table compares a preflight's status and body; here its whole head is compared, including
    // the explicit zero length.
    const HttpResponse preflight = http(pageRequest("OPTIONS /v1/status"));
    EXPECT_EQ(preflight.head,
              "HTTP/1.1 204 OK\r\nContent-Type: application/json\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n" +
                  kCors + "Content-Length: 0\r\n");
    stopRunner();
}

TEST_F(BridgeEndToEnd, TokenAndWebActivity) {
    startRunnerAlive();
    attach(kIr, "configured");
    const std::string wrong = std::string(64, '0');
    // The token is passed explicitly so that control() does not fetch the status first. That fetch
    // would be activity by itself and spoil the check for an empty error output.
    const HttpResponse refused = control("camera-1", kTabA, "claim", 0, true, wrong);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, error("token"));
    EXPECT_TRUE(runner_->errorLines().empty()) << "a refused token is no activity";
    // This accepted status request is what triggers the notification awaited next.
    EXPECT_EQ(status().status, 200);
    EXPECT_TRUE(runner_->waitForError("TANDO_WEB_ACTIVITY"));
    EXPECT_EQ(control("camera-1", kTabA, "claim").status, 200);
    // The claim above added a status and a control request. Stopping before the comparison makes
    // sure that no further notification can still arrive after it.
    stopRunner();
    EXPECT_EQ(runner_->errorLines(), std::vector<std::string>{"TANDO_WEB_ACTIVITY"})
        << "one notification per 30 seconds";
}

TEST_F(BridgeEndToEnd, ClaimSetHeartbeatReleaseReachTheCamera) {
    startRunnerAlive();
    attach(kFullSpectrum, "configured");
    const std::string location = "0x14100000";

    const HttpResponse claim = control("camera-1", kTabA, "claim");
    ASSERT_EQ(claim.status, 200) << claim.body;
    // Eleven evenly spaced times up to one frame at 30 fps, 1/30 s = 0.0333. Step 0 is the middle
    // entry, so step 2 is the eighth, 0.0233, and step -3 the third, 0.0067.
    const std::string steps =
        "[0.0001,0.0034,0.0067,0.01,0.0133,0.0167,0.02,0.0233,0.0266,0.0299,0.0333]";
    // In automatic mode the seconds come from the camera's own exposure time: 156 units of 100
    // microseconds are 0.0156.
    EXPECT_EQ(claim.body,
              R"({"available":true,"auto":true,"step":0,"seconds":0.0156,"steps":)" + steps + "}");
    EXPECT_EQ(cameraControl(location, "ae-mode"), "8");

    const HttpResponse set = control("camera-1", kTabA, "set", 2, false);
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body,
              R"({"available":true,"auto":false,"step":2,"seconds":0.0233,"steps":)" + steps + "}");
    // The camera takes mode 1 for manual and 8 for automatic exposure, and the time in units of
    // 100 microseconds, so 0.0233 s arrives as 233.
    EXPECT_EQ(cameraControl(location, "ae-mode"), "1");
    EXPECT_EQ(cameraControl(location, "exposure-time"), "233");

    EXPECT_EQ(control("camera-1", kTabB, "claim").body, error("inUse"));
    // The refused claim of the other tab must leave the held exposure untouched, so the heartbeat
    // repeats the answer to the last set.
    EXPECT_EQ(control("camera-1", kTabA, "heartbeat").body, set.body);
    EXPECT_NE(status().body.find(R"("state":"configured","exposure":)" + set.body),
              std::string::npos);

    // Release puts the camera back to automatic and ends the session: the old tab's heartbeat has
    // expired and the other tab may now claim.
    EXPECT_EQ(control("camera-1", kTabA, "release").status, 200);
    EXPECT_EQ(cameraControl(location, "ae-mode"), "8");
    EXPECT_EQ(control("camera-1", kTabA, "heartbeat").body, error("expired"));
    EXPECT_EQ(control("camera-1", kTabB, "claim").status, 200);
    stopRunner();
}

TEST_F(BridgeEndToEnd, StopReturnsHeldCamerasToAutomaticExposure) {
    // The simulated bus ends with the runner and cannot be asked afterwards, so its request log is
    // kept in a file. The variable has to be set before the runner starts, which inherits it, and
    // is removed again for later runners.
    const std::string journal = folder_ + "/requests.log";
    ::setenv("TANDO_SIM_REQUEST_LOG", journal.c_str(), 1);
    startRunnerAlive();
    ::unsetenv("TANDO_SIM_REQUEST_LOG");
    attach(kFullSpectrum, "configured");
    attach(kIr, "configured");
    ASSERT_EQ(control("camera-1", kTabA, "set", -3, false).status, 409) << "not claimed yet";
    for (const char* id : {"camera-1", "camera-2"}) {
        ASSERT_EQ(control(id, kTabA, "claim").status, 200);
        ASSERT_EQ(control(id, kTabA, "set", -3, false).status, 200);
    }
    // Proves that manual mode was really reached, so the automatic mode found at the end must come
    // from the stop.
    EXPECT_EQ(cameraControl("0x14200000", "ae-mode"), "1");
    stopRunner();

    // The last exposure-mode write each camera received, read after the runner is gone.
    std::map<std::string, std::string> lastModeWrite;
    std::ifstream file(journal);
    for (std::string line; std::getline(file, line);) {
        // The request type 0x21 with 0x01 is a SET_CUR, and 0x0200 selects the exposure mode. The
        // first ten characters of a line are the location, the last four the length and the data
        // byte, as in "1 08". Later lines overwrite earlier ones, which leaves the last write of
        // each camera.
        if (line.find(" 0x21 0x01 0x0200 ") != std::string::npos) {
            lastModeWrite[line.substr(0, 10)] = line.substr(line.size() - 4);
        }
    }
    EXPECT_EQ(lastModeWrite,
              (std::map<std::string, std::string>{{"0x14100000", "1 08"}, {"0x14200000", "1 08"}}));
}

TEST_F(BridgeEndToEnd, AmbiguousConfiguringAndReconnectRequired) {
    // A calibrated camera present at start must be reconnected before it can be controlled.
    startRunnerAlive({}, "0x14300000 2b16 6689");
    EXPECT_EQ(control("camera-1", kTabA, "claim").body, error("reconnectRequired"));

    // The new camera has the same vendor and product id as the one present since the start. While
    // both are attached, camera-2 cannot be controlled, neither by a claim nor by a set.
    attach(kFullSpectrum, "reconnectRequired");
    EXPECT_EQ(control("camera-2", kTabA, "claim").body, error("ambiguous"));
    EXPECT_EQ(control("camera-2", kTabA, "set", 1, false).body, error("ambiguous"));

    // A busy calibrated camera keeps its calibration running, which holds back every
    // device action, also on other cameras.
    attach("detach 0x14300000", "configured");
    // Ids are not given out again: the camera at 0x14300000 was camera-1, the full spectrum one
    // camera-2, so this one is camera-3.
    attach(kIr, "configured");
    ASSERT_EQ(control("camera-3", kTabA, "claim").status, 200);
    // A minute of being busy outlasts the rest of the test, so the state stays "configuring" for
    // all three calls below.
    attach("attach 0x14500000 2b16 6689 busy-ms=60000", "configuring");
    EXPECT_EQ(control("camera-3", kTabA, "set", 1, false).body, error("configuring"));
    EXPECT_EQ(control("camera-3", kTabA, "release").body, error("configuring"));
    // A heartbeat prolongs the session without touching the device, so it goes through where set
    // and release are held back.
    EXPECT_EQ(control("camera-3", kTabA, "heartbeat").status, 200);
    stopRunner();
}

TEST_F(BridgeEndToEnd, CameraUnpluggedWhileHeld) {
    startRunnerAlive();
    attach(kIr, "configured");
    ASSERT_EQ(control("camera-1", kTabA, "claim").status, 200);
    // The helper takes any bus command, here a detach; with no camera left the state is "waiting".
    attach("detach 0x14200000", "waiting");
    const HttpResponse gone = control("camera-1", kTabA, "heartbeat");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, error("disconnected"));
    EXPECT_TRUE(status().body.ends_with(R"("cameras":[]})"));
    // The same camera at the same location comes back under a new id, so the first tab's claim
    // does not carry over to it.
    attach(kIr, "configured");
    EXPECT_EQ(control("camera-2", kTabB, "claim").status, 200) << "a new id, free";
    stopRunner();
}

TEST_F(BridgeEndToEnd, ProductionOriginFromTheEnvironment) {
    struct Case {
        const char* value;
        bool admitted;
    };
    // Browsers send an Origin without a trailing slash. The value with one is ignored with a
    // warning, so the same request is then refused.
    const Case cases[] = {{"https://inspect.example.com", true},
                          {"https://inspect.example.com/", false}};
    for (const auto& c : cases) {
        ::setenv("TANDO_PRODUCTION_ORIGIN", c.value, 1);
        // The variable must be in place before the runner starts, so each value needs a runner of
        // its own, stopped at the end of the round to free the port.
        startRunnerAlive();
        ::unsetenv("TANDO_PRODUCTION_ORIGIN");
        const HttpResponse response = http(
            "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nOrigin: "
            "https://inspect.example.com\r\n\r\n");
        EXPECT_EQ(response.status, c.admitted ? 200 : 403) << c.value;
        const auto lines = this->lines();
        const bool warned = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("[WARN] Ignoring TANDO_PRODUCTION_ORIGIN");
        });
        EXPECT_EQ(warned, !c.admitted) << c.value;
        stopRunner();
    }
}

// A camera that takes a write and does not answer it: the status and the other camera are
// answered while the call is still held on it, and its own request gets its error when its
// time-out passes (the runner's own, or on emulated devices the transfer's).
TEST_F(BridgeEndToEnd, CameraThatDoesNotAnswerHoldsUpNobodyElse) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    startRunnerAlive();
    attach(kFullSpectrum, "configured");
    attach(kIr, "configured");
    const std::string location = "0x14100000";
    // Fetched beforehand so that neither control call below sends a status request of its own,
    // which would blur the measured times.
    const std::string key = token();

    ASSERT_EQ(sim("hold-write " + location), std::vector<std::string>{"ok"});
    const auto asked = Clock::now();
    // The time is taken on the requesting thread as soon as the answer is in, so that the main
    // thread's other calls do not add to it.
    auto blocked = std::async(std::launch::async, [&] {
        const HttpResponse answer = control("camera-1", kTabA, "claim", 0, true, key);
        return std::make_pair(answer, Clock::now());
    });
    // Returns once the write has reached the camera and is being held. Without this wait the
    // status could be answered before anything was blocked.
    ASSERT_EQ(sim("wait-held-write " + location), std::vector<std::string>{"ok"});

    const auto statusAsked = Clock::now();
    const HttpResponse others = status();
    const auto statusWaited = Clock::now() - statusAsked;
    // A wait of zero merely polls the future. It has to happen right after the status, before the
    // other camera's claim uses up more of the held request's time.
    const bool stillHeld = blocked.wait_for(milliseconds(0)) != std::future_status::ready;
    EXPECT_EQ(others.status, 200);
    EXPECT_NE(others.body.find(R"("id":"camera-2")"), std::string::npos) << others.body;
    EXPECT_TRUE(stillHeld) << "the status answered while the held camera's request waited";
    // The other camera's own calls take their time on emulated devices, where the held
    // camera's request may meanwhile end at its transfer's time-out.
    const auto otherAsked = Clock::now();
    const HttpResponse other = control("camera-2", kTabB, "claim", 0, true, key);
    const auto otherWaited = Clock::now() - otherAsked;
    EXPECT_EQ(other.status, 200) << other.body;

    const auto [answer, answeredAt] = blocked.get();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, error("exposureUnavailable"));
    const auto waited = answeredAt - asked;
    EXPECT_LT(waited, milliseconds(3000) + milliseconds(1500)) << "within the request's time-out";
    std::cout << "while a write was held: status after "
              << std::chrono::duration_cast<std::chrono::microseconds>(statusWaited).count()
              << " us, the other camera after "
              << std::chrono::duration_cast<std::chrono::microseconds>(otherWaited).count()
              << " us; the held camera's request failed after "
              << std::chrono::duration_cast<milliseconds>(waited).count() << " ms\n";

    // Lets the held write finish on the bus, then checks that the runner still answers before it
    // is stopped.
    ASSERT_EQ(sim("answer-write " + location), std::vector<std::string>{"ok"});
    EXPECT_EQ(status().status, 200);
    stopRunner();
}

TEST_F(BridgeEndToEnd, SilentAndTricklingClientsHoldUpNobody) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    startRunnerAlive();
    struct Client {
        int fd;
        Clock::time_point opened;
        bool trickles;
        std::string response;
        // Negative means not answered yet; the loop below and the final checks both rely on this.
        milliseconds answeredAfter{-1};
    };
    std::vector<Client> clients;
    // Runs to 50 inclusive: fifty silent clients and, as the last one, the trickling client.
    for (int i = 0; i <= 50; ++i) {
        const int fd = connectTo(kPort);
        ASSERT_GE(fd, 0);
        clients.push_back({fd, Clock::now(), i == 50, {}});
    }

    const auto asked = Clock::now();
    EXPECT_EQ(status().status, 200);
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
    std::cout << "status answered after " << waited.count() << " ms beside 51 open connections\n";
    // The bound is below the 1500 ms after which a silent connection is ended, so waiting behind
    // even one of them would fail.
    EXPECT_LT(waited, milliseconds(1000)) << "not queued behind the silent connections";

    // The trickling client sends a byte of a never-ending head every quarter second, so
    // only the limit on the whole head can end it.
    const std::string head = pageRequest("GET /v1/status", "X-Pad: " + std::string(64, 'p'));
    std::size_t trickled = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    std::size_t open = clients.size();
    while (open > 0 && Clock::now() < giveUp) {
        std::vector<pollfd> fds;
        for (auto& client : clients) {
            // poll skips a negative descriptor and reports no events for it. Answered clients
            // therefore keep their place, and fds[i] always belongs to clients[i].
            fds.push_back({client.answeredAfter.count() < 0 ? client.fd : -1, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 250);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            // Any event counts, a hang-up as well as data; the response is then read to its end.
            if (fds[i].revents != 0) {
                client.response = readAll(client.fd);
                client.answeredAfter =
                    std::chrono::duration_cast<milliseconds>(Clock::now() - client.opened);
                --open;
            } else if (client.trickles && client.answeredAfter.count() < 0) {
                // MSG_NOSIGNAL turns a write to a connection that was just closed into a failed
                // check instead of a signal that ends the test binary.
                ASSERT_EQ(::send(client.fd, &head[trickled++ % head.size()], 1, MSG_NOSIGNAL), 1);
            }
        }
    }
    // A client left unanswered when the loop gave up has an empty response and a negative time, so
    // it fails here.
    for (const auto& client : clients) {
        SCOPED_TRACE(client.trickles ? "trickling" : "silent");
        const HttpResponse response = parseResponse(client.response);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, error("invalid"));
        // Each after its own limit, on the clock that started when it connected.
        const milliseconds limit(client.trickles ? 2000 : 1500);
        // The 50 ms allow for opened being taken after the connect returned, when the runner's
        // clock may already be running.
        EXPECT_GE(client.answeredAfter, limit - milliseconds(50));
        EXPECT_LT(client.answeredAfter, limit + milliseconds(1500));
        ::close(client.fd);
    }
    std::cout << "trickling client answered after " << clients.back().answeredAfter.count()
              << " ms\n";
    stopRunner();
}

TEST_F(BridgeEndToEnd, PortTakenLeavesTheRunnerWorking) {
    // The port is bound and listened on before the runner starts, so the runner's own attempt to
    // take it must fail.
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;  // connections of earlier runners may linger on the port
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(kPort);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    startRunnerAlive();
    const auto lines = this->lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "[ERROR] Companion connection unavailable: localhost port 47831 is in use."),
        lines.end());
    // Attaching goes through the simulated bus, not through the blocked port, so this shows that
    // cameras are still configured without the companion connection.
    attach(kIr, "configured");
    stopRunner();
    ::close(blocker);
}

}  // namespace
}  // namespace tando::testing

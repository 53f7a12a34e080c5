/*
 * Calls route() directly with hand-built requests and checks the reply's status and body, with no
 * socket involved. The fixture builds a request that passes the host, origin and token checks, and
 * a test usually spoils one part of it, so a refusal can be traced to that part. Behind the route
 * stand a bridge with one fake camera, whose recorded calls show what reached the device, and a
 * fake clock, which moves only when a test advances it. A counter on the bridge's listener shows
 * which requests count as web activity. The last two tests check the origin functions without a
 * bridge.
 */
#include "bridge_routes.h"

#include <gtest/gtest.h>

#include <optional>

#include "bridge_documents.h"
#include "bridge_origin.h"
#include "support/bridge_test_support.h"

namespace tando {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeDevice;
using testing::kToken;

// This is one of two plain http origins that are let in, the other being localhost on the same
// port. The comparison is on the exact text, so a trailing slash would already make it foreign.
const std::string kOrigin = "http://127.0.0.1:5173";
const std::string kSession = "tab-a-0123456789";

// Only the body of the reply is kept, so the status of 0 passed here never enters a comparison.
std::string error(const char* name) {
    return errorReply(0, name).body;
}

class BridgeRoute : public ::testing::Test {
  protected:
    BridgeRoute() {
        bridge.onWebActivity = [this] { ++activity; };
        // The first camera added gets the id camera-1, which controlQuery() relies on.
        bridge.add(0x2B16, 0x6689, "configured", device.setter());
    }

    // Carries the right host, origin and token, so whatever a test then sees refused comes from
    // its own change.
    static Request request(const std::string& method, const std::string& path,
                           std::map<std::string, std::string> query = {}) {
        Request r;
        r.method = method;
        r.path = path;
        r.query = std::move(query);
        r.headers = {{"host", kBridgeHost}, {"origin", kOrigin}, {"x-tando-token", kToken}};
        return r;
    }
    // A complete claim that is answered with 200 as it stands. It is returned by value, so each
    // case edits its own copy.
    static std::map<std::string, std::string> controlQuery() {
        return {{"id", "camera-1"}, {"session", kSession}, {"action", "claim"},
                {"step", "0"},      {"fps", "30"},         {"auto", "1"}};
    }

    // The clock must stay above the bridge: members are initialised in the order of declaration,
    // and the bridge takes clock.function() in its initialiser.
    FakeClock clock;
    FakeDevice device;
    CameraBridge bridge{clock.function(), kToken};
    int activity = 0;
};

TEST_F(BridgeRoute, GateChecksHostAndOrigin) {
    struct Case {
        const char* header;
        const char* value;  // nullptr removes the header
        int status;
    };
    // The name localhost is refused as a host although it is accepted as an origin. Origins are
    // not normalised first: a trailing slash, an upper-case scheme, another port or https each
    // lead to 403, and so do the literal text null and an empty value.
    const Case cases[] = {
        {"host", "localhost:47831", 403},
        {"host", "127.0.0.1:47832", 403},
        {"host", "127.0.0.1", 403},
        {"host", nullptr, 403},
        {"origin", nullptr, 403},
        {"origin", "http://localhost:5173", 200},
        {"origin", "http://127.0.0.1:5173/", 403},
        {"origin", "HTTP://127.0.0.1:5173", 403},
        {"origin", "http://127.0.0.1:5174", 403},
        {"origin", "https://127.0.0.1:5173", 403},
        {"origin", "null", 403},
        {"origin", "", 403},
    };
    for (const auto& c : cases) {
        Request r = request("GET", "/v1/status");
        if (c.value == nullptr) {
            r.headers.erase(c.header);
        } else {
            r.headers[c.header] = c.value;
        }
        const Reply reply = route(bridge, r);
        EXPECT_EQ(reply.status, c.status) << c.header << ": " << (c.value ? c.value : "-");
        if (c.status == 403) {
            EXPECT_EQ(reply.body, error("origin"));
        }
    }
    // The clock stands still, so this shows that the five refusals ahead of the admitted request
    // did not count. PreflightAndRefusedOriginsAreNoActivity moves the clock to cover refusals
    // that follow an admitted one.
    EXPECT_EQ(activity, 1) << "only the admitted request counts as activity";
}

TEST_F(BridgeRoute, MethodsAndPaths) {
    struct Case {
        const char* method;
        const char* path;
        int status;
        std::string body;
    };
    // Methods and paths match exactly and by case, and a known path with the wrong method is a 404
    // like an unknown path. OPTIONS gets 204 whatever the path. The expected status body is taken
    // once, which holds because no case here changes a camera.
    const Case cases[] = {
        {"OPTIONS", "/anything", 204, ""},           {"OPTIONS", "/v1/control", 204, ""},
        {"GET", "/v1/status", 200, bridge.status()}, {"GET", "/v1/status/", 404, error("route")},
        {"get", "/v1/status", 404, error("route")},  {"GET", "/V1/status", 404, error("route")},
        {"POST", "/v1/status", 404, error("route")}, {"GET", "/v1/control", 404, error("route")},
        {"PUT", "/v1/control", 404, error("route")}, {"HEAD", "/v1/status", 404, error("route")},
    };
    for (const auto& c : cases) {
        const Reply reply = route(bridge, request(c.method, c.path));
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
}

TEST_F(BridgeRoute, StatusNeedsNoTokenAndCarriesIt) {
    Request r = request("GET", "/v1/status");
    r.headers.erase("x-tando-token");
    const Reply reply = route(bridge, r);
    EXPECT_EQ(reply.status, 200);
    // A page that passed the origin check learns the token from this reply and can then send it
    // with its control requests.
    EXPECT_NE(reply.body.find(R"("token":")" + kToken + '"'), std::string::npos);
}

TEST_F(BridgeRoute, ControlNeedsTheExactToken) {
    struct Case {
        const char* name;
        std::optional<std::string> token;  // empty: no header
    };
    // The token has 64 characters. The longer value would pass a comparison that stops at the
    // token's end, the shorter one a comparison over the sent length, and the upper-case one a
    // comparison that ignores case.
    const Case cases[] = {
        {"one character differs", kToken.substr(0, 63) + "b"},
        {"one character more", kToken + "a"},
        {"one character less", kToken.substr(0, 63)},
        {"upper case", std::string(64, 'A')},
        {"no header", std::nullopt},
    };
    for (const auto& c : cases) {
        Request r = request("POST", "/v1/control", controlQuery());
        if (c.token) {
            r.headers["x-tando-token"] = *c.token;
        } else {
            r.headers.erase("x-tando-token");
        }
        const Reply reply = route(bridge, r);
        EXPECT_EQ(reply.status, 403) << c.name;
        EXPECT_EQ(reply.body, error("token")) << c.name;
    }
    // The token is checked before activity is recorded and before the claim can reach the camera,
    // so both stay untouched.
    EXPECT_EQ(activity, 0);
    EXPECT_TRUE(device.calls().empty());
}

TEST_F(BridgeRoute, ControlQueryValues) {
    struct Case {
        const char* key;
        const char* value;  // nullptr removes the key
        int status;
    };
    // The flag is exactly 0 or 1, so 01 is refused. A step is a whole number: 2147483648 and
    // -2147483649 lie just outside 32 bits, while 2147483647 fits and is refused too, so fitting
    // the type is not enough. The rate may be written as 30., 30.0 or 3e1, but must be finite and
    // have nothing after it, which rules out nan, inf, 1e999 and 30x.
    const Case cases[] = {
        {"fps", nullptr, 400},        {"step", nullptr, 400},      {"auto", nullptr, 400},
        {"id", nullptr, 400},         {"session", nullptr, 400},   {"action", nullptr, 400},
        {"auto", "true", 400},        {"auto", "01", 400},         {"auto", "0", 200},
        {"step", "2.0", 400},         {"step", "-5", 200},         {"step", "2147483648", 400},
        {"step", "-2147483649", 400}, {"step", "2147483647", 400}, {"step", "-", 400},
        {"step", "5x", 400},          {"fps", "30.0", 200},        {"fps", "3e1", 200},
        {"fps", "30.", 200},          {"fps", "30x", 400},         {"fps", "nan", 400},
        {"fps", "inf", 400},          {"fps", "1e999", 400},       {"fps", ".", 400},
        {"id", "camera-9", 404},      {"action", "dance", 400},
    };
    // The cases share one bridge, so after the first 200 the camera is already held. Later claims
    // still succeed because they come from the same session.
    for (const auto& c : cases) {
        auto query = controlQuery();
        if (c.value == nullptr) {
            query.erase(c.key);
        } else {
            query[c.key] = c.value;
        }
        const Reply reply = route(bridge, request("POST", "/v1/control", query));
        EXPECT_EQ(reply.status, c.status) << c.key << "=" << (c.value ? c.value : "-");
        if (c.status == 400) {
            EXPECT_EQ(reply.body, error("invalid"));
        }
    }
}

TEST_F(BridgeRoute, AutoFlagSelectsTheExposureMode) {
    // The claim makes the first device call, which puts the two sets at calls[1] and calls[2].
    ASSERT_EQ(route(bridge, request("POST", "/v1/control", controlQuery())).status, 200);
    auto query = controlQuery();
    query["action"] = "set";
    query["auto"] = "0";
    query["step"] = "-3";
    ASSERT_EQ(route(bridge, request("POST", "/v1/control", query)).status, 200);
    query["auto"] = "1";
    ASSERT_EQ(route(bridge, request("POST", "/v1/control", query)).status, 200);
    const auto calls = device.calls();
    // Must be an assertion that ends the test, since the lines below index into the list.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[1].autoMode);
    EXPECT_EQ(calls[1].step, -3);
    EXPECT_TRUE(calls[2].autoMode);
}

TEST_F(BridgeRoute, WebActivityIsSpacedThirtySeconds) {
    const auto status = request("GET", "/v1/status");
    route(bridge, status);
    EXPECT_EQ(activity, 1);
    clock.advance(10s);
    route(bridge, status);
    route(bridge, request("OPTIONS", "/"));
    EXPECT_EQ(activity, 1);
    // This reaches 30 s less 1 ns after the counted request. The uncounted request at 10 s did not
    // restart the interval; if it had, the one at exactly 30 s would not count either.
    clock.advance(20s - 1ns);
    route(bridge, status);
    EXPECT_EQ(activity, 1);
    clock.advance(1ns);
    // Activity is recorded before the query values are read, unlike the token check, which comes
    // first.
    auto noFps = controlQuery();
    noFps.erase("fps");
    EXPECT_EQ(route(bridge, request("POST", "/v1/control", noFps)).status, 400);
    EXPECT_EQ(activity, 2) << "a control request refused for its values still counts";
    clock.advance(31s);
    route(bridge, status);
    EXPECT_EQ(activity, 3);
}

TEST_F(BridgeRoute, PreflightAndRefusedOriginsAreNoActivity) {
    // Sets the starting point of the interval, so that each later step of 31 s makes a new
    // notification due.
    route(bridge, request("GET", "/v1/status"));
    ASSERT_EQ(activity, 1);
    Request foreign = request("GET", "/v1/status");
    foreign.headers["origin"] = "https://evil.example";
    Request wrongHost = request("POST", "/v1/control", controlQuery());
    wrongHost.headers["host"] = "localhost:47831";
    // One request for each way out before activity is recorded: a preflight, a foreign origin with
    // the right host, and a wrong host with the right origin.
    const Request refused[] = {request("OPTIONS", "/v1/status"), foreign, wrongHost};
    for (const auto& r : refused) {
        clock.advance(31s);  // a notification would be due
        route(bridge, r);
        EXPECT_EQ(activity, 1) << r.method << " from " << r.header("origin");
    }
}

TEST_F(BridgeRoute, WebActivityWithoutAListenerOnlyMovesTheTime) {
    // Calling an empty std::function throws, so the route has to test the listener before using
    // it.
    bridge.onWebActivity = nullptr;
    EXPECT_EQ(route(bridge, request("GET", "/v1/status")).status, 200);
    EXPECT_EQ(bridge.lastWebActivity, clock.now());
}

TEST(BridgeOrigin, HttpsOriginForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The text must equal what a browser sends as Origin: lower-case host, no path, no user, no
    // trailing slash. Browsers leave out the default port, so an entry with :443 could never
    // match. Other ports run from 1 to 65535 without leading zeros. Empty host labels and
    // bracketed IPv6 addresses are refused.
    const Case cases[] = {
        {"https://inspect.example.com", true},
        {"https://inspect.example.com:8443", true},
        {"https://localhost", true},
        {"https://10.0.0.1:1", true},
        {"https://a-b.c:65535", true},
        {"", false},
        {"http://inspect.example.com", false},
        {"https://", false},
        {"https://inspect.example.com/", false},
        {"https://inspect.example.com/app", false},
        {"https://inspect.example.com?x", false},
        {"https://Inspect.example.com", false},
        {"https://inspect..example.com", false},
        {"https://.example.com", false},
        {"https://example.com.", false},
        {"https://user@example.com", false},
        {"https://example.com:", false},
        {"https://example.com:0", false},
        {"https://example.com:08443", false},
        {"https://example.com:65536", false},
        {"https://example.com:443", false},
        {"https://example.com:8443:1", false},
        {"https://[::1]:8443", false},
        {"https://exa mple.com", false},
        {" https://example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHttpsOrigin(c.text), c.valid) << c.text;
    }
}

TEST(BridgeOrigin, AllowList) {
    const std::string production = "https://inspect.example.com";
    EXPECT_TRUE(isAllowedOrigin(production, production));
    EXPECT_TRUE(isAllowedOrigin("http://127.0.0.1:5173", production));
    EXPECT_TRUE(isAllowedOrigin("http://localhost:5173", ""));
    // With no production origin configured, an empty origin must not match the empty setting.
    EXPECT_FALSE(isAllowedOrigin("", ""));
    // One letter short of the configured origin, so a prefix comparison would let it in.
    EXPECT_FALSE(isAllowedOrigin("https://inspect.example.co", production));
    EXPECT_FALSE(isAllowedOrigin("https://inspect.example.com:443", production));
}

}  // namespace
}  // namespace tando

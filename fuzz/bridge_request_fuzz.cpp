// Drives the bridge's registry and session rules from arbitrary bytes, both through the
// request parser, router and framing and through direct control calls, and checks the
// rules that must hold whatever the order of events.
//
// Input: three bytes describe the cameras, then come operations. Each operation starts
// with one byte: the clock step (bits 0-2), whether the next device request fails
// (bit 3) or sees the camera unplugged while it runs (bit 4), and the kind (bits 5-6):
// a control call (two more bytes), an HTTP request (text up to a NUL byte), a state
// change (one more byte), or nothing but time passing.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge_connection.h"
#include "bridge_routes.h"
#include "camera_bridge.h"
#include "http_request.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int kMaxOperations = 32;
constexpr std::array<const char*, 4> kStates = {"configured", "configuring", "reconnectRequired",
                                                "failed"};
constexpr std::array<std::int32_t, 3> kVids = {0x2B16, 0x16D0, 0x0C45};
constexpr std::array<std::int32_t, 3> kPids = {0x6689, 0x14CF, 0x636D};
// Around the takeover grace and the session lifetime.
constexpr std::array<std::chrono::nanoseconds, 8> kClockSteps = {0ns,       1s,  9s,   10s,
                                                                 10s + 1ns, 11s, 170s, 180s};
constexpr std::array<const char*, 5> kActions = {"claim", "heartbeat", "set", "release", "dance"};
// Three client sessions and one too short to be accepted.
constexpr std::array<const char*, 4> kSessions = {"tab-a-0123456789", "tab-b-0123456789",
                                                  "tab-c-0123456789", "tab-short"};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The documented bodies of refusals and the status each travels with.
void checkReply(const tando::Reply& reply) {
    static const std::map<std::string, int> refusals = {
        {R"({"error":"invalid"})", 400},
        {R"({"error":"origin"})", 403},
        {R"({"error":"token"})", 403},
        {R"({"error":"route"})", 404},
        {R"({"error":"disconnected"})", 404},
        {R"({"error":"inUse"})", 409},
        {R"({"error":"ambiguous"})", 409},
        {R"({"error":"expired"})", 409},
        {R"({"error":"configuring"})", 409},
        {R"({"error":"reconnectRequired"})", 409},
        {R"({"error":"exposureUnavailable"})", 503},
    };
    if (reply.status == 200) {
        check(reply.body.starts_with(R"({"available":)") ||
              reply.body.starts_with(R"({"protocol":1,)"));
    } else if (reply.status == 204) {
        check(reply.body.empty());
    } else {
        const auto known = refusals.find(reply.body);
        check(known != refusals.end() && known->second == reply.status);
    }
}

// Takes bytes off the front of the input; zero once it is used up.
struct Input {
    std::string_view rest;

    std::uint8_t byte() {
        if (rest.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return value;
    }
    std::string_view text() {
        const std::size_t end = rest.find('\0');
        const std::string_view text = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return text;
    }
};

struct World {
    tando::SteadyTime now{};
    tando::CameraBridge bridge{[this] { return now; }, std::string(kToken)};
    std::array<std::shared_ptr<tando::Camera>, 3> cameras;
    bool failNext = false;
    bool unplugNext = false;

    tando::ExposureSetter setter(std::size_t index) {
        return [this, index](bool autoMode, std::int32_t step, double fps, tando::Exposure& out) {
            if (unplugNext) {
                unplugNext = false;
                bridge.remove(cameras[index]);
            }
            if (failNext) {
                failNext = false;
                return false;
            }
            out.available = true;
            out.autoMode = autoMode;
            out.step = step;
            out.seconds = 1.0 / fps;
            return true;
        };
    }

    void setUp(Input& input) {
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const std::uint8_t bits = input.byte();
            if (i > 0 && (bits & 0x80) == 0) {
                continue;
            }
            // Mostly configured, so that sessions are reached.
            const std::size_t state = (bits & 0x07) < 5 ? 0 : (bits & 0x07) - 4;
            const std::size_t model = (bits >> 3) % kVids.size();
            cameras[i] = bridge.add(kVids[model], kPids[model], kStates[state], setter(i));
        }
    }

    // One control call, checked against the camera before and after it.
    void control(Input& input) {
        const std::uint8_t what = input.byte();
        const auto step = static_cast<std::int32_t>(static_cast<std::int8_t>(input.byte()) % 7);
        const std::size_t index = what & 0x03;
        const std::string session = kSessions[(what >> 2) & 0x03];
        const std::string action = kActions[((what >> 4) & 0x07) % kActions.size()];
        const bool autoMode = (what & 0x80) != 0;
        const std::string id = index < cameras.size() && cameras[index]
                                   ? cameras[index]->id
                                   : "camera-" + std::to_string(index + 7);
        const std::shared_ptr<tando::Camera> camera =
            index < cameras.size() ? cameras[index] : nullptr;
        std::string holderBefore;
        tando::SteadyTime lastSeenBefore{};
        if (camera) {
            std::lock_guard lock(bridge.mutex);
            holderBefore = camera->session;
            lastSeenBefore = camera->lastSeen;
        }

        const tando::Reply reply = bridge.control(id, session, action, autoMode, step, 30.0);
        checkReply(reply);
        if (!camera) {
            return;
        }
        std::lock_guard lock(bridge.mutex);
        if (reply.status == 503) {
            // A failed device request leaves the camera free and marked unavailable.
            check(camera->session.empty() && !camera->exposure.available);
        }
        if (reply.status == 200) {
            check(camera->session == (action == "release" ? "" : session));
        }
        if (camera->session != holderBefore && !camera->session.empty()) {
            // Only a claim takes a camera, and from another holder only after its grace.
            check(action == "claim" && camera->session == session);
            check(holderBefore.empty() || now - lastSeenBefore > 10s);
        }
        if (reply.body == R"({"error":"inUse"})") {
            check(!camera->session.empty() && camera->session != session);
        }
    }

    void request(std::string_view text) {
        tando::Request request;
        tando::Reply reply{400, R"({"error":"invalid"})"};
        if (tando::parseRequest(text, request)) {
            reply = tando::route(bridge, request);
        }
        checkReply(reply);
        const std::string response = tando::frameResponse(reply, request);
        check(response.starts_with("HTTP/1.1 ") && response.ends_with(reply.body));
    }

    void changeState(std::uint8_t bits) {
        const auto& camera = cameras[(bits & 0x03) % cameras.size()];
        if (camera) {
            bridge.state(camera, kStates[(bits >> 2) % kStates.size()]);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{std::string_view(reinterpret_cast<const char*>(data), size)};
    World world;
    int activity = 0;
    world.bridge.onWebActivity = [&activity] { ++activity; };
    world.setUp(input);

    int operations = 0;
    for (; operations < kMaxOperations && !input.rest.empty(); ++operations) {
        const std::uint8_t op = input.byte();
        world.now += kClockSteps[op & 0x07];
        world.failNext = (op & 0x08) != 0;
        world.unplugNext = (op & 0x10) != 0;
        switch ((op >> 5) & 0x03) {
            case 0:
                world.control(input);
                break;
            case 1:
                world.request(input.text());
                break;
            case 2:
                world.changeState(input.byte());
                break;
            default:
                break;
        }
        world.bridge.expire(false);
        // Releases of silent sessions run on the cameras' call threads.
        check(tando::waitForCameraCalls(std::chrono::steady_clock::now() + 10s));
        // No session outlives its lifetime past an expiry run, unless its release was
        // refused and it was then dropped; either way none is left overdue.
        const auto next = world.bridge.nextExpiration();
        check(!next || *next > world.now);
    }
    world.bridge.expire(true);
    check(!world.bridge.nextExpiration());
    check(activity <= operations);
    return 0;
}

// Feeds arbitrary bytes through the request parser, the router, the session rules and
// the response framing. A NUL byte separates requests that share one registry, so that
// sequences of claims, sets and releases are explored too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge_connection.h"
#include "bridge_routes.h"
#include "camera_bridge.h"
#include "http_request.h"

namespace {

constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int kMaxRequests = 8;

bool fakeDevice(bool autoMode, std::int32_t step, double fps, tando::Exposure& out) {
    // Odd manual steps fail, so that both outcomes of a device request are reached.
    if (!autoMode && step % 2 != 0) {
        return false;
    }
    out.available = true;
    out.autoMode = autoMode;
    out.step = step;
    out.seconds = 1.0 / fps;
    return true;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    tando::SteadyTime now{};
    tando::CameraBridge bridge([&now] { return now; }, std::string(kToken));
    bridge.add(0x2B16, 0x6689, "configured", fakeDevice);
    bridge.add(0x16D0, 0x14CF, "configured", fakeDevice);
    bridge.add(0x0C45, 0x636D, "configuring", fakeDevice);
    int activity = 0;
    bridge.onWebActivity = [&activity] { ++activity; };

    for (int i = 0; i < kMaxRequests && !input.empty(); ++i) {
        const std::size_t end = input.find('\0');
        const std::string_view text = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

        tando::Request request;
        tando::Reply reply{400, R"({"error":"invalid"})"};
        if (tando::parseRequest(text, request)) {
            reply = tando::route(bridge, request);
        }
        const std::string response = tando::frameResponse(reply, request);
        check(response.starts_with("HTTP/1.1 ") && response.ends_with(reply.body));
        check(reply.status == 204 ? reply.body.empty() : reply.body.starts_with('{'));

        // The clock's step doubles per request (6 s, 12 s, 24 s ...), so that sequences
        // cross both the takeover grace and the session lifetime.
        now += std::chrono::seconds(6 << i);
        bridge.expire(false);
    }
    bridge.expire(true);
    check(activity <= kMaxRequests);
    return 0;
}

/*
 * Decides what a parsed request gets back. The Host and Origin headers are checked first, then
 * preflights, the status document and control actions are told apart by method and path, and the
 * rest ends in a 404. A control action must also pass the token check and the parameter check
 * before it reaches the bridge. Status reads and control requests with the right token are
 * reported as web activity on the way.
 */
#include "bridge_routes.h"

#include <charconv>

#include "bridge_documents.h"
#include "bridge_origin.h"

namespace tando {

namespace {

// Spacing of the web-activity notification, which only needs to tell "in use lately".
constexpr auto kWebActivitySpacing = std::chrono::seconds(30);

void noteWebActivity(CameraBridge& bridge) {
    const SteadyTime now = bridge.now();
    // Measured from the last notification, not from the last request: after one at 0 s, requests
    // at 10 s and 29 s change nothing, and one at 30 s notifies again.
    if (bridge.lastWebActivity && now - *bridge.lastWebActivity < kWebActivitySpacing) {
        return;
    }
    bridge.lastWebActivity = now;
    if (bridge.onWebActivity) {
        bridge.onWebActivity();
    }
}

const std::string* queryValue(const Request& request, const char* key) {
    const auto found = request.query.find(key);
    return found == request.query.end() ? nullptr : &found->second;
}

template <typename Number>
bool parseWhole(const std::string* text, Number& value) {
    if (text == nullptr) {
        return false;
    }
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // The number must fill the whole text: for an integer "-5" passes, while "30.0" stops at the
    // dot and fails, as does a value out of range.
    return error == std::errc() && stop == end;
}

// later is empty when the caller waits for the camera's reply.
std::optional<Reply> controlRequest(CameraBridge& bridge, const Request& request, Answer later) {
    if (request.header("x-tando-token") != bridge.token) {
        return errorReply(403, "token");
    }
    // Comes after the token check, so a refused token does not count as activity; a request with
    // bad parameters still does.
    noteWebActivity(bridge);
    std::int32_t step = 0;
    double fps = 0.0;
    const std::string* autoText = queryValue(request, "auto");
    const std::string* id = queryValue(request, "id");
    const std::string* session = queryValue(request, "session");
    const std::string* action = queryValue(request, "action");
    if (!parseWhole(queryValue(request, "step"), step) ||
        !parseWhole(queryValue(request, "fps"), fps) || autoText == nullptr ||
        (*autoText != "0" && *autoText != "1") || id == nullptr || session == nullptr ||
        action == nullptr) {
        return errorReply(400, "invalid");
    }
    if (!later) {
        return bridge.control(*id, *session, *action, *autoText == "1", step, fps);
    }
    return bridge.control(*id, *session, *action, *autoText == "1", step, fps, std::move(later));
}

}  // namespace

std::optional<Reply> route(CameraBridge& bridge, const Request& request, Answer later) {
    if (request.header("host") != kBridgeHost || !isAllowedOrigin(request.header("origin"))) {
        return errorReply(403, "origin");
    }
    // Answered whatever the path, but only past the gate above.
    if (request.method == "OPTIONS") {
        return Reply{204, {}};
    }
    if (request.method == "GET" && request.path == "/v1/status") {
        noteWebActivity(bridge);
        return Reply{200, bridge.status()};
    }
    if (request.method == "POST" && request.path == "/v1/control") {
        return controlRequest(bridge, request, std::move(later));
    }
    return errorReply(404, "route");
}

Reply route(CameraBridge& bridge, const Request& request) {
    // Without a taker for a later reply, the control action waits for it.
    return *route(bridge, request, Answer{});
}

}  // namespace tando

/*
 * Decides which web origins may be answered with CORS headers: two fixed local ones and one
 * production origin, taken from the environment or a built-in default. The production origin must
 * pass a strict https check before use, and is then compared as exact text.
 */
#include "bridge_origin.h"

#include <algorithm>
#include <cstdlib>

#include "log.h"

namespace tando {

namespace {

// Upper case is refused because browsers send the host in lower case, so an origin written
// otherwise would never match.
bool isHostLabel(std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool isHost(std::string_view host) {
    while (true) {
        const std::size_t dot = host.find('.');
        if (!isHostLabel(host.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        // Continues after the dot, so "a..b" and "a." fail on an empty label.
        host.remove_prefix(dot + 1);
    }
}

// 1 to 65535 without leading zeros; 443 is left out because browsers omit it.
bool isPort(std::string_view port) {
    // The five-digit cap keeps strtol far from overflow; 65536 passes here and fails the range
    // check below.
    if (port.empty() || port.size() > 5 || port.front() == '0' ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const long value = std::strtol(std::string(port).c_str(), nullptr, 10);
    return value <= 65535 && value != 443;
}

// A variable that is set but empty turns the production origin off instead of selecting the
// default.
std::string loadProductionOrigin() {
    const char* fromEnvironment = std::getenv("TANDO_PRODUCTION_ORIGIN");
    const std::string origin =
        fromEnvironment != nullptr ? fromEnvironment : TANDO_PRODUCTION_ORIGIN_DEFAULT;
    if (origin.empty() || isHttpsOrigin(origin)) {
        return origin;
    }
    logLine("WARN", "Ignoring TANDO_PRODUCTION_ORIGIN \"" + origin +
                        "\": expected https://host or https://host:port");
    return {};
}

}  // namespace

bool isHttpsOrigin(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) {
        return false;
    }
    text.remove_prefix(scheme.size());
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return isHost(text);
    }
    return isHost(text.substr(0, colon)) && isPort(text.substr(colon + 1));
}

const std::string& productionOrigin() {
    // Loaded on first use and kept, so later changes to the environment have no effect and a bad
    // value is logged once.
    static const std::string origin = loadProductionOrigin();
    return origin;
}

bool isAllowedOrigin(std::string_view origin, std::string_view production) {
    // Without the empty check, an empty origin would match a production origin that is turned off.
    return (!production.empty() && origin == production) || origin == "http://127.0.0.1:5173" ||
           origin == "http://localhost:5173";
}

bool isAllowedOrigin(std::string_view origin) {
    return isAllowedOrigin(origin, productionOrigin());
}

}  // namespace tando

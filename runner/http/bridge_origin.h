#pragma once

#include <string>
#include <string_view>

namespace tando {

// True for "https://" + host + optional ":port" and nothing else, written the way a
// browser serialises an origin (lower case, no default port), so that the exact
// comparison with the Origin header can succeed.
bool isHttpsOrigin(std::string_view text);

// The production origin of the web application: TANDO_PRODUCTION_ORIGIN from the
// environment when set, else the build's default. Read once, on the first call; an
// invalid value is logged at WARN and ignored. Empty when there is none.
const std::string& productionOrigin();

// The production origin (when given) and the two local development origins.
bool isAllowedOrigin(std::string_view origin, std::string_view production);
bool isAllowedOrigin(std::string_view origin);

}  // namespace tando

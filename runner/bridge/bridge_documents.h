#pragma once

#include <string>
#include <string_view>

#include "camera_bridge.h"

namespace tando {

// A JSON string literal; bytes outside printable ASCII are dropped, so the result is
// always valid JSON whatever the input holds.
std::string quote(std::string_view text);

// {"available":...,"auto":...,"step":...,"seconds":...,"steps":[...]}
std::string exposureJSON(const Exposure& exposure);

// A refusal: a one-key object {"error":"<name>"} with its status code.
Reply errorReply(int status, std::string_view name);

}  // namespace tando

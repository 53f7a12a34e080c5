#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_bus.h"

namespace tando::platform::sim {

// Carries out one control-protocol line on the bus and returns the answer lines: "ok",
// "error REASON", or a listing closed by "end".
std::vector<std::string> answerCommand(SimBus& bus, std::string_view line);

}  // namespace tando::platform::sim

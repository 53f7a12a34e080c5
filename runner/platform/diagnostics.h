#pragma once

#include <string_view>

namespace tando::platform {

// Where the platform layer says what the caller of a failed operation cannot see for itself
// (a value a driver changed, a node it may not open). The log layer is installed here at
// start-up; until then, and in programs that install nothing, the lines are dropped.
using DiagnosticSink = void (*)(std::string_view level, std::string_view message);

void installDiagnosticSink(DiagnosticSink sink);
void reportDiagnostic(std::string_view level, std::string_view message);

}  // namespace tando::platform

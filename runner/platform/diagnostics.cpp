/*
 * Hands each message to the one installed sink, held atomically so that installing and reporting
 * may run on different threads.
 */
#include "platform/diagnostics.h"

#include <atomic>

namespace tando::platform {

namespace {
std::atomic<DiagnosticSink> gSink{nullptr};
}

void installDiagnosticSink(DiagnosticSink sink) {
    gSink.store(sink);
}

void reportDiagnostic(std::string_view level, std::string_view message) {
    // One load serves both the test and the call.
    if (const DiagnosticSink sink = gSink.load()) {
        sink(level, message);
    }
}

}  // namespace tando::platform

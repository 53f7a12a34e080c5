/*
 * Maps a complete runner line to its event by exact, case-sensitive comparison; only the failed
 * state carries text for the user.
 */
#include "core/runner_event.h"

namespace tando::app {

std::optional<RunnerEvent> RunnerEventParser::parse(const QString& line) {
    using Kind = RunnerEvent::Kind;
    if (line == u"TANDO_BRIDGE_STATE configuring") {
        return RunnerEvent{Kind::Configuring, {}};
    }
    if (line == u"TANDO_BRIDGE_STATE configured") {
        return RunnerEvent{Kind::Configured, {}};
    }
    if (line == u"TANDO_BRIDGE_STATE waiting") {
        return RunnerEvent{Kind::Disconnected, {}};
    }
    if (line == u"TANDO_BRIDGE_STATE reconnectRequired") {
        return RunnerEvent{Kind::ReconnectRequired, {}};
    }
    if (line == u"TANDO_BRIDGE_STATE failed") {
        return RunnerEvent{
            Kind::Failed, QStringLiteral("Reconnect the Full Spectrum camera. Check the inspection "
                                         "app for camera details.")};
    }
    // Near misses end here too: "TANDO_BRIDGE_STATE waiting" with a trailing space gives no event.
    return std::nullopt;
}

}  // namespace tando::app

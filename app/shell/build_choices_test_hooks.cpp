/*
 * Lets environment variables replace the choices of a shipped build, one variable per function.
 * When a variable is absent, or a number in it is unusable, the function falls back to the same
 * constant or alert class that the shipped build uses. Variables are read at each call and nothing
 * is stored.
 */
#include "integration/update_policy.h"
#include "platform/linux/message_box_alerts.h"
#include "platform/linux/updates/predecessor_exit.h"
#include "shell/build_choices.h"
#include "shell/canned_alerts.h"
#include "shell/trial_health_watch.h"
#include "update_deployment.h"

#include <thread>

namespace tando::app {

// scripts/make-update looks for this text and refuses to publish a build that tests can steer.
[[gnu::used]] static const char kTestHooksMarker[] = "TANDO-BUILD-WITH-TEST-HOOKS";

// Presence alone decides: a variable that is set but empty gives a list without answers, so each
// alert takes its default button and no message box appears.
std::unique_ptr<Alerts> chooseAlerts(const QProcessEnvironment& environment) {
    if (environment.contains(QLatin1String(CannedAlerts::kVariable))) {
        return std::make_unique<CannedAlerts>(
            environment.value(QLatin1String(CannedAlerts::kVariable)));
    }
    return std::make_unique<MessageBoxAlerts>();
}

// The default applies only when the variable is absent; whatever it holds otherwise is passed on
// unchecked.
QString chooseUpdatePublicKey(const QProcessEnvironment& environment) {
    return environment.value(QStringLiteral("TANDO_TEST_UPDATE_PUBLIC_KEY"),
                             QString::fromLatin1(deployment::kUpdatePublicKey));
}

std::chrono::seconds chooseUpdateQuietPeriod(const QProcessEnvironment& environment) {
    bool whole = false;
    const int seconds =
        environment.value(QStringLiteral("TANDO_TEST_UPDATE_QUIET_SECONDS")).toInt(&whole);
    // toInt() returns 0 on failure, so the flag is what tells "abc" from a real 0, which is
    // accepted and means no wait. "90" gives 90 seconds, while "1.5" and "-5" give the default.
    return whole && seconds >= 0 ? std::chrono::seconds(seconds) : UpdatePolicy::disconnectGrace;
}

namespace {

// Applies the same rule as the quiet period, in milliseconds; a number too large for an int also
// fails to parse and yields the fallback.
std::chrono::milliseconds millisecondsOr(const QProcessEnvironment& environment,
                                         const char* variable,
                                         std::chrono::milliseconds otherwise) {
    bool whole = false;
    const int milliseconds = environment.value(QLatin1String(variable)).toInt(&whole);
    return whole && milliseconds >= 0 ? std::chrono::milliseconds(milliseconds) : otherwise;
}

}  // namespace

std::chrono::milliseconds chooseTrialSteadyTime(const QProcessEnvironment& environment) {
    return millisecondsOr(environment, "TANDO_TEST_TRIAL_STEADY_MS", TrialHealthWatch::kSteadyFor);
}

std::chrono::milliseconds choosePredecessorExitLimit(const QProcessEnvironment& environment) {
    return millisecondsOr(environment, "TANDO_TEST_PREDECESSOR_EXIT_LIMIT_MS",
                          kPredecessorExitLimit);
}

void delayShutdown(const QProcessEnvironment& environment) {
    bool whole = false;
    const int milliseconds =
        environment.value(QStringLiteral("TANDO_TEST_SHUTDOWN_DELAY_MS")).toInt(&whole);
    // Unset, unreadable, zero and negative values all skip the sleep, which otherwise blocks the
    // calling thread.
    if (whole && milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

}  // namespace tando::app

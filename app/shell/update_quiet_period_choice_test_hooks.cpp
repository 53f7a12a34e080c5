/*
 * Reads whole seconds from the environment: "0" gives a zero period, while "-5", "1.5" or an unset
 * variable fall back to the policy's grace.
 */
#include "integration/update_policy.h"
#include "shell/update_quiet_period_choice.h"

namespace tando::app {

std::chrono::seconds chooseUpdateQuietPeriod(const QProcessEnvironment& environment) {
    bool whole = false;
    const int seconds =
        environment.value(QStringLiteral("TANDO_TEST_UPDATE_QUIET_SECONDS")).toInt(&whole);
    return whole && seconds >= 0 ? std::chrono::seconds(seconds) : UpdatePolicy::disconnectGrace;
}

}  // namespace tando::app

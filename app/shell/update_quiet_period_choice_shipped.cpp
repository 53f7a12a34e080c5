/*
 * Ignores the environment and returns the update policy's disconnect grace as the period.
 */
#include "integration/update_policy.h"
#include "shell/update_quiet_period_choice.h"

namespace tando::app {

std::chrono::seconds chooseUpdateQuietPeriod(const QProcessEnvironment&) {
    return UpdatePolicy::disconnectGrace;
}

}  // namespace tando::app

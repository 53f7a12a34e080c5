/*
 * Returns fixed constants and real message boxes; the environment parameters stay unnamed because
 * no function here reads them.
 */
#include "integration/update_policy.h"
#include "platform/linux/message_box_alerts.h"
#include "platform/linux/updates/predecessor_exit.h"
#include "shell/build_choices.h"
#include "shell/trial_health_watch.h"
#include "update_deployment.h"

namespace tando::app {

std::unique_ptr<Alerts> chooseAlerts(const QProcessEnvironment&) {
    return std::make_unique<MessageBoxAlerts>();
}

QString chooseUpdatePublicKey(const QProcessEnvironment&) {
    return QString::fromLatin1(deployment::kUpdatePublicKey);
}

// The implicit conversion compiles only while the constant's unit converts to whole seconds
// without loss; a constant in milliseconds would need an explicit cast.
std::chrono::seconds chooseUpdateQuietPeriod(const QProcessEnvironment&) {
    return UpdatePolicy::disconnectGrace;
}

std::chrono::milliseconds chooseTrialSteadyTime(const QProcessEnvironment&) {
    return TrialHealthWatch::kSteadyFor;
}

std::chrono::milliseconds choosePredecessorExitLimit(const QProcessEnvironment&) {
    return kPredecessorExitLimit;
}

void delayShutdown(const QProcessEnvironment&) {}

}  // namespace tando::app

#include "integration/update_policy.h"
#include "platform/linux/message_box_alerts.h"
#include "shell/build_choices.h"
#include "update_deployment.h"

namespace tando::app {

std::unique_ptr<Alerts> chooseAlerts(const QProcessEnvironment&) {
    return std::make_unique<MessageBoxAlerts>();
}

QString chooseUpdatePublicKey(const QProcessEnvironment&) {
    return QString::fromLatin1(deployment::kUpdatePublicKey);
}

std::chrono::seconds chooseUpdateQuietPeriod(const QProcessEnvironment&) {
    return UpdatePolicy::disconnectGrace;
}

void delayShutdown(const QProcessEnvironment&) {}

}  // namespace tando::app

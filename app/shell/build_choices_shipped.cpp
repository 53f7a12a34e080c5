#include "platform/linux/message_box_alerts.h"
#include "shell/alerts_choice.h"

namespace tando::app {

std::unique_ptr<Alerts> chooseAlerts(const QProcessEnvironment&) {
    return std::make_unique<MessageBoxAlerts>();
}

}  // namespace tando::app

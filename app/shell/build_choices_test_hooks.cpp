#include "platform/linux/message_box_alerts.h"
#include "shell/alerts_choice.h"
#include "shell/canned_alerts.h"

namespace tando::app {

std::unique_ptr<Alerts> chooseAlerts(const QProcessEnvironment& environment) {
    if (environment.contains(QLatin1String(CannedAlerts::kVariable))) {
        return std::make_unique<CannedAlerts>(
            environment.value(QLatin1String(CannedAlerts::kVariable)));
    }
    return std::make_unique<MessageBoxAlerts>();
}

}  // namespace tando::app

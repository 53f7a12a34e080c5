#pragma once

#include "platform/alerts.h"

namespace tando::app {

// Alerts as modal Qt message boxes, raised above other applications' windows.
class MessageBoxAlerts final : public Alerts {
  public:
    QString ask(const Alert& alert) override;
};

}  // namespace tando::app

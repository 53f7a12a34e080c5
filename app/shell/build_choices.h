#pragma once

#include <QProcessEnvironment>
#include <memory>

#include "platform/alerts.h"

namespace tando::app {

// The alerts of this build: modal message boxes; test builds answer them from a list when
// the environment names one (CannedAlerts).
std::unique_ptr<Alerts> chooseAlerts(const QProcessEnvironment& environment);

}  // namespace tando::app

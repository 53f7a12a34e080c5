#pragma once

#include <QProcessEnvironment>
#include <chrono>

namespace tando::app {

// How long the web application must have been quiet before an update is installed: three
// minutes; test builds take TANDO_TEST_UPDATE_QUIET_SECONDS instead when it holds a whole
// number of seconds, so that end-to-end tests need not wait that long.
std::chrono::seconds chooseUpdateQuietPeriod(const QProcessEnvironment& environment);

}  // namespace tando::app

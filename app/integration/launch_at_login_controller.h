#pragma once

#include <QObject>

namespace tando::app {

// Registers the application to open at login and publishes that setting to the status menu.
class LaunchAtLoginController : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // Registers the login item on the first run, then reads back its current state.
    virtual void configureDefaultAndRefresh() = 0;
};

}  // namespace tando::app

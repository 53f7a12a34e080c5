#pragma once

#include <QObject>
#include <QString>

namespace tando::app {

// Registers the application to open at login and publishes that setting to the status menu.
class LaunchAtLoginController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    // The last failure to change the setting; a null string while there is none.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

  public:
    using QObject::QObject;

    // Registers the login item on the first run, then reads back its current state.
    virtual void configureDefaultAndRefresh() = 0;

    virtual bool isEnabled() const = 0;
    virtual QString lastError() const = 0;
    // The user asked to turn opening at login on or off.
    virtual void setEnabled(bool enabled) = 0;

  signals:
    void isEnabledChanged();
    void lastErrorChanged();
};

}  // namespace tando::app

#pragma once

#include <QObject>
#include <QString>

namespace tando::app {

// Registers the application to open at login and publishes that setting to the status menu.
// The published state lives here, so every implementation notifies on every assignment.
class LaunchAtLoginController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    // Empty when there is no problem to show.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

  public:
    using QObject::QObject;

    bool isEnabled() const { return isEnabled_; }
    QString lastError() const { return lastError_; }

    // Registers the login item on the first run, then reads back its current state.
    virtual void configureDefaultAndRefresh() = 0;
    // Reads the login item's state again.
    virtual void refresh() = 0;
    // The user's switch; may ask before it changes anything.
    virtual void setEnabled(bool enabled) = 0;

  signals:
    void isEnabledChanged();
    void lastErrorChanged();

  protected:
    void setIsEnabled(bool enabled) {
        isEnabled_ = enabled;
        emit isEnabledChanged();
    }
    void setLastError(const QString& error) {
        lastError_ = error;
        emit lastErrorChanged();
    }

  private:
    bool isEnabled_ = false;
    QString lastError_;
};

}  // namespace tando::app

/*
 * Subscribes to a system-bus signal and turns its boolean into one of two Qt signals.
 */
#include "platform/linux/logind_sleep_watcher.h"

#include <QDBusConnection>

namespace tando::app {

LogindSleepWatcher::LogindSleepWatcher(QObject* parent) : SleepWakeSource(parent) {
    // The slot is found by its text signature, so renaming it or changing its parameter breaks the
    // subscription only at run time.
    QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(handlePrepareForSleep(bool)));
}

void LogindSleepWatcher::handlePrepareForSleep(bool sleeping) {
    if (sleeping) {
        emit willSleep();
    } else {
        emit didWake();
    }
}

}  // namespace tando::app

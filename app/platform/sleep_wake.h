#pragma once

#include <QObject>

namespace tando::app {

// Tells when the computer is about to sleep and when it has woken up, on the main thread.
class SleepWakeSource : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

  signals:
    void willSleep();
    void didWake();
};

}  // namespace tando::app

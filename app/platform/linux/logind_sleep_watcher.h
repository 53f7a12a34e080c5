#pragma once

#include "platform/sleep_wake.h"

namespace tando::app {

// Sleep and wake from logind's PrepareForSleep signal on the system bus: true before the
// computer sleeps, false once it has woken. Without a system bus nothing is ever reported.
class LogindSleepWatcher final : public SleepWakeSource {
    Q_OBJECT

  public:
    explicit LogindSleepWatcher(QObject* parent = nullptr);

  private slots:
    void handlePrepareForSleep(bool sleeping);
};

}  // namespace tando::app

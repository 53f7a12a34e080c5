#pragma once

#include <QObject>

class QSocketNotifier;

namespace tando::app {

// Turns SIGINT and SIGTERM into an orderly quit of the event loop, so that the runner is
// stopped and queued log entries reach the disk, as with the menu's quit command.
class QuitOnSignal : public QObject {
    Q_OBJECT

  public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

  private slots:
    void handleSignal();

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tando::app

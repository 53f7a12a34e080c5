#pragma once

#include <QLocalServer>
#include <QObject>

namespace tando::app {

// Keeps the application to one instance per user: a second launch tells the first to open its
// panel and ends, so a second runner never starts. The socket lives in the user's private
// runtime folder.
class InstanceChannel final : public QObject {
    Q_OBJECT

  public:
    explicit InstanceChannel(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);

    static QString defaultSocketPath();

    // Asks a running instance to open its panel; true when one took the request.
    bool askRunningInstanceToOpenPanel() const;
    // Takes the role of the running instance; false with a reason when the socket cannot be
    // created.
    bool listen(QString* error);

  signals:
    void openPanelRequested();

  private:
    void handleConnection();

    QString socketPath_;
    QLocalServer server_;
};

}  // namespace tando::app

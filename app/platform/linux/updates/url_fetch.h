#pragma once

#include <QFile>
#include <QIODevice>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;

namespace tando::app {

// What a fetch accepts. A server that sends a little now and then would otherwise hold it open
// for ever, as the transfer time-out only counts the time since the last byte.
struct FetchLimits {
    qint64 maximumSize = 0;
    // The whole transfer must be over within this; zero: no such deadline.
    std::chrono::milliseconds deadline{0};
    // At least minimumBytes must arrive in each window of this length; zero: no minimum rate.
    std::chrono::milliseconds rateWindow{0};
    qint64 minimumBytes = 0;
};

// Fetches one address (https or file:) into a device, as the bytes arrive; never more than one
// byte past the maximum size is read, and a file: address larger than that is refused before
// any is. More than the
// maximum size, a missed deadline or rate, a failed write (a full disk), a file: address that is
// not a plain file (a pipe would block the thread that reads it) or a failed transfer ends it
// with a readable description; finished() comes once, on the thread that created the fetch.
class UrlFetch : public QObject {
    Q_OBJECT

  public:
    UrlFetch(QNetworkAccessManager& network, const QUrl& url, QIODevice& sink, FetchLimits limits,
             QObject* parent = nullptr);
    ~UrlFetch() override;

  signals:
    // An empty error means every byte reached the device.
    void finished(const QString& error);

  private slots:
    void handleReadyRead();
    void handleFinished();

  private:
    void startLocalRead();
    void readLocalChunk();
    // Passes bytes on to the device; false when that ended the fetch.
    bool accept(const QByteArray& bytes);
    QString tooLarge() const;
    void complete();
    void fail(const QString& error);
    void checkRate();

    QUrl url_;
    QIODevice& sink_;
    FetchLimits limits_;
    qint64 received_ = 0;
    qint64 receivedBeforeWindow_ = 0;
    QTimer deadline_;
    QTimer rateWindow_;
    QPointer<QNetworkReply> reply_;
    QFile local_;  // a file: address, read here rather than whole by the network access
    bool done_ = false;
};

}  // namespace tando::app

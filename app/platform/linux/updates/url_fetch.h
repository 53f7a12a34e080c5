#pragma once

#include <QIODevice>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;

namespace tando::app {

// Fetches one address (https or file:) into a device, as the bytes arrive. More than
// maximumSize bytes, a failed write (a full disk) or a failed transfer ends it with a readable
// description; finished() comes once, on the thread that created the fetch.
class UrlFetch : public QObject {
    Q_OBJECT

  public:
    UrlFetch(QNetworkAccessManager& network, const QUrl& url, QIODevice& sink, qint64 maximumSize,
             QObject* parent = nullptr);
    ~UrlFetch() override;

  signals:
    // An empty error means every byte reached the device.
    void finished(const QString& error);

  private slots:
    void handleReadyRead();
    void handleFinished();

  private:
    void fail(const QString& error);

    QUrl url_;
    QIODevice& sink_;
    qint64 maximumSize_;
    qint64 received_ = 0;
    QPointer<QNetworkReply> reply_;
    bool done_ = false;
};

}  // namespace tando::app

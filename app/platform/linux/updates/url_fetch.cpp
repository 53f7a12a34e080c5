#include "platform/linux/updates/url_fetch.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace tando::app {
namespace {

// A server that stops sending is given up on after this long without a byte.
constexpr int kTransferTimeoutMs = 60000;

}  // namespace

UrlFetch::UrlFetch(QNetworkAccessManager& network, const QUrl& url, QIODevice& sink,
                   qint64 maximumSize, QObject* parent)
    : QObject(parent), url_(url), sink_(sink), maximumSize_(maximumSize) {
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    reply_ = network.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &UrlFetch::handleReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &UrlFetch::handleFinished);
}

UrlFetch::~UrlFetch() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void UrlFetch::handleReadyRead() {
    if (done_) {
        return;
    }
    const QByteArray bytes = reply_->readAll();
    received_ += bytes.size();
    if (received_ > maximumSize_) {
        fail(QStringLiteral("%1 sent more than the expected %2 bytes.")
                 .arg(url_.toDisplayString())
                 .arg(maximumSize_));
        return;
    }
    if (sink_.write(bytes) != bytes.size()) {
        fail(QStringLiteral("The download from %1 could not be saved: %2")
                 .arg(url_.toDisplayString(), sink_.errorString()));
    }
}

void UrlFetch::handleFinished() {
    if (done_) {
        return;
    }
    handleReadyRead();
    if (done_) {
        return;
    }
    if (reply_->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("%1 could not be fetched: %2")
                 .arg(url_.toDisplayString(), reply_->errorString()));
        return;
    }
    done_ = true;
    emit finished(QString());
}

void UrlFetch::fail(const QString& error) {
    done_ = true;
    reply_->disconnect(this);
    reply_->abort();
    emit finished(error);
}

}  // namespace tando::app

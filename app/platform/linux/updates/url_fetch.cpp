#include "platform/linux/updates/url_fetch.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace tando::app {
namespace {

// A server that stops sending is given up on after this long without a byte.
constexpr int kTransferTimeoutMs = 60000;

}  // namespace

UrlFetch::UrlFetch(QNetworkAccessManager& network, const QUrl& url, QIODevice& sink,
                   FetchLimits limits, QObject* parent)
    : QObject(parent), url_(url), sink_(sink), limits_(limits) {
    const QFileInfo local(url.toLocalFile());
    if (url.isLocalFile() && local.exists() && !local.isFile()) {
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(0, this, [this] {
            done_ = true;
            emit finished(QStringLiteral("%1 is not a plain file.").arg(url_.toDisplayString()));
        });
        return;
    }
    if (limits.deadline.count() > 0) {
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("%1 did not finish within %2 s; it is given up.")
                     .arg(url_.toDisplayString())
                     .arg(limits_.deadline.count() / 1000.0));
        });
        deadline_.start(limits.deadline);
    }
    if (limits.rateWindow.count() > 0) {
        connect(&rateWindow_, &QTimer::timeout, this, &UrlFetch::checkRate);
        rateWindow_.start(limits.rateWindow);
    }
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
    if (received_ > limits_.maximumSize) {
        fail(QStringLiteral("%1 sent more than the expected %2 bytes.")
                 .arg(url_.toDisplayString())
                 .arg(limits_.maximumSize));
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
    deadline_.stop();
    rateWindow_.stop();
    emit finished(QString());
}

void UrlFetch::checkRate() {
    if (done_) {
        return;
    }
    if (received_ - receivedBeforeWindow_ < limits_.minimumBytes) {
        fail(QStringLiteral("%1 sent fewer than %2 bytes in %3 s; it is given up.")
                 .arg(url_.toDisplayString())
                 .arg(limits_.minimumBytes)
                 .arg(limits_.rateWindow.count() / 1000.0));
        return;
    }
    receivedBeforeWindow_ = received_;
}

void UrlFetch::fail(const QString& error) {
    done_ = true;
    deadline_.stop();
    rateWindow_.stop();
    reply_->disconnect(this);
    reply_->abort();
    emit finished(error);
}

}  // namespace tando::app

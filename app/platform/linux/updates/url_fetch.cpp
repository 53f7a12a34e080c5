/*
 * Downloads an https address or reads a local file into a caller's device while holding it to a
 * size limit, an overall deadline and a minimum rate. Network data arrives through the reply's
 * signals and local data through chunks queued on the event loop; both pass through accept, which
 * counts and saves them. The fetch ends in complete or fail, which set done_, stop both timers and
 * emit finished, with an empty text for success. Handlers that may still be queued test done_
 * first.
 */
#include "platform/linux/updates/url_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <algorithm>
#include <cerrno>

namespace tando::app {
namespace {

// A server that stops sending is given up on after this long without a byte.
constexpr int kTransferTimeoutMs = 60000;

}  // namespace

UrlFetch::UrlFetch(QNetworkAccessManager& network, const QUrl& url, QIODevice& sink,
                   FetchLimits limits, QObject* parent)
    : QObject(parent), url_(url), sink_(sink), limits_(limits) {
    // A limit of zero turns this check off, and the rate check below likewise.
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
    if (url.isLocalFile()) {
        startLocalRead();
        return;
    }
    QNetworkRequest request(url);
    // This timeout restarts whenever data moves, so a server that trickles bytes never trips it;
    // the rate window and the deadline catch that case. When it does fire, the reply finishes with
    // an error that handleFinished passes on.
    request.setTransferTimeout(kTransferTimeoutMs);
    reply_ = network.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &UrlFetch::handleReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &UrlFetch::handleFinished);
}

void UrlFetch::startLocalRead() {
    // Without waiting for a writer: a named pipe would block the thread that opens it.
    const int descriptor = ::open(QFile::encodeName(url_.toLocalFile()).constData(),
                                  O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    QString error;
    if (descriptor < 0) {
        error = QStringLiteral("%1 could not be fetched: %2")
                    .arg(url_.toDisplayString(), qt_error_string(errno));
    } else if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        // The check is made on the open descriptor, not the path, so it holds for the very file
        // that is read.
        error = QStringLiteral("%1 is not a plain file.").arg(url_.toDisplayString());
    } else if (status.st_size > limits_.maximumSize) {
        // Known before a byte is read.
        error = tooLarge();
    } else if (!local_.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = QStringLiteral("%1 could not be fetched: %2")
                    .arg(url_.toDisplayString(), local_.errorString());
    }
    if (!error.isEmpty()) {
        // The descriptor belongs to this method until local_ opens it; from then on local_ closes
        // it.
        if (descriptor >= 0 && !local_.isOpen()) {
            ::close(descriptor);
        }
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(0, this, [this, error] { fail(error); });
        return;
    }
    // Queued, so that finished cannot fire inside the constructor, before the caller has connected
    // to it.
    QTimer::singleShot(0, this, &UrlFetch::readLocalChunk);
}

// One chunk at a time from the event loop, so the deadlines still run; never more than one byte
// past the maximum size, however far the file grew.
void UrlFetch::readLocalChunk() {
    if (done_) {
        return;
    }
    constexpr qint64 kChunk = 256 * 1024;
    // The extra byte tells a file that just fits from one that is too long. With a maximum of 1000
    // and 1000 received, one byte is asked for: none means the end, and one makes 1001, which
    // accept refuses.
    const QByteArray bytes = local_.read(std::min(kChunk, limits_.maximumSize + 1 - received_));
    if (bytes.isEmpty()) {
        if (local_.error() != QFileDevice::NoError) {
            fail(QStringLiteral("%1 could not be fetched: %2")
                     .arg(url_.toDisplayString(), local_.errorString()));
            return;
        }
        complete();
        return;
    }
    if (accept(bytes)) {
        QTimer::singleShot(0, this, &UrlFetch::readLocalChunk);
    }
}

QString UrlFetch::tooLarge() const {
    return QStringLiteral("%1 sent more than the expected %2 bytes.")
        .arg(url_.toDisplayString())
        .arg(limits_.maximumSize);
}

// Counts before it writes, so the sink never gets a chunk that passes the limit. On false, fail
// has already emitted finished and the caller must stop.
bool UrlFetch::accept(const QByteArray& bytes) {
    received_ += bytes.size();
    if (received_ > limits_.maximumSize) {
        fail(tooLarge());
        return false;
    }
    if (sink_.write(bytes) != bytes.size()) {
        fail(QStringLiteral("The download from %1 could not be saved: %2")
                 .arg(url_.toDisplayString(), sink_.errorString()));
        return false;
    }
    return true;
}

void UrlFetch::complete() {
    done_ = true;
    deadline_.stop();
    rateWindow_.stop();
    emit finished(QString());
}

UrlFetch::~UrlFetch() {
    if (reply_) {
        // abort emits finished at once, which would otherwise call handleFinished on an object
        // being destroyed.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void UrlFetch::handleReadyRead() {
    if (done_) {
        return;
    }
    accept(reply_->read(limits_.maximumSize + 1 - received_));
}

void UrlFetch::handleFinished() {
    if (done_) {
        return;
    }
    // Takes what the reply still buffers before success is judged; this last read can itself fail
    // the fetch.
    handleReadyRead();
    if (done_) {
        return;
    }
    if (reply_->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("%1 could not be fetched: %2")
                 .arg(url_.toDisplayString(), reply_->errorString()));
        return;
    }
    complete();
}

void UrlFetch::checkRate() {
    if (done_) {
        return;
    }
    // Each window is judged alone, so a fast start earns no credit. With a minimum of 1000 and
    // 5000 bytes at the last check, 5900 now fails, while 6000 passes and becomes the next
    // starting point.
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
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    local_.close();
    emit finished(error);
}

}  // namespace tando::app

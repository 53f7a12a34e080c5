#include "platform/linux/updates/update_feed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "platform/linux/updates/bundle_version.h"

namespace tando::app {
namespace {

QString missing(const char* key) {
    return QStringLiteral("The update feed has no valid \"%1\".").arg(QLatin1String(key));
}

// Strict base64 or hex: a text that decodes with leftovers is refused, not truncated.
QByteArray decodeHex(const QString& text) {
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    return bytes.toHex() == text.toLatin1().toLower() ? bytes : QByteArray();
}

QByteArray decodeBase64(const QString& text) {
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

}  // namespace

bool isAllowedUpdateUrl(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"https" || url.isLocalFile());
}

std::variant<UpdateFeedEntry, QString> parseUpdateFeed(const QByteArray& document,
                                                       const QUrl& feedUrl) {
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject()) {
        return QStringLiteral("The update feed is not a JSON object.");
    }
    const QJsonObject object = json.object();

    UpdateFeedEntry entry;
    entry.shortVersion = object.value(u"shortVersion").toString();
    if (entry.shortVersion.isEmpty()) {
        return missing("shortVersion");
    }
    entry.bundleVersion = object.value(u"bundleVersion").toString();
    if (!parseBundleVersion(entry.bundleVersion)) {
        return missing("bundleVersion");
    }
    const QString archive = object.value(u"archiveURL").toString();
    entry.archiveUrl = feedUrl.resolved(QUrl(archive));
    // A local archive only from a local feed: a feed from the network never makes the helper
    // read a file of the user's (or a pipe that would never end).
    if (archive.isEmpty() || !isAllowedUpdateUrl(entry.archiveUrl) ||
        (entry.archiveUrl.isLocalFile() && !feedUrl.isLocalFile())) {
        return missing("archiveURL");
    }
    const QJsonValue size = object.value(u"size");
    entry.size = size.toInteger(-1);
    if (!size.isDouble() || entry.size <= 0 || entry.size > kMaximumArchiveSize) {
        return missing("size");
    }
    entry.sha256 = decodeHex(object.value(u"sha256").toString());
    if (entry.sha256.size() != 32) {
        return missing("sha256");
    }
    entry.signature = decodeBase64(object.value(u"signature").toString());
    if (entry.signature.size() != 64) {
        return missing("signature");
    }
    // With its zone, so that the time means the same everywhere.
    entry.expires = QDateTime::fromString(object.value(u"expires").toString(), Qt::ISODate);
    if (!entry.expires.isValid() || entry.expires.timeSpec() == Qt::LocalTime) {
        return missing("expires");
    }
    return entry;
}

}  // namespace tando::app

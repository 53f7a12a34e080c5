#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <chrono>
#include <variant>

namespace tando::app {

// The newest release that a feed offers. A feed is one JSON object that carries a signed
// document (see verifySignedFeed); the document is one JSON object too:
//   {"shortVersion": "1.1.6", "bundleVersion": "7",
//    "archiveURL": "Tando-Camera-Helper-1.1.6.tar.gz",   (relative to the feed, or absolute)
//    "size": 1234567, "sha256": "<64 hex digits>", "signature": "<base64 Ed25519 signature>",
//    "expires": "2027-01-31T00:00:00Z"}
// The signature covers the archive's bytes; the archive holds the bundle folder in its one top
// folder. After expires the document is refused, so an old feed cannot be served for ever.
struct UpdateFeedEntry {
    QString shortVersion;
    QString bundleVersion;
    QUrl archiveUrl;
    qint64 size = 0;
    QByteArray sha256;     // 32 bytes
    QByteArray signature;  // 64 bytes
    QDateTime expires;
};

// Longest a signed feed may stay valid; tando-update-sign signs for no longer, and a feed that
// expires later is refused.
inline constexpr std::chrono::days kMaximumFeedValidity{90};

// Largest archive a feed may announce; more is a broken or hostile feed, not a helper.
inline constexpr qint64 kMaximumArchiveSize = qint64{1} << 30;

// Whether a feed or archive may be fetched from this address: https, or a local file.
bool isAllowedUpdateUrl(const QUrl& url);

// The entry, or a readable description of what is wrong with the document.
std::variant<UpdateFeedEntry, QString> parseUpdateFeed(const QByteArray& document,
                                                       const QUrl& feedUrl);

}  // namespace tando::app

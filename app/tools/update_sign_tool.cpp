// tando-update-sign: the release side of per-user updates.
//   tando-update-sign keygen SECRET_KEY_FILE
//       makes an Ed25519 key pair, writes the secret key (base64, readable by the owner only)
//       and prints the public key (base64) for the build setting TANDO_UPDATE_PUBLIC_KEY.
//   tando-update-sign feed SECRET_KEY_FILE ARCHIVE ARCHIVE_URL BUNDLE_DIR [VALID_DAYS]
//       prints the update feed for ARCHIVE, which holds BUNDLE_DIR's contents: a document with
//       the versions, the archive's address, size, SHA-256 and signature, and the time it
//       expires (VALID_DAYS from now: a whole number from 1 to 90, 14 by default; clients refuse
//       a feed valid for longer), signed as a whole with the secret key.
#include <sodium.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "platform/linux/linux_bundle.h"
#include "platform/linux/updates/update_feed.h"

using tando::app::kMaximumFeedValidity;

namespace {

// Errors go to stderr, which leaves stdout to the key, feed or version a caller captures; the
// result is the exit code.
int fail(const QString& message) {
    std::fprintf(stderr, "tando-update-sign: %s\n", qPrintable(message));
    return 1;
}

int usage() {
    return fail(QStringLiteral(
        "usage: tando-update-sign keygen SECRET_KEY_FILE\n"
        "       tando-update-sign feed SECRET_KEY_FILE ARCHIVE ARCHIVE_URL BUNDLE_DIR "
        "[VALID_DAYS]\n"
        "       tando-update-sign version BUNDLE_DIR"));
}

// The public key is printed only after the secret key has been written, so a failed run gives out
// no public key without its counterpart.
int generateKeyPair(const QString& secretPath) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char*>(secretKey.data()));

    QFile file(secretPath);
    // Created for the owner alone; an existing key is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(secretKey.toBase64() + '\n') < 0 || !file.flush()) {
        return fail(QStringLiteral("%1: %2").arg(secretPath, file.errorString()));
    }
    // Clears the raw key from memory now that the file holds it.
    sodium_memzero(secretKey.data(), secretKey.size());
    std::printf("%s\n", QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey)
                            .toBase64()
                            .constData());
    return 0;
}

// arguments starts after the command word: the secret key file, the archive, its address, the
// bundle folder and, if given, the days.
int printFeed(const QStringList& arguments) {
    const QString& secretPath = arguments.at(0);
    const QString& archivePath = arguments.at(1);
    const QString& archiveUrl = arguments.at(2);
    const QString& bundlePath = arguments.at(3);
    bool whole = true;
    // Without a fifth argument whole keeps its true. Text such as "7.5" or "7x" sets it to false,
    // so it is refused and not rounded.
    const int validDays = arguments.size() > 4 ? arguments.at(4).toInt(&whole) : 14;
    if (!whole || validDays <= 0 || validDays > kMaximumFeedValidity.count()) {
        return fail(QStringLiteral("VALID_DAYS must be a whole number of days from 1 to %1, not "
                                   "'%2'.")
                        .arg(kMaximumFeedValidity.count())
                        .arg(arguments.value(4)));
    }

    QFile secretFile(secretPath);
    if (!secretFile.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("%1: %2").arg(secretPath, secretFile.errorString()));
    }
    // keygen ends the file with a newline, which strict decoding would reject, hence the trim.
    // Strict decoding also makes a damaged file fail here and not yield a different key.
    auto secretKey = QByteArray::fromBase64Encoding(secretFile.readAll().trimmed(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    // The size check catches valid base64 of another length, such as a public key.
    if (!secretKey || secretKey.decoded.size() != crypto_sign_SECRETKEYBYTES) {
        return fail(QStringLiteral("%1 holds no secret key.").arg(secretPath));
    }
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("%1: %2").arg(archivePath, archive.errorString()));
    }
    // The size, hash and signature all come from this one read, so they describe the same bytes
    // even if the file changes meanwhile.
    const QByteArray bytes = archive.readAll();
    // A detached Ed25519 signature over the whole message, as raw bytes. The key is captured by
    // reference, so each call must come before the key is wiped.
    const auto sign = [&secretKey](const QByteArray& message) {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<unsigned long long>(message.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.decoded.constData()));
        return signature;
    };

    // The versions come from BUNDLE_DIR and not from inside ARCHIVE; the two are not compared, so
    // the caller has to pass a matching pair.
    const tando::app::LinuxBundle bundle(bundlePath);
    const QString shortVersion =
        bundle.infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    const QString bundleVersion = bundle.infoValue(QStringLiteral("CFBundleVersion")).toString();
    if (shortVersion.isEmpty() || bundleVersion.isEmpty()) {
        return fail(QStringLiteral("%1 has no bundle versions in Info.json.").arg(bundlePath));
    }
    const QByteArray document =
        QJsonDocument(
            QJsonObject{
                {QStringLiteral("shortVersion"), shortVersion},
                {QStringLiteral("bundleVersion"), bundleVersion},
                {QStringLiteral("archiveURL"), archiveUrl},
                {QStringLiteral("size"), bytes.size()},
                {QStringLiteral("sha256"),
                 QString::fromLatin1(
                     QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
                {QStringLiteral("signature"), QString::fromLatin1(sign(bytes).toBase64())},
                {QStringLiteral("expires"),
                 QDateTime::currentDateTimeUtc().addDays(validDays).toString(Qt::ISODate)},
            })
            .toJson(QJsonDocument::Compact);
    // Signs the exact compact bytes built above. They travel as base64, since a reader that parsed
    // and rewrote the JSON could change spacing or order and break the signature.
    const QByteArray documentSignature = sign(document);
    // Both signatures are made, so the key is no longer needed.
    sodium_memzero(secretKey.decoded.data(), secretKey.decoded.size());
    const QJsonObject feed{
        {QStringLiteral("document"), QString::fromLatin1(document.toBase64())},
        {QStringLiteral("signature"), QString::fromLatin1(documentSignature.toBase64())},
    };
    // The indented form already ends with a newline.
    std::printf("%s", QJsonDocument(feed).toJson().constData());
    return 0;
}

// The bundle version, for the archive's name.
int printBundleVersion(const QString& bundlePath) {
    const QString bundleVersion =
        tando::app::LinuxBundle(bundlePath).infoValue(QStringLiteral("CFBundleVersion")).toString();
    // An empty version must not exit with 0, or the archive's name would silently lack it.
    if (bundleVersion.isEmpty()) {
        return fail(QStringLiteral("%1 has no bundle version in Info.json.").arg(bundlePath));
    }
    std::printf("%s\n", bundleVersion.toUtf8().constData());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QCoreApplication application(argc, argv);
    // Has to run before any other libsodium call. It returns 1 if already initialised, so only a
    // negative result is a failure.
    if (sodium_init() < 0) {
        return fail(QStringLiteral("the signature library could not be initialised"));
    }
    // Drops the program's name, so index 0 is the command word.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() == 2 && arguments.at(0) == u"keygen") {
        return generateKeyPair(arguments.at(1));
    }
    if (arguments.size() == 2 && arguments.at(0) == u"version") {
        return printBundleVersion(arguments.at(1));
    }
    // Counts include the command word: feed plus four arguments, or five with VALID_DAYS.
    if ((arguments.size() == 5 || arguments.size() == 6) && arguments.at(0) == u"feed") {
        return printFeed(arguments.mid(1));
    }
    return usage();
}

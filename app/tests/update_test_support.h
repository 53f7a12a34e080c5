#pragma once

#include <sodium.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include "platform/linux/updates/archive_verifier.h"
#include "platform/linux/updates/update_feed.h"
#include "platform/update_framework.h"

// Release-side helpers for the update tests: a key pair of the test's own, signed feed entries,
// bundle folders with scripted programs, and archives of them.
namespace tando::app::test {

class TestSigningKey {
  public:
    TestSigningKey() {
        if (sodium_init() < 0) {
            qFatal("libsodium could not be initialised");
        }
        crypto_sign_keypair(publicKey_, secretKey_);
    }

    UpdatePublicKey publicKey() const {
        return *UpdatePublicKey::fromBase64(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(publicKey_), sizeof publicKey_).toBase64()));
    }

    QByteArray sign(const QByteArray& bytes) const {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<unsigned long long>(bytes.size()), secretKey_);
        return signature;
    }

    // The feed that carries document, signed with this key.
    QByteArray signedFeed(const QByteArray& document) const {
        return R"({"document": ")" + document.toBase64() + R"(", "signature": ")" +
               sign(document).toBase64() + "\"}";
    }

    // A feed entry that describes bytes exactly and is signed with this key.
    UpdateFeedEntry entryFor(const QByteArray& bytes, const QString& bundleVersion,
                             const QUrl& archiveUrl = QUrl()) const {
        UpdateFeedEntry entry;
        entry.shortVersion = QStringLiteral("9.0.") + bundleVersion;
        entry.bundleVersion = bundleVersion;
        entry.archiveUrl = archiveUrl;
        entry.size = bytes.size();
        entry.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        entry.signature = sign(bytes);
        entry.expires = QDateTime::currentDateTimeUtc().addDays(1);
        return entry;
    }

  private:
    unsigned char publicKey_[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey_[crypto_sign_SECRETKEYBYTES];
};

inline bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    return !executable ||
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Every path below folder, hidden ones too, sorted: what a test compares to see that nothing
// was moved, added or removed.
inline QStringList entriesBelow(const QString& folder) {
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths << it.next();
    }
    paths.sort();
    return paths;
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A bundle of the given version whose application is a shell script (appBody; by default it
// does nothing) and whose runner does nothing.
inline bool writeScriptedBundle(const QString& path, const QString& bundleVersion,
                                const QByteArray& appBody = QByteArray()) {
    const QByteArray info = R"({"CFBundleShortVersionString": "9.0.)" + bundleVersion.toUtf8() +
                            R"(", "CFBundleVersion": ")" + bundleVersion.toUtf8() + "\"}";
    return writeFile(path + QStringLiteral("/Info.json"), info) &&
           writeFile(path + QStringLiteral("/bin/TandoCameraCalibration"),
                     "#!/bin/sh\n" + appBody + "\n", true) &&
           writeFile(path + QStringLiteral("/libexec/tando-camera-uvc-runner"), "#!/bin/sh\n",
                     true);
}

// The folder's contents under the top folder tando-camera-helper/, as a gzip-compressed tar
// archive, as scripts/make-update packs them.
inline QByteArray tarGzOf(const QString& folder) {
    QProcess tar;
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("--create"), QStringLiteral("--gzip"), QStringLiteral("--directory"),
               folder, QStringLiteral("--transform"),
               QStringLiteral("s,^\\.,tando-camera-helper,S"), QStringLiteral(".")});
    tar.waitForFinished();
    return tar.exitCode() == 0 ? tar.readAllStandardOutput() : QByteArray();
}

// Records what an updater reports, in order: "found", "not found", "will install",
// "error: <description>". The install action of the last "will install" is kept.
class RecordingUpdaterDelegate final : public UpdaterDelegate {
  public:
    QStringList events;
    InstallAction installNow;

    void didFindValidUpdate() override { events << QStringLiteral("found"); }
    void didNotFindUpdate() override { events << QStringLiteral("not found"); }
    bool willInstallUpdateOnQuit(InstallAction action) override {
        events << QStringLiteral("will install");
        installNow = std::move(action);
        return true;
    }
    void didAbortWithError(const QString& description) override {
        events << QStringLiteral("error: ") + description;
    }
};

}  // namespace tando::app::test

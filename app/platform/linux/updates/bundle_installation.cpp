#include "platform/linux/updates/bundle_installation.h"

#include <QDir>
#include <QTimer>

#include "platform/linux/updates/bundle_swap.h"

namespace tando::app {

BundleInstallation::BundleInstallation(BundleFolders folders, QString archivePath,
                                       UpdateFeedEntry entry, UpdatePublicKey key,
                                       QStringList launchArguments, BundleLauncher launch,
                                       QObject* parent)
    : QObject(parent),
      folders_(std::move(folders)),
      archivePath_(std::move(archivePath)),
      entry_(std::move(entry)),
      key_(std::move(key)),
      launchArguments_(std::move(launchArguments)),
      launch_(std::move(launch)) {}

BundleInstallation::~BundleInstallation() {
    if (unpack_) {
        unpack_->disconnect(this);
        unpack_->kill();
        unpack_->waitForFinished();
    }
}

void BundleInstallation::start() {
    auto opened = OpenArchive::open(archivePath_);
    std::optional<QString> error;
    if (const auto* problem = std::get_if<QString>(&opened)) {
        error = *problem;
    } else {
        archive_.emplace(std::get<OpenArchive>(std::move(opened)));
        error = verifyArchive(*archive_, entry_, key_);
    }
    if (error) {
        // Reported from the event loop, as every other outcome is.
        QTimer::singleShot(0, this, [this, error = *error] { fail(error); });
        return;
    }
    if (afterVerification_) {
        afterVerification_();
    }
    QDir(folders_.incoming).removeRecursively();
    if (!QDir().mkpath(folders_.incoming)) {
        QTimer::singleShot(0, this, [this] {
            fail(QStringLiteral("%1 could not be created.").arg(folders_.incoming));
        });
        return;
    }
    unpack_ = std::make_unique<QProcess>();
    unpack_->setProcessChannelMode(QProcess::MergedChannels);
    connect(unpack_.get(), &QProcess::finished, this, &BundleInstallation::handleUnpackFinished);
    connect(unpack_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            fail(
                QStringLiteral("The update could not be unpacked: %1").arg(unpack_->errorString()));
        }
    });
    // Only the archive's top folder is unpacked, and its contents become the new bundle.
    // tar reads the checked file itself on its input, never the archive's name.
    unpack_->setStandardInputFile(archive_->descriptorPath());
    // By absolute path, tar and its decompressor alike: the search path is the user's
    // environment, and whatever it names first would run on the unchecked contents.
    unpack_->start(
        QStringLiteral("/usr/bin/tar"),
        {QStringLiteral("--extract"), QStringLiteral("--use-compress-program=/usr/bin/gzip"),
         QStringLiteral("--no-same-owner"), QStringLiteral("--strip-components=1"),
         QStringLiteral("--file"), QStringLiteral("-"), QStringLiteral("--directory"),
         folders_.incoming, QStringLiteral("tando-camera-helper")});
}

void BundleInstallation::handleUnpackFinished(int exitCode, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || exitCode != 0) {
        fail(QStringLiteral("The update could not be unpacked: %1")
                 .arg(QString::fromLocal8Bit(unpack_->readAll()).trimmed()));
        return;
    }
    if (completeBundleVersion(folders_.incoming) != entry_.bundleVersion) {
        fail(QStringLiteral("The update does not hold a complete bundle of version %1.")
                 .arg(entry_.bundleVersion));
        return;
    }
    if (auto error = swapInIncoming(folders_)) {
        fail(*error);
        return;
    }
    if (auto error = launch_(folders_.bundle, launchArguments_)) {
        if (auto undoError = swapBackPrevious(folders_)) {
            error = *error + u' ' + *undoError;
        }
        fail(*error);
        return;
    }
    emit launched();
}

void BundleInstallation::fail(const QString& description) {
    QDir(folders_.incoming).removeRecursively();
    emit failed(description);
}

}  // namespace tando::app

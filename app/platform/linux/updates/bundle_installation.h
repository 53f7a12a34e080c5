#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/updates/archive_listing.h"
#include "platform/linux/updates/archive_verifier.h"
#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_launch.h"
#include "platform/linux/updates/update_feed.h"

namespace tando::app {

// Installs a downloaded archive over a bundle: opens the archive, checks it once more (the cache
// folder is not ours alone), unpacks that same open file beside the bundle, makes sure it holds the
// announced version, swaps the folders and starts the new version's application through launch
// (on trial, in the application). Whatever fails leaves the old bundle in place and the unpacked
// files removed. An archive that holds anything but the bundle layout is refused before it is
// unpacked, and a folder or link at the unpack folder's name that is not a bundle of ours is
// never entered, emptied or removed.
class BundleInstallation : public QObject {
    Q_OBJECT

  public:
    BundleInstallation(BundleFolders folders, QString archivePath, UpdateFeedEntry entry,
                       UpdatePublicKey key, QStringList launchArguments, BundleLauncher launch,
                       QObject* parent = nullptr);
    ~BundleInstallation() override;

    void start();

    // Called once the archive has been checked and before it is unpacked; the archive file may
    // be replaced there without effect, as the checked file is the one unpacked.
    void setAfterVerification(std::function<void()> hook) { afterVerification_ = std::move(hook); }
    // How many bytes the archive may unpack to; tests lower it to spare a real bomb's size.
    void setUnpackedSizeLimit(qint64 bytes) { unpackedSizeLimit_ = bytes; }

  signals:
    // The new version runs; the old process should end now.
    void launched();
    void failed(const QString& description);

  private slots:
    void handleMeasured(int exitCode, QProcess::ExitStatus status);
    void handleUnpackFinished(int exitCode, QProcess::ExitStatus status);

  private:
    std::unique_ptr<QProcess> startTool(const QString& program, const QStringList& arguments,
                                        QProcess::ProcessChannelMode channels);
    bool countUnpackedBytes();
    void unpack();
    void fail(const QString& description);

    BundleFolders folders_;
    QString archivePath_;
    UpdateFeedEntry entry_;
    UpdatePublicKey key_;
    QStringList launchArguments_;
    BundleLauncher launch_;
    std::function<void()> afterVerification_;
    std::optional<OpenArchive> archive_;
    qint64 unpackedSizeLimit_;
    qint64 unpackedSize_ = 0;
    std::unique_ptr<QProcess> measure_;
    std::unique_ptr<QProcess> unpack_;
    std::unique_ptr<ArchiveListing> listing_;
    bool createdIncoming_ = false;
};

}  // namespace tando::app

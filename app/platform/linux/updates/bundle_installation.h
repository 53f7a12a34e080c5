#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <memory>

#include "platform/linux/updates/archive_verifier.h"
#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/update_feed.h"

namespace tando::app {

// Installs a downloaded archive over a bundle: checks the archive once more (the cache folder
// is not ours alone), unpacks it beside the bundle, makes sure it holds the announced version,
// swaps the folders and starts the new version's application. Whatever fails leaves the old
// bundle in place and the unpacked files removed.
class BundleInstallation : public QObject {
    Q_OBJECT

  public:
    BundleInstallation(BundleFolders folders, QString archivePath, UpdateFeedEntry entry,
                       UpdatePublicKey key, QStringList launchArguments, QObject* parent = nullptr);
    ~BundleInstallation() override;

    void start();

  signals:
    // The new version runs; the old process should end now.
    void launched();
    void failed(const QString& description);

  private slots:
    void handleUnpackFinished(int exitCode, QProcess::ExitStatus status);

  private:
    void fail(const QString& description);

    BundleFolders folders_;
    QString archivePath_;
    UpdateFeedEntry entry_;
    UpdatePublicKey key_;
    QStringList launchArguments_;
    std::unique_ptr<QProcess> unpack_;
};

}  // namespace tando::app

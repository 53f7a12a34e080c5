#pragma once

#include <QBuffer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/linux/updates/archive_listing.h"
#include "platform/linux/updates/archive_verifier.h"
#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_installation.h"
#include "platform/linux/updates/update_feed.h"
#include "platform/linux/updates/update_trial.h"
#include "platform/linux/updates/url_fetch.h"
#include "platform/update_framework.h"

namespace tando::app {

class LogSink;
class SettingsStore;

// How long the whole download of an archive of this stated size may take.
std::chrono::milliseconds archiveDeadline(qint64 size);

// Updates of a bundle that its user copied into place: a check reads the feed, a newer
// version is downloaded into the cache folder and verified (size, SHA-256, Ed25519 signature)
// before anything else touches it, and installing swaps the bundle folder for the unpacked
// archive and starts the new version. A version that was rolled back is never offered again,
// though a later one is. Without a feed address or without a signing key every
// check finds nothing.
class FeedUpdater final : public QObject, public StandardUpdater {
    Q_OBJECT

  public:
    struct Setup {
        QString bundlePath;
        QString runningVersion;
        QUrl feedUrl;                        // empty: no feed configured
        std::optional<UpdatePublicKey> key;  // none: updates are off
        QString cacheFolder;
        QStringList launchArguments;
        std::function<void()> quit;  // ends this process once the new one has started
        BundleLauncher launch;       // starts the new version, on trial in the application
        SettingsStore& settings;     // remembers a version that was rolled back
        bool onTrial = false;        // this process is a new version not yet reported healthy
        std::optional<RolledBackUpdate> rolledBack;  // what a trial undid before this start
    };

    FeedUpdater(UpdaterDelegate& delegate, LogSink& log, Setup setup);
    ~FeedUpdater() override;

    void setAutomaticallyChecksForUpdates(bool) override {}
    void setAutomaticallyDownloadsUpdates(bool on) override { automaticDownloads_ = on; }
    // Finishes or rolls back an installation that an earlier process left midway, and reports
    // an update that was rolled back before this start.
    void startUpdater() override;
    bool sessionInProgress() const override;
    void checkForUpdatesInBackground() override;

    // Where a verified archive is kept until it is installed.
    QString archivePath() const;

  private:
    void handleFeedFetched(const QString& error);
    void download();
    void handleArchiveFetched(const QString& error);
    void installNow();
    void abort(const QString& description);

    UpdaterDelegate& delegate_;
    LogSink& log_;
    Setup setup_;
    bool automaticDownloads_ = false;
    QNetworkAccessManager network_;
    QBuffer feed_;
    QFile archive_;
    std::optional<UpdateFeedEntry> entry_;
    std::unique_ptr<UrlFetch> fetch_;
    std::unique_ptr<ArchiveListing> listing_;
    std::unique_ptr<BundleInstallation> installation_;
};

}  // namespace tando::app

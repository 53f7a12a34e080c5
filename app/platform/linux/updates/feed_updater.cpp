#include "platform/linux/updates/feed_updater.h"

#include <QDir>
#include <QTimer>

#include "core/log_sink.h"
#include "platform/linux/updates/bundle_swap.h"
#include "platform/linux/updates/bundle_version.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"

namespace tando::app {
namespace {

// A feed is a few hundred bytes; anything near this is not a feed, and a host that takes this
// long to send one holds the check open on purpose.
constexpr FetchLimits kFeedLimits{64 * 1024, std::chrono::seconds(30)};
// An archive is megabytes and may come over a slow line, but one that trickles in a few bytes at
// a time keeps the runner's update pending for ever.
constexpr std::chrono::seconds kArchiveRateWindow{30};
constexpr qint64 kArchiveMinimumBytesPerWindow = 16 * 1024;
// The whole archive must arrive within a time that grows with its stated size: a minute, and a
// second for every 16 KiB (a 15 MB archive: about 16 minutes).
constexpr std::chrono::seconds kArchiveBaseDeadline{60};
constexpr qint64 kArchiveBytesPerSecond = 16 * 1024;
// Clocks differ: a feed signed a little ahead of this computer's time is no longer-lived feed.
constexpr std::chrono::hours kClockSlack{24};

}  // namespace

std::chrono::milliseconds archiveDeadline(qint64 size) {
    return kArchiveBaseDeadline +
           std::chrono::seconds((size + kArchiveBytesPerSecond - 1) / kArchiveBytesPerSecond);
}

FeedUpdater::FeedUpdater(UpdaterDelegate& delegate, LogSink& log, Setup setup)
    : delegate_(delegate), log_(log), setup_(std::move(setup)) {}

FeedUpdater::~FeedUpdater() = default;

void FeedUpdater::startUpdater() {
    if (setup_.rolledBack && setup_.rolledBack->restored) {
        setup_.settings.setValue(settings_keys::kUpdateRolledBackVersion,
                                 setup_.rolledBack->bundleVersion);
        log_.append(QStringLiteral("[UPDATE] ERROR: The update to version %1 was rolled back: %2. "
                                   "Version %3 runs again; version %1 is not offered again.")
                        .arg(setup_.rolledBack->bundleVersion, setup_.rolledBack->reason,
                             setup_.runningVersion));
    } else if (setup_.rolledBack) {
        log_.append(QStringLiteral("[UPDATE] ERROR: The update to version %1 failed its trial: "
                                   "%2. Version %3 runs on.")
                        .arg(setup_.rolledBack->bundleVersion, setup_.rolledBack->reason,
                             setup_.runningVersion));
    }
    const BundleFolders folders = BundleFolders::beside(setup_.bundlePath);
    const QString recovered = recoverInterruptedInstallation(folders, setup_.onTrial);
    if (!recovered.isEmpty()) {
        log_.append(QStringLiteral("[UPDATE] ") + recovered);
    }
    for (const QString& probe : removeStaleExchangeProbes(folders)) {
        log_.append(QStringLiteral("[UPDATE] Removed %1.").arg(probe));
    }
    if (!setup_.key) {
        log_.append(QStringLiteral(
            "[UPDATE] Updates are off: this build has no key to check update signatures."));
    } else if (setup_.feedUrl.isEmpty()) {
        log_.append(QStringLiteral("[UPDATE] Updates are off: no update feed is configured."));
    }
}

bool FeedUpdater::sessionInProgress() const {
    return fetch_ != nullptr || listing_ != nullptr || installation_ != nullptr;
}

QString FeedUpdater::archivePath() const {
    return setup_.cacheFolder + QStringLiteral("/tando-camera-helper.tar.gz");
}

void FeedUpdater::checkForUpdatesInBackground() {
    if (sessionInProgress()) {
        return;
    }
    if (!setup_.key || setup_.feedUrl.isEmpty()) {
        QTimer::singleShot(0, this, [this] { delegate_.didNotFindUpdate(); });
        return;
    }
    if (!isAllowedUpdateUrl(setup_.feedUrl)) {
        QTimer::singleShot(0, this, [this] {
            delegate_.didAbortWithError(
                QStringLiteral("The update feed %1 is neither an https address nor a file.")
                    .arg(setup_.feedUrl.toDisplayString()));
        });
        return;
    }
    // A download that a crash interrupted is never resumed.
    QFile::remove(archivePath() + QStringLiteral(".part"));
    feed_.close();
    feed_.setData(QByteArray());
    feed_.open(QIODevice::WriteOnly);
    fetch_ = std::make_unique<UrlFetch>(network_, setup_.feedUrl, feed_, kFeedLimits);
    connect(fetch_.get(), &UrlFetch::finished, this, &FeedUpdater::handleFeedFetched);
}

void FeedUpdater::handleFeedFetched(const QString& error) {
    fetch_.release()->deleteLater();
    if (!error.isEmpty()) {
        abort(error);
        return;
    }
    // Nothing in the feed is believed before its signature is checked.
    auto document = verifySignedFeed(feed_.data(), *setup_.key);
    if (const auto* problem = std::get_if<QString>(&document)) {
        abort(*problem);
        return;
    }
    auto parsed = parseUpdateFeed(std::get<QByteArray>(document), setup_.feedUrl);
    if (const auto* problem = std::get_if<QString>(&parsed)) {
        abort(*problem);
        return;
    }
    UpdateFeedEntry entry = std::get<UpdateFeedEntry>(std::move(parsed));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (entry.expires <= now) {
        abort(QStringLiteral("The update feed expired at %1; it is refused.")
                  .arg(entry.expires.toUTC().toString(Qt::ISODate)));
        return;
    }
    // A feed that stayed valid for longer would let a stolen or replayed one be served for that
    // long.
    if (entry.expires > now.addSecs(std::chrono::duration_cast<std::chrono::seconds>(
                                        kMaximumFeedValidity + kClockSlack)
                                        .count())) {
        abort(QStringLiteral("The update feed is valid until %1, more than %2 days ahead; it is "
                             "refused.")
                  .arg(entry.expires.toUTC().toString(Qt::ISODate))
                  .arg(kMaximumFeedValidity.count()));
        return;
    }
    if (isNewerBundleVersion(setup_.runningVersion, entry.bundleVersion)) {
        // A signed document of an earlier release, served again.
        abort(QStringLiteral("The update feed offers version %1, older than the running %2; it "
                             "is refused.")
                  .arg(entry.bundleVersion, setup_.runningVersion));
        return;
    }
    if (!isNewerBundleVersion(entry.bundleVersion, setup_.runningVersion)) {
        delegate_.didNotFindUpdate();
        return;
    }
    if (sameBundleVersion(
            entry.bundleVersion,
            setup_.settings.value(settings_keys::kUpdateRolledBackVersion).toString())) {
        log_.append(QStringLiteral("[UPDATE] Version %1 was rolled back before; it is not offered "
                                   "again.")
                        .arg(entry.bundleVersion));
        delegate_.didNotFindUpdate();
        return;
    }
    // Refused before the download, so the runner is never stopped for an update that cannot be
    // installed here.
    if (auto refusal = refuseWithoutFolderExchange(BundleFolders::beside(setup_.bundlePath))) {
        abort(*refusal);
        return;
    }
    entry_ = std::move(entry);
    delegate_.didFindValidUpdate();
    if (automaticDownloads_) {
        download();
    }
}

void FeedUpdater::download() {
    if (!QDir().mkpath(setup_.cacheFolder)) {
        abort(QStringLiteral("The update folder %1 could not be created.").arg(setup_.cacheFolder));
        return;
    }
    // Unbuffered, so a full disk shows in the write that fills it.
    archive_.setFileName(archivePath() + QStringLiteral(".part"));
    if (!archive_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        abort(QStringLiteral("The update could not be saved in %1: %2")
                  .arg(setup_.cacheFolder, archive_.errorString()));
        return;
    }
    fetch_ =
        std::make_unique<UrlFetch>(network_, entry_->archiveUrl, archive_,
                                   FetchLimits{entry_->size, archiveDeadline(entry_->size),
                                               kArchiveRateWindow, kArchiveMinimumBytesPerWindow});
    connect(fetch_.get(), &UrlFetch::finished, this, &FeedUpdater::handleArchiveFetched);
}

void FeedUpdater::handleArchiveFetched(const QString& error) {
    fetch_.release()->deleteLater();
    archive_.close();
    std::optional<QString> problem;
    std::optional<OpenArchive> opened;
    if (!error.isEmpty()) {
        problem = error;
    } else {
        auto openedOrError = OpenArchive::open(archive_.fileName());
        if (auto* failure = std::get_if<QString>(&openedOrError)) {
            problem = *failure;
        } else {
            opened.emplace(std::get<OpenArchive>(std::move(openedOrError)));
            problem = verifyArchive(*opened, *entry_, *setup_.key);
        }
    }
    if (!problem) {
        QFile::remove(archivePath());
        if (!archive_.rename(archivePath())) {
            problem = QStringLiteral("The update could not be kept in %1: %2")
                          .arg(setup_.cacheFolder, archive_.errorString());
        }
    }
    if (problem) {
        archive_.remove();
        abort(*problem);
        return;
    }
    // What the archive holds is checked before the runner is stopped for it: an archive that no
    // installation would accept is never installed.
    listing_ = std::make_unique<ArchiveListing>(*opened);
    connect(listing_.get(), &ArchiveListing::finished, this, [this](const QString& refusal) {
        listing_.release()->deleteLater();
        if (!refusal.isEmpty()) {
            QFile::remove(archivePath());
            abort(refusal);
            return;
        }
        delegate_.willInstallUpdateOnQuit([this] { installNow(); });
    });
}

void FeedUpdater::installNow() {
    if (installation_) {
        return;
    }
    // The runner has been stopped for this: every way out must reach the delegate.
    fetch_.reset();
    listing_.reset();
    if (!entry_) {
        abort(QStringLiteral("No verified update is ready to install."));
        return;
    }
    installation_ = std::make_unique<BundleInstallation>(BundleFolders::beside(setup_.bundlePath),
                                                         archivePath(), *entry_, *setup_.key,
                                                         setup_.launchArguments, setup_.launch);
    connect(installation_.get(), &BundleInstallation::launched, this, [this] {
        QFile::remove(archivePath());
        log_.append(QStringLiteral("[UPDATE] Started version %1; this one ends.")
                        .arg(entry_->shortVersion));
        setup_.quit();
    });
    connect(installation_.get(), &BundleInstallation::failed, this,
            [this](const QString& description) {
                installation_.release()->deleteLater();
                // The next check downloads afresh rather than trust a file that failed.
                QFile::remove(archivePath());
                abort(description);
            });
    installation_->start();
}

void FeedUpdater::abort(const QString& description) {
    entry_.reset();
    delegate_.didAbortWithError(description);
}

}  // namespace tando::app

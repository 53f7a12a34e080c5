#include "platform/linux/updates/bundle_installation.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTimer>
#include <cerrno>
#include <utility>

#include "platform/linux/updates/bundle_swap.h"
#include "platform/linux/updates/bundle_version.h"

namespace tando::app {
namespace {

// A bundle is some tens of megabytes; an archive that unpacks to far more fills the disk.
constexpr qint64 kUnpackedSizeLimit = qint64{512} * 1024 * 1024;

void stop(std::unique_ptr<QProcess>& process, QObject* receiver) {
    if (process) {
        process->disconnect(receiver);
        process->kill();
        process->waitForFinished();
    }
}

}  // namespace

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
      launch_(std::move(launch)),
      unpackedSizeLimit_(kUnpackedSizeLimit) {}

BundleInstallation::~BundleInstallation() {
    listing_.reset();
    stop(measure_, this);
    stop(unpack_, this);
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
    // Decompressed once only to be counted, so that a bomb is refused before anything is written.
    measure_ = startTool(QStringLiteral("/usr/bin/gzip"),
                         {QStringLiteral("--decompress"), QStringLiteral("--stdout")},
                         QProcess::SeparateChannels);
    connect(measure_.get(), &QProcess::readyReadStandardOutput, this,
            &BundleInstallation::countUnpackedBytes);
    connect(measure_.get(), &QProcess::finished, this, &BundleInstallation::handleMeasured);
}

// Runs one of the unpacking tools on the checked file. By absolute path, as the search path is
// the user's environment, and whatever it names first would run on the unchecked contents.
std::unique_ptr<QProcess> BundleInstallation::startTool(const QString& program,
                                                        const QStringList& arguments,
                                                        QProcess::ProcessChannelMode channels) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(channels);
    connect(process.get(), &QProcess::errorOccurred, this,
            [this, tool = process.get()](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart) {
                    fail(QStringLiteral("The update could not be unpacked: %1")
                             .arg(tool->errorString()));
                }
            });
    // The checked file itself on the tool's input, never the archive's name.
    process->setStandardInputFile(archive_->descriptorPath());
    process->start(program, arguments);
    return process;
}

bool BundleInstallation::countUnpackedBytes() {
    unpackedSize_ += measure_->readAllStandardOutput().size();
    if (unpackedSize_ <= unpackedSizeLimit_) {
        return true;
    }
    stop(measure_, this);
    fail(QStringLiteral("The update unpacks to more than %1 bytes; it is refused.")
             .arg(unpackedSizeLimit_));
    return false;
}

void BundleInstallation::handleMeasured(int exitCode, QProcess::ExitStatus status) {
    if (!countUnpackedBytes()) {
        return;
    }
    if (status != QProcess::NormalExit || exitCode != 0) {
        fail(QStringLiteral("The update could not be unpacked: %1")
                 .arg(QString::fromLocal8Bit(measure_->readAllStandardError()).trimmed()));
        return;
    }
    listing_ = std::make_unique<ArchiveListing>(*archive_);
    connect(listing_.get(), &ArchiveListing::finished, this, [this](const QString& refusal) {
        listing_.release()->deleteLater();
        if (refusal.isEmpty()) {
            unpack();
        } else {
            fail(refusal);
        }
    });
}

void BundleInstallation::unpack() {
    // A leftover of ours is removed; a link or a folder of the user's by that name is left
    // alone, and so is everything it points to or holds.
    if (auto refusal = removeBundleFolder(folders_.incoming)) {
        fail(*refusal);
        return;
    }
    if (::mkdir(QFile::encodeName(folders_.incoming).constData(), 0755) != 0) {
        fail(QStringLiteral("%1 could not be created: %2")
                 .arg(folders_.incoming, qt_error_string(errno)));
        return;
    }
    createdIncoming_ = true;
    // Only the archive's top folder is unpacked, and its contents become the new bundle.
    unpack_ = startTool(
        QStringLiteral("/usr/bin/tar"),
        {QStringLiteral("--extract"), QStringLiteral("--use-compress-program=/usr/bin/gzip"),
         QStringLiteral("--no-same-owner"), QStringLiteral("--strip-components=1"),
         QStringLiteral("--file"), QStringLiteral("-"), QStringLiteral("--directory"),
         folders_.incoming, QStringLiteral("tando-camera-helper")},
        QProcess::MergedChannels);
    connect(unpack_.get(), &QProcess::finished, this, &BundleInstallation::handleUnpackFinished);
}

void BundleInstallation::handleUnpackFinished(int exitCode, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || exitCode != 0) {
        fail(QStringLiteral("The update could not be unpacked: %1")
                 .arg(QString::fromLocal8Bit(unpack_->readAll()).trimmed()));
        return;
    }
    // Before anything in it is read.
    if (auto refusal = refuseOtherThanFilesAndFolders(folders_.incoming)) {
        fail(*refusal);
        return;
    }
    if (!sameBundleVersion(completeBundleVersion(folders_.incoming).value_or(QString()),
                           entry_.bundleVersion)) {
        fail(QStringLiteral("The update does not hold a complete bundle of version %1.")
                 .arg(entry_.bundleVersion));
        return;
    }
    if (auto error = swapInIncoming(folders_)) {
        fail(*error);
        return;
    }
    // What is at incoming from here on is not what this installation unpacked.
    createdIncoming_ = false;
    if (auto error = launch_(folders_.bundle, launchArguments_)) {
        if (auto undoError = swapBackPrevious(folders_)) {
            error = *error + u' ' + *undoError;
        } else {
            createdIncoming_ = true;  // the unpacked version is back at incoming
        }
        fail(*error);
        return;
    }
    emit launched();
}

void BundleInstallation::fail(const QString& description) {
    // Only a folder this installation made, and only while it holds nothing but a bundle.
    if (std::exchange(createdIncoming_, false)) {
        removeBundleFolder(folders_.incoming);
    }
    emit failed(description);
}

}  // namespace tando::app

#include "platform/linux/updates/bundle_installation.h"

#include <QDir>
#include <QTimer>

#include "platform/linux/updates/bundle_swap.h"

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
    unpack();
}

void BundleInstallation::unpack() {
    QDir(folders_.incoming).removeRecursively();
    if (!QDir().mkpath(folders_.incoming)) {
        fail(QStringLiteral("%1 could not be created.").arg(folders_.incoming));
        return;
    }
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

#include "platform/linux/updates/bundle_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "platform/linux/updates/update_trial.h"

namespace tando::app {
namespace {

QString renameError(const QString& from, const QString& to) {
    return QStringLiteral("%1 could not be renamed to %2: %3")
        .arg(from, to, qt_error_string(errno));
}

std::optional<QString> renameFolder(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        return std::nullopt;
    }
    return renameError(from, to);
}

enum class Exchange { Done, Unsupported, Failed };

// Swaps two folders (or files) in one step, so that neither name is ever missing, not even to a
// process that starts the bundle at that moment or to a crash. Some file systems cannot.
Exchange exchangeFolders(const QString& first, const QString& second) {
    if (::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD,
                    QFile::encodeName(second).constData(), RENAME_EXCHANGE) == 0) {
        return Exchange::Done;
    }
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? Exchange::Unsupported
                                                                     : Exchange::Failed;
}

QString parentOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

QString exchangeRefusal(const QString& folder) {
    return QStringLiteral(
               "%1 is on a file system that cannot exchange two folders in one step; "
               "a crash while updating there could leave no helper to start, so it is "
               "not updated in place.")
        .arg(folder);
}

// Writes what is cached of the file or folder at path to the disk.
std::optional<QString> syncEntry(const QString& path) {
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        const QString error =
            QStringLiteral("%1 could not be written to disk: %2").arg(path, qt_error_string(errno));
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return error;
    }
    ::close(descriptor);
    return std::nullopt;
}

// Every file and folder of the unpacked version on disk before its name becomes the bundle's,
// so that a power loss right after the exchange cannot leave empty programs at the bundle path.
std::optional<QString> syncTree(const QString& path) {
    QDirIterator entries(path,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        // A link's own entry is written with its folder.
        if (entries.fileInfo().isSymLink()) {
            continue;
        }
        if (auto error = syncEntry(entry)) {
            return error;
        }
    }
    return syncEntry(path);
}

// Puts the folder at from in the place of the one at to, which moves aside to aside. Only in
// one exchange: two renames would leave to missing for a moment, and a crash then leaves no
// bundle for the login item and the menu to start.
std::optional<QString> replaceFolder(const QString& from, const QString& to, const QString& aside) {
    switch (exchangeFolders(from, to)) {
        case Exchange::Done:
            break;
        case Exchange::Failed:
            return renameError(from, to);
        case Exchange::Unsupported:
            return exchangeRefusal(parentOf(to));
    }
    // The folder that was at to now sits at from, on its way aside.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(aside).constData()) !=
        0) {
        const QString error = renameError(to, aside);
        exchangeFolders(from, to);
        return error;
    }
    // Makes the new names last; nothing is left to undo should the disk refuse.
    syncEntry(parentOf(to));
    return std::nullopt;
}

// The scratch files of the exchange probe: this prefix and six characters of QTemporaryFile.
constexpr char kProbePrefix[] = ".exchange-probe-";
constexpr qsizetype kProbeNameLength = sizeof(kProbePrefix) - 1 + 6;

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

}  // namespace

std::optional<QString> refuseWithoutFolderExchange(const BundleFolders& folders) {
    const QString parent = parentOf(folders.bundle);
    const QString probeName =
        parent + u'/' + QLatin1String(kProbePrefix) + QStringLiteral("XXXXXX");
    QTemporaryFile first(probeName);
    QTemporaryFile second(probeName);
    if (!first.open() || !second.open()) {
        return QStringLiteral("%1 cannot be written to: %2")
            .arg(parent, first.isOpen() ? second.errorString() : first.errorString());
    }
    switch (exchangeFolders(first.fileName(), second.fileName())) {
        case Exchange::Done:
            return std::nullopt;
        case Exchange::Unsupported:
            return exchangeRefusal(parent);
        case Exchange::Failed:
            break;
    }
    return renameError(first.fileName(), second.fileName());
}

QStringList removeStaleExchangeProbes(const BundleFolders& folders) {
    QStringList removed;
    const QString parent = parentOf(folders.bundle);
    const int folder =
        ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return removed;
    }
    const QStringList names = QDir(parent).entryList({QLatin1String(kProbePrefix) + u'*'},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        struct stat status {};
        // Only plain files of the probe's own names; a link is never followed.
        if (name.size() == kProbeNameLength &&
            ::fstatat(folder, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && ::unlinkat(folder, encoded.constData(), 0) == 0) {
            removed << parent + u'/' + name;
        }
    }
    ::close(folder);
    return removed;
}

std::optional<QString> swapInIncoming(const BundleFolders& folders) {
    for (const QString& folder : {folders.bundle, folders.incoming}) {
        if (auto refusal = foreignFolderRefusal(folder)) {
            return refusal;
        }
    }
    if (exists(folders.incoming)) {
        if (auto error = syncTree(folders.incoming)) {
            return error;
        }
    }
    return replaceFolder(folders.incoming, folders.bundle, folders.previous);
}

std::optional<QString> swapBackPrevious(const BundleFolders& folders) {
    for (const QString& folder : {folders.bundle, folders.previous}) {
        if (auto refusal = foreignFolderRefusal(folder)) {
            return refusal;
        }
    }
    return replaceFolder(folders.previous, folders.bundle, folders.incoming);
}

QString recoverInterruptedInstallation(const BundleFolders& folders, bool onTrial) {
    QStringList done;
    for (const QString& folder : {folders.bundle, folders.incoming, folders.previous}) {
        if (auto refusal = foreignFolderRefusal(folder)) {
            return *refusal;
        }
    }
    if (!exists(folders.bundle) && exists(folders.previous)) {
        if (completeBundleVersion(folders.incoming)) {
            if (auto error = renameFolder(folders.incoming, folders.bundle)) {
                return *error;
            }
            // The previous version stays until the new one has started.
            return QStringLiteral("Finished an interrupted update of %1.").arg(folders.bundle);
        }
        if (auto error = renameFolder(folders.previous, folders.bundle)) {
            return *error;
        }
        done << QStringLiteral("Rolled back an interrupted update of %1.").arg(folders.bundle);
    }
    if (!exists(folders.bundle)) {
        return done.join(u' ');
    }
    for (const QString& leftover : {folders.incoming, folders.previous}) {
        if (!exists(leftover) ||
            (leftover == folders.previous && (onTrial || isTrialLocked(folders.previous)))) {
            continue;
        }
        const std::optional<QString> error = removeBundleFolder(leftover);
        done << error.value_or(QStringLiteral("Removed %1.").arg(leftover));
    }
    return done.join(u' ');
}

}  // namespace tando::app

#include "platform/linux/updates/bundle_swap.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// Swaps two folders in one step, so that neither name is ever missing, not even to a process
// that starts the bundle at that moment or to a crash. Some file systems cannot.
Exchange exchangeFolders(const QString& first, const QString& second) {
    if (::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD,
                    QFile::encodeName(second).constData(), RENAME_EXCHANGE) == 0) {
        return Exchange::Done;
    }
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? Exchange::Unsupported
                                                                     : Exchange::Failed;
}

// Puts the folder at from in the place of the one at to, which moves aside to aside.
std::optional<QString> replaceFolder(const QString& from, const QString& to, const QString& aside) {
    switch (exchangeFolders(from, to)) {
        case Exchange::Done:
            // The folder that was at to now sits at from, on its way aside.
            if (std::rename(QFile::encodeName(from).constData(),
                            QFile::encodeName(aside).constData()) != 0) {
                const QString error = renameError(to, aside);
                exchangeFolders(from, to);
                return error;
            }
            return std::nullopt;
        case Exchange::Failed:
            return renameError(from, to);
        case Exchange::Unsupported:
            break;
    }
    // Two renames leave to missing for a moment; the recovery at start closes that gap.
    if (auto error = renameFolder(to, aside)) {
        return error;
    }
    if (auto error = renameFolder(from, to)) {
        renameFolder(aside, to);
        return error;
    }
    return std::nullopt;
}

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

std::optional<QString> refuseForeignFolder(const QString& path) {
    if (exists(path) && !holdsOnlyBundleFiles(path)) {
        return QStringLiteral("%1 holds more than a bundle of this application; it is left alone.")
            .arg(path);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> swapInIncoming(const BundleFolders& folders) {
    for (const QString& folder : {folders.bundle, folders.incoming}) {
        if (auto refusal = refuseForeignFolder(folder)) {
            return refusal;
        }
    }
    return replaceFolder(folders.incoming, folders.bundle, folders.previous);
}

std::optional<QString> swapBackPrevious(const BundleFolders& folders) {
    for (const QString& folder : {folders.bundle, folders.previous}) {
        if (auto refusal = refuseForeignFolder(folder)) {
            return refusal;
        }
    }
    return replaceFolder(folders.previous, folders.bundle, folders.incoming);
}

QString recoverInterruptedInstallation(const BundleFolders& folders, bool onTrial) {
    QStringList done;
    for (const QString& folder : {folders.bundle, folders.incoming, folders.previous}) {
        if (auto refusal = refuseForeignFolder(folder)) {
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
        if (exists(leftover) && !(onTrial && leftover == folders.previous)) {
            done << (QDir(leftover).removeRecursively()
                         ? QStringLiteral("Removed %1.")
                         : QStringLiteral("%1 could not be removed."))
                        .arg(leftover);
        }
    }
    return done.join(u' ');
}

}  // namespace tando::app

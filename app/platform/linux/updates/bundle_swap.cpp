#include "platform/linux/updates/bundle_swap.h"

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tando::app {
namespace {

std::optional<QString> renameFolder(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        return std::nullopt;
    }
    return QStringLiteral("%1 could not be renamed to %2: %3")
        .arg(from, to, qt_error_string(errno));
}

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

}  // namespace

std::optional<QString> swapInIncoming(const BundleFolders& folders) {
    if (auto error = renameFolder(folders.bundle, folders.previous)) {
        return error;
    }
    if (auto error = renameFolder(folders.incoming, folders.bundle)) {
        renameFolder(folders.previous, folders.bundle);
        return error;
    }
    return std::nullopt;
}

std::optional<QString> swapBackPrevious(const BundleFolders& folders) {
    if (auto error = renameFolder(folders.bundle, folders.incoming)) {
        return error;
    }
    return renameFolder(folders.previous, folders.bundle);
}

QString recoverInterruptedInstallation(const BundleFolders& folders) {
    QStringList done;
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
        if (exists(leftover)) {
            done << (QDir(leftover).removeRecursively()
                         ? QStringLiteral("Removed %1.")
                         : QStringLiteral("%1 could not be removed."))
                        .arg(leftover);
        }
    }
    return done.join(u' ');
}

}  // namespace tando::app

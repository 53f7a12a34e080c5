#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tando::app {

// The folders an installation works with, all beside the bundle so that every move is a
// rename within one file system:
//   <parent>/<name>            the bundle
//   <parent>/.<name>.incoming  the new version, unpacked
//   <parent>/.<name>.previous  the old version, until the new one has started
struct BundleFolders {
    QString bundle;
    QString incoming;
    QString previous;

    static BundleFolders beside(const QString& bundlePath);
};

// One entry of a bundle, by its path inside the bundle folder: all a bundle may hold. The rule
// is compiled into every client, so a release can add an entry only after the clients that
// accept it have been published.
struct BundleEntry {
    QString path;
    bool folder;
};
const QList<BundleEntry>& bundleLayout();

// Whether the folder at path (not a link to one) holds nothing but entries of the bundle
// layout, each of its kind. An installation moves, exchanges or deletes no other folder: one
// that also holds anything else (an Applications folder with other applications in it, a
// user's files) is the user's, not ours.
bool holdsOnlyBundleFiles(const QString& path);

// Why the entry at path is not an installation's to touch (a link, a file, or a folder that
// holds more than a bundle), for the log; nothing when there is no entry or it is a bundle.
std::optional<QString> foreignFolderRefusal(const QString& path);

// Removes the bundle folder at path, which must hold only the layout's entries: every entry is
// removed relative to its opened folder and no link is ever followed, so a folder or link
// swapped in by someone else is left alone. Nothing to do when path does not exist. Returns
// why it was left, for the log.
std::optional<QString> removeBundleFolder(const QString& path);

// Whether every entry below path is a plain file or a folder; a named pipe, a device or a link
// among them is refused (reading a pipe would wait for good). Returns the refusal.
std::optional<QString> refuseOtherThanFilesAndFolders(const QString& path);

// The bundle version of a complete bundle at path: its bundle information is readable and
// names a version, and the application and the runner are there and executable. A bundle that
// is half written (by an unpack or a package manager) has none.
std::optional<QString> completeBundleVersion(const QString& path);

}  // namespace tando::app

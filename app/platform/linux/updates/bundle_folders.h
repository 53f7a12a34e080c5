#pragma once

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

// Whether the folder at path holds nothing but what a bundle ships (its application, its runner
// and its information). An installation moves, exchanges or deletes no other folder: one that
// also holds anything else (an Applications folder with other applications in it, say) is the
// user's, not ours.
bool holdsOnlyBundleFiles(const QString& path);

// The bundle version of a complete bundle at path: its bundle information is readable and
// names a version, and the application and the runner are there and executable. A bundle that
// is half written (by an unpack or a package manager) has none.
std::optional<QString> completeBundleVersion(const QString& path);

}  // namespace tando::app

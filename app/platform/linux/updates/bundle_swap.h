#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/linux/updates/bundle_folders.h"

namespace tando::app {

// Whether the file system holding the bundle can exchange two folders in one step (tried on two
// scratch files beside it, which are removed again). A bundle elsewhere is not updated in place:
// with two renames a crash in between would leave nothing at the bundle path, which the login
// item and the menu start. Returns the refusal, for the log, or nothing.
std::optional<QString> refuseWithoutFolderExchange(const BundleFolders& folders);

// Removes the exchange probe's scratch files that a process ending during the probe left beside
// the bundle; returns their paths, for the log.
QStringList removeStaleExchangeProbes(const BundleFolders& folders);

// Puts the unpacked new version in the bundle's place and the old one at previous: first every
// file and folder of the new version is written to disk, then the two folders are exchanged in
// one step, so the bundle path is never missing. A file system that cannot exchange is
// refused. Whatever fails is undone. Returns a readable description when the bundle is left as
// it was.
std::optional<QString> swapInIncoming(const BundleFolders& folders);

// Undoes a swap whose new version did not start, in the same way: the previous version back at
// the bundle path, the new one at incoming.
std::optional<QString> swapBackPrevious(const BundleFolders& folders);

// Run at start: finishes or rolls back what an installation left when its process ended
// midway (only the two renames of earlier releases can leave the bundle path missing), and
// removes what is no longer
// needed. A missing bundle beside a previous one is an interrupted swap: finished when the incoming
// version is complete (the previous one then stays until the new one has started), rolled back
// otherwise. A present bundle means any installation is over: the incoming folder is a leftover,
// and the previous one has served its purpose once the new version has proved itself; a new
// version still on trial (onTrial) keeps it, as its supervisor may yet swap it back, and so does
// every process while a supervisor holds the trial lock (isTrialLocked). Nothing is removed
// through a link or beyond a bundle's own entries (removeBundleFolder). Returns what
// was done, for the log; empty when there was nothing to do.
QString recoverInterruptedInstallation(const BundleFolders& folders, bool onTrial);

}  // namespace tando::app

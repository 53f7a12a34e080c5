#pragma once

#include <QString>
#include <optional>

#include "platform/linux/updates/bundle_folders.h"

namespace tando::app {

// Puts the unpacked new version in the bundle's place and the old one at previous. Where the
// file system can, the two folders are exchanged in one step, so the bundle path is never
// missing; elsewhere with two renames, bundle → previous then incoming → bundle. Whatever
// fails is undone. Returns a readable description when the bundle is left as it was.
std::optional<QString> swapInIncoming(const BundleFolders& folders);

// Undoes a swap whose new version could not be started, in the same way: the previous version
// back at the bundle path, the new one at incoming.
std::optional<QString> swapBackPrevious(const BundleFolders& folders);

// Run at start: finishes or rolls back what an installation left when its process ended
// midway (only two renames can leave the bundle path missing), and removes what is no longer
// needed. A missing bundle beside a previous one is an interrupted swap: finished when the incoming
// version is complete (the previous one then stays until the new one has started), rolled back
// otherwise. A present bundle means any installation is over: the incoming folder is a leftover,
// and the previous one has served its purpose once the new version has proved itself; a new
// version still on trial (onTrial) keeps it, as its supervisor may yet swap it back. Returns what
// was done, for the log; empty when there was nothing to do.
QString recoverInterruptedInstallation(const BundleFolders& folders, bool onTrial);

}  // namespace tando::app

#pragma once

#include <QStringList>

namespace tando::app {

// The folders applications are installed into: the system-wide one first, then the user's.
class ApplicationFolders {
  public:
    virtual ~ApplicationFolders() = default;

    virtual QStringList applicationDirectories() const = 0;
    // Shows a folder in the desktop's file manager; fire and forget.
    virtual void openFolder(const QString& path) = 0;
};

}  // namespace tando::app

#pragma once

#include <QString>

namespace tando::app {

// The desktop's file browser.
class FileBrowser {
  public:
    virtual ~FileBrowser() = default;

    // Shows the file selected in its folder; fire and forget.
    virtual void revealFile(const QString& path) = 0;
};

}  // namespace tando::app

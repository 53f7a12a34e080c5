#pragma once

#include <QObject>

#include "platform/file_browser.h"

namespace tando::app {

// Asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to show
// the file selected; without a session bus or a file manager that answers, opens the folder.
class DesktopFileBrowser final : public QObject, public FileBrowser {
    Q_OBJECT

  public:
    using QObject::QObject;

    void revealFile(const QString& path) override;
};

}  // namespace tando::app

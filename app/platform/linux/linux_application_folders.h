#pragma once

#include <QString>

#include "platform/application_folders.h"

namespace tando::app {

// Self-contained application folders on Linux: /opt for the whole system, ~/Applications (the
// home of AppImages and unpacked bundles) for one user.
class LinuxApplicationFolders final : public ApplicationFolders {
  public:
    explicit LinuxApplicationFolders(QString homePath);

    QStringList applicationDirectories() const override;
    void openFolder(const QString& path) override;

  private:
    QString homePath_;
};

}  // namespace tando::app

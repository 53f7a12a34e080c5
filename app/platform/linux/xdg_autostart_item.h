#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "platform/login_item.h"

namespace tando::app {

// The login item as an XDG autostart entry: "<autostart folder>/tando-camera-helper.desktop"
// whose Exec starts the application. It is enabled when the entry exists, is not hidden or
// switched off by the desktop's own settings, and its Exec names an executable file; an entry
// whose program is gone (or that has no Exec at all) is not found.
class XdgAutostartItem final : public LoginItem {
  public:
    static constexpr auto kEntryFileName = "tando-camera-helper.desktop";

    XdgAutostartItem(QString autostartFolder, QString executablePath);

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that is unset, empty or relative.
    static QString autostartFolder(const QProcessEnvironment& environment);

    QString entryPath() const;

    Status status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    void openLoginItemsSettings() override;

  private:
    QString autostartFolder_;
    QString executablePath_;
};

}  // namespace tando::app

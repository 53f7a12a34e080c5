#pragma once

#include <QSettings>

#include "platform/settings_store.h"

namespace tando::app {

// QSettings in the user scope: "$XDG_CONFIG_HOME/Tando/TandoCameraCalibration.conf" (by default
// under ~/.config), or an INI file of the caller's choice.
class UserSettingsStore final : public SettingsStore {
  public:
    static constexpr auto kOrganization = "Tando";
    static constexpr auto kApplication = "TandoCameraCalibration";

    UserSettingsStore();
    explicit UserSettingsStore(const QString& iniFilePath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

  private:
    mutable QSettings settings_;
};

}  // namespace tando::app

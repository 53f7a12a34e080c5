#include "platform/linux/user_settings_store.h"

namespace tando::app {

UserSettingsStore::UserSettingsStore()
    : settings_(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kOrganization),
                QLatin1String(kApplication)) {}

UserSettingsStore::UserSettingsStore(const QString& iniFilePath)
    : settings_(iniFilePath, QSettings::IniFormat) {}

QVariant UserSettingsStore::value(const QString& key) const {
    // Another instance of the application may have written since this one last read.
    settings_.sync();
    return settings_.value(key);
}

void UserSettingsStore::setValue(const QString& key, const QVariant& value) {
    settings_.setValue(key, value);
    settings_.sync();
}

void UserSettingsStore::remove(const QString& key) {
    settings_.remove(key);
    settings_.sync();
}

}  // namespace tando::app

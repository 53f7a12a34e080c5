#pragma once

#include <QString>
#include <QVariant>

namespace tando::app {

// The user's persistent preferences (the user defaults). Keys are listed in settings_keys.h.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    // The stored value; invalid when the key holds none. A bool, string or date comes back with
    // the type it was stored with.
    virtual QVariant value(const QString& key) const = 0;
    // Stored at once, so a crash right after loses nothing.
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
};

}  // namespace tando::app

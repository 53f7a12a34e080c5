#pragma once

#include <QString>
#include <QVariant>
#include <optional>

namespace tando::app {

// The application bundle the process runs from.
class Bundle {
  public:
    virtual ~Bundle() = default;

    // The bundle's own folder, as the process found it (not resolved through symbolic links).
    virtual QString bundlePath() const = 0;
    // The folder that holds the programs shipped with the application, if the bundle has one.
    virtual std::optional<QString> sharedSupportPath() const = 0;
    // A value of the bundle-information file; invalid when the key is absent.
    virtual QVariant infoValue(const QString& key) const = 0;
};

}  // namespace tando::app

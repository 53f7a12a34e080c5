#pragma once

#include <QDBusConnection>
#include <QDBusVariant>

#include "platform/color_scheme_source.h"

namespace tando::app {

// Reads org.freedesktop.appearance color-scheme from the XDG desktop portal's Settings
// interface on the session bus and follows its SettingChanged signal. Never blocks: the read
// is asynchronous, and a missing portal or bus is reported as no answer.
class PortalColorScheme final : public ColorSchemeSource {
    Q_OBJECT

  public:
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject* parent = nullptr);

    void request() override;

  private slots:
    void handleSettingChanged(const QString& nameSpace, const QString& key,
                              const QDBusVariant& value);

  private:
    QDBusConnection bus_;
};

}  // namespace tando::app

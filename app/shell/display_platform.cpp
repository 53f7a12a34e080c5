#include "shell/display_platform.h"

namespace tando::app {

QByteArray forcedQpaPlatform(const QProcessEnvironment& environment) {
    const auto isSet = [&environment](const char* name) {
        return !environment.value(QLatin1String(name)).isEmpty();
    };
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return {};
    }
    return QByteArrayLiteral("offscreen");
}

bool hasDesktopSession(const QString& platformName) {
    return platformName != QLatin1String("offscreen") && platformName != QLatin1String("minimal");
}

}  // namespace tando::app

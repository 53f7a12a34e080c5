#include <QApplication>

#include "core/log_store.h"
#include "platform/linux/boot_clock.h"
#include "platform/linux/desktop_file_browser.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/quit_on_signal.h"
#include "platform/linux/system_clipboard.h"
#include "platform/linux/system_wall_clock.h"
#include "platform/linux/user_settings_store.h"
#include "shell/app_arguments.h"
#include "shell/display_platform.h"
#include "shell/pass_through.h"
#include "shell/tando_camera_calibration_app.h"

using namespace tando::app;

int main(int argc, char** argv) {
    if (const QByteArray platform = forcedQpaPlatform(QProcessEnvironment::systemEnvironment());
        !platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TandoCameraCalibration"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tando Camera Helper"));
    // A menu-bar application: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    const QuitOnSignal quitOnSignal;

    const AppArguments arguments = AppArguments::parse(QApplication::arguments());
    const LinuxBundle bundle =
        LinuxBundle::aroundExecutableFolder(QApplication::applicationDirPath());
    SystemClipboard clipboard;
    DesktopFileBrowser fileBrowser;
    const BootClock clock;
    const SystemWallClock wallClock;
    LogStore logs(LogStore::defaultApplicationSupportPath(), wallClock);
    // The one store of user defaults, for every part that keeps a setting.
    UserSettingsStore settings;

    AppParts parts;
    parts.installationLocation =
        std::make_unique<PassThroughInstallationLocation>(arguments.allowOutsideApplications);
    parts.launchAtLogin = std::make_unique<PassThroughLaunchAtLogin>();
    parts.updater = std::make_unique<PassThroughUpdater>();
    parts.menuBarItem = std::make_unique<TerminalStatusItem>();
    parts.statusMenu = std::make_unique<PassThroughStatusMenu>();
    parts.welcomeWindow = std::make_unique<PassThroughWelcomeWindow>();

    TandoCameraCalibrationApp app({bundle, logs, clipboard, fileBrowser, clock, wallClock},
                                  RunnerTiming{}, std::move(parts));
    const int status = QApplication::exec();
    logs.drain();
    return status;
}

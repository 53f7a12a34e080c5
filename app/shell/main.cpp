#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

#include "core/log_store.h"
#include "integration/applications_folder_check.h"
#include "integration/deferring_updater_controller.h"
#include "integration/login_item_controller.h"
#include "platform/linux/boot_clock.h"
#include "platform/linux/desktop_file_browser.h"
#include "platform/linux/linux_application_folders.h"
#include "platform/linux/linux_bundle.h"
#include "platform/linux/logind_sleep_watcher.h"
#include "platform/linux/portal_color_scheme.h"
#include "platform/linux/quit_on_signal.h"
#include "platform/linux/system_clipboard.h"
#include "platform/linux/system_wall_clock.h"
#include "platform/linux/updates/bundle_swap.h"
#include "platform/linux/updates/linux_update_framework.h"
#include "platform/linux/updates/predecessor_exit.h"
#include "platform/linux/updates/update_trial.h"
#include "platform/linux/updates/update_trial_supervisor.h"
#include "platform/linux/user_settings_store.h"
#include "platform/linux/xdg_autostart_item.h"
#include "platform/settings_keys.h"
#include "shell/app_arguments.h"
#include "shell/build_choices.h"
#include "shell/display_platform.h"
#include "shell/instance_channel.h"
#include "shell/pass_through.h"
#include "shell/tando_camera_calibration_app.h"
#include "shell/trial_health_watch.h"
#include "ui/accessibility.h"
#include "ui/menu_bar_appearance_tracker.h"
#include "ui/menu_bar_status_label.h"
#include "ui/status_menu_panel.h"
#include "ui/welcome_window_controller.h"
#include "update_deployment.h"

using namespace tando::app;

namespace {

// Lets go of the trial once the new version is healthy: the trial lock, which its supervisor
// shares and lets go of as soon as it has read the report, is then free, and the previous
// version is removed.
void finishTrial(UpdateTrial& trial, const QString& bundlePath, LogSink& logs) {
    trial.reportHealthy();
    const QString removed =
        recoverInterruptedInstallation(BundleFolders::beside(bundlePath), false);
    if (!removed.isEmpty()) {
        logs.append(QStringLiteral("[UPDATE] ") + removed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Started by an update to watch over the new version, not as the application.
    if (const std::optional<int> status = superviseUpdateTrialIfAsked(
            argc, argv, {choosePredecessorExitLimit(QProcessEnvironment::systemEnvironment())})) {
        return *status;
    }
    // Taken before any child process starts, so none inherits the report's descriptor.
    UpdateTrial trial = UpdateTrial::takeFromEnvironment();
    const DisplayPlatformChoice display = chooseDisplayPlatform(
        QProcessEnvironment::systemEnvironment(), QStringList(argv, argv + argc));
    if (!display.forced.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", display.forced);
    }
    QApplication application(argc, argv);
    // The name a tray over D-Bus shows as the status item's title.
    QApplication::setApplicationName(QStringLiteral("Tando Camera Helper"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tando Camera Helper"));
    // Before anything could ask for the application's accessible interface.
    accessibility::install();
    // A menu-bar application: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    const QuitOnSignal quitOnSignal;

    // Started by an update: the old version may still be shutting down and answering on the
    // instance channel.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    awaitPredecessorExit(environment, choosePredecessorExitLimit(environment));

    // One instance per user: a second launch opens the running one's panel and ends here,
    // before it could start a second runner.
    InstanceChannel instance;
    if (instance.askRunningInstanceToOpenPanel()) {
        QTextStream(stdout) << "Tando Camera Helper is already running." << Qt::endl;
        return 0;
    }

    const AppArguments arguments = AppArguments::parse(QApplication::arguments());
    const LinuxBundle bundle =
        LinuxBundle::aroundExecutableFolder(QApplication::applicationDirPath());
    SystemClipboard clipboard;
    DesktopFileBrowser fileBrowser;
    const BootClock clock;
    const SystemWallClock wallClock;
    LogStore logs(LogStore::defaultApplicationSupportPath(), wallClock);
    logs.append(display.logLine(QApplication::platformName()));
    // The one store of user defaults, for every part that keeps a setting.
    UserSettingsStore settings;

    const std::unique_ptr<Alerts> alerts = chooseAlerts(environment);
    LinuxApplicationFolders applicationFolders(QDir::homePath());
    XdgAutostartItem loginItem(XdgAutostartItem::autostartFolder(environment),
                               QApplication::applicationFilePath());
    const QVariant feedSetting = settings.value(settings_keys::kUpdateFeedUrl);
    LinuxUpdateFramework updateFramework(
        logs, {bundle.bundlePath(), bundle.infoValue(QStringLiteral("CFBundleVersion")).toString(),
               applicationFolders.applicationDirectories().constLast(),
               QUrl(feedSetting.typeId() == QMetaType::QString
                        ? feedSetting.toString()
                        : QString::fromUtf8(deployment::kUpdateFeedUrl)),
               UpdatePublicKey::fromBase64(chooseUpdatePublicKey(environment)),
               QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                   QStringLiteral("/TandoCameraCalibration/Updates"),
               QApplication::arguments().mid(1), [] { QApplication::quit(); }, settings,
               trial.isRunning(), trial.rolledBack()});
    LogindSleepWatcher sleepWake;

    AppParts parts;
    parts.installationLocation = std::make_unique<ApplicationsFolderCheck>(
        ApplicationsFolderCheck::Services{bundle, applicationFolders, *alerts, logs,
                                          [] { QApplication::quit(); }},
        arguments.allowOutsideApplications);
    const InstallationLocation& installation = *parts.installationLocation;
    parts.launchAtLogin = std::make_unique<LoginItemController>(
        LoginItemController::Services{loginItem, installation, *alerts, settings, logs});
    parts.updater =
        std::make_unique<DeferringUpdaterController>(DeferringUpdaterController::Services{
            updateFramework, installation, bundle, settings, wallClock, sleepWake, logs,
            chooseUpdateQuietPeriod(environment)});

    QString instanceError;
    const bool instanceListening = instance.listen(&instanceError);
    if (!instanceListening) {
        logs.append(QStringLiteral("[APP] A second launch cannot reach this one: ") +
                    instanceError);
    }

    // The tray icon, panel and welcome window need a desktop; without one the status goes to
    // the terminal.
    PortalColorScheme colorScheme;
    std::unique_ptr<MenuBarAppearanceTracker> appearance;
    if (hasDesktopSession(QApplication::platformName())) {
        appearance = std::make_unique<MenuBarAppearanceTracker>(colorScheme);
        auto welcome = std::make_unique<WelcomeWindowController>(settings);
        auto panel = std::make_unique<StatusMenuPanel>(
            bundle, *welcome, panelPresentation(QApplication::platformName()));
        auto label = std::make_unique<MenuBarStatusLabel>(*panel, *appearance, logs);
        const auto applyAppearance = [tracker = appearance.get(), panel = panel.get(),
                                      welcome = welcome.get()] {
            panel->setAppearance(tracker->appearance());
            welcome->setAppearance(tracker->appearance());
        };
        applyAppearance();
        QObject::connect(appearance.get(), &MenuBarAppearanceTracker::appearanceChanged,
                         panel.get(), applyAppearance);
        QObject::connect(panel.get(), &StatusMenuPanel::terminateRequested, &application,
                         &QApplication::quit, Qt::QueuedConnection);
        QObject::connect(label.get(), &MenuBarStatusLabel::quitChosen, panel.get(),
                         &StatusMenuPanel::quit);
        QObject::connect(&instance, &InstanceChannel::openPanelRequested, panel.get(),
                         [panel = panel.get(), label = label.get()] {
                             if (!panel->isVisible()) {
                                 panel->toggle(label->trayIcon().geometry());
                             }
                         });
        parts.menuBarItem = std::move(label);
        parts.statusMenu = std::move(panel);
        parts.welcomeWindow = std::move(welcome);
    } else {
        parts.menuBarItem = std::make_unique<TerminalStatusItem>();
        parts.statusMenu = std::make_unique<PassThroughStatusMenu>();
        parts.welcomeWindow = std::make_unique<PassThroughWelcomeWindow>();
    }

    TandoCameraCalibrationApp app({bundle, logs, clipboard, fileBrowser, clock, wallClock},
                                  RunnerTiming{}, std::move(parts));
    // A version on trial is healthy once its runner has run steadily and a second launch can
    // reach it; the previous version, kept until then for a roll-back, is no longer needed. A
    // runner that fails first ends this version, and its supervisor puts the old one back.
    if (trial.isRunning() && instanceListening) {
        auto* health = new TrialHealthWatch(app.runner(), chooseTrialSteadyTime(environment), &app);
        QObject::connect(health, &TrialHealthWatch::healthy, &app,
                         [&] { finishTrial(trial, bundle.bundlePath(), logs); });
        QObject::connect(health, &TrialHealthWatch::failed, &app, [&](const QString& reason) {
            logs.append(
                QStringLiteral("[UPDATE] ERROR: This version failed its trial: %1.").arg(reason));
            trial.reportUnhealthy(reason);
            QApplication::exit(1);
        });
    }
    const int status = QApplication::exec();
    delayShutdown(environment);
    logs.drain();
    return status;
}

/*
 * Decides whether the running copy may stay where it is, and turns a refused start into a log
 * line, an alert and a quit request. The query has no side effects; the start-up check builds on
 * it and adds the visible steps.
 */
#include "integration/applications_folder_check.h"

#include "core/log_sink.h"
#include "integration/installation_policy.h"
#include "platform/alerts.h"
#include "platform/application_folders.h"
#include "platform/bundle.h"

namespace tando::app {

namespace {

// Serves as both the button's label and the answer compared after the alert, so the two must stay
// the same string.
const QString kOpenFolderButton = QStringLiteral("Open Applications Folder");

}  // namespace

ApplicationsFolderCheck::ApplicationsFolderCheck(Services services, bool allowOutsideApplications)
    : services_(std::move(services)), allowOutsideApplications_(allowOutsideApplications) {}

bool ApplicationsFolderCheck::isSupported() const {
    // With the switch set, neither the bundle path nor the folder list is consulted.
    return allowOutsideApplications_ ||
           InstallationPolicy::isSupported(services_.bundle.bundlePath(),
                                           services_.folders.applicationDirectories());
}

bool ApplicationsFolderCheck::requireApplicationsFolder() {
    if (isSupported()) {
        return true;
    }
    services_.log.append(QStringLiteral("[APP] Launch blocked outside Applications: ") +
                         services_.bundle.bundlePath());
    const QString choice = services_.alerts.ask(
        {Alert::Style::Informational,
         QStringLiteral("Move Tando Camera Helper to Applications"),
         QStringLiteral("For reliable startup and automatic updates, this app must be installed "
                        "in Applications.\n\n"
                        "Quit the app, then move the Tando Camera Helper folder into /opt or into "
                        "Applications in your home folder. Open the copy there when the move "
                        "finishes."),
         {kOpenFolderButton, QStringLiteral("Quit")}});
    const QStringList folders = services_.folders.applicationDirectories();
    // first() requires a non-empty list, so without any folder this answer leads only to the quit.
    if (choice == kOpenFolderButton && !folders.isEmpty()) {
        services_.folders.openFolder(folders.first());
    }
    // Reached whichever button was chosen.
    services_.quit();
    return false;
}

}  // namespace tando::app

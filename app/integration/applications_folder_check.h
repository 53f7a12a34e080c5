#pragma once

#include <functional>

#include "integration/installation_location.h"

namespace tando::app {

class Alerts;
class ApplicationFolders;
class Bundle;
class LogSink;

// The installation check of the running bundle: supported inside an Applications folder, or
// anywhere with the switch "--allow-outside-applications". A refused start is logged, explained
// in an alert that offers to open the Applications folder, and ends the application.
class ApplicationsFolderCheck final : public InstallationLocation {
  public:
    // Every reference must outlive the check; quit asks the application to terminate.
    struct Services {
        const Bundle& bundle;
        ApplicationFolders& folders;
        Alerts& alerts;
        LogSink& log;
        std::function<void()> quit;
    };

    ApplicationsFolderCheck(Services services, bool allowOutsideApplications);

    bool isSupported() const override;
    bool requireApplicationsFolder() override;

  private:
    Services services_;
    bool allowOutsideApplications_;
};

}  // namespace tando::app

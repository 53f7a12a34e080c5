#pragma once

namespace tando::app {

// The policy that the application runs only from an Applications folder.
class InstallationLocation {
  public:
    virtual ~InstallationLocation() = default;

    // True when start-up may go on. On false the check has already told the user and asked the
    // application to quit.
    virtual bool requireApplicationsFolder() = 0;
};

}  // namespace tando::app

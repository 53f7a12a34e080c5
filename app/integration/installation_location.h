#pragma once

namespace tando::app {

// The policy that the application runs only from an Applications folder.
class InstallationLocation {
  public:
    virtual ~InstallationLocation() = default;

    // Whether the running copy may register at login and update itself; asked afresh each
    // time, nothing is cached.
    virtual bool isSupported() const = 0;

    // True when start-up may go on. On false the check has already told the user and asked the
    // application to quit.
    virtual bool requireApplicationsFolder() = 0;
};

}  // namespace tando::app

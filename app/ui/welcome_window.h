#pragma once

namespace tando::app {

// The first-run window that explains how the helper works.
class WelcomeWindow {
  public:
    virtual ~WelcomeWindow() = default;

    // Opens the window unless the user has completed it before.
    virtual void presentIfNeeded() = 0;
    // Brings the window to the front, creating it the first time.
    virtual void show() = 0;
};

}  // namespace tando::app

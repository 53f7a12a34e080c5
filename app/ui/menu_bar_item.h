#pragma once

namespace tando::app {

class RunnerController;

// The menu-bar extra's label: the status icon that follows the runner's status.
class MenuBarItem {
  public:
    virtual ~MenuBarItem() = default;

    virtual void show(RunnerController& runner) = 0;
};

}  // namespace tando::app

#pragma once

#include <memory>

#include "platform/control_watch.h"
#include "platform/sim/sim_device.h"

namespace tando::platform {
class RunLoop;
}

namespace tando::platform::sim {

// Hears of another program's changes to a simulated camera's controls and passes them to the
// run loop; reads the values straight from the camera.
class SimControlWatch final : public ControlWatch {
  public:
    SimControlWatch(std::shared_ptr<SimDevice> device, RunLoop& loop, Changed changed);
    ~SimControlWatch() override;
    SimControlWatch(const SimControlWatch&) = delete;
    SimControlWatch& operator=(const SimControlWatch&) = delete;

    ControlValues read() override;

  private:
    std::shared_ptr<SimDevice> device_;
    // Shared with the listener so that a change already on its way to the loop finds the
    // watch gone rather than a dangling one.
    std::shared_ptr<Changed> changed_;
    int listener_ = 0;
};

}  // namespace tando::platform::sim

#pragma once

#include <memory>

#include "platform/control_watch.h"
#include "platform/sim/sim_device.h"

namespace tando::platform {
class RunLoop;
}

namespace tando::platform::sim {

// Hears of every change to a simulated camera's controls but its own writes, with the values
// that then held, as a V4L2 handle subscribed to control events does, and passes them to the
// run loop; writes as such a handle does, straight to the camera without opening it.
class SimControlWatch final : public ControlWatch {
  public:
    SimControlWatch(std::shared_ptr<SimDevice> device, RunLoop& loop, Changed changed);
    ~SimControlWatch() override;
    SimControlWatch(const SimControlWatch&) = delete;
    SimControlWatch& operator=(const SimControlWatch&) = delete;

    ControlValues read() override;
    std::shared_ptr<ControlWriter> writer() override;
    // Changes are told to the loop all the same: telling wakes nothing on the camera.
    void listen(bool) override {}

  private:
    class Handle;

    std::shared_ptr<Handle> handle_;
    // Shared with the listener so that a change already on its way to the loop finds the
    // watch gone rather than a dangling one.
    std::shared_ptr<Changed> changed_;
};

}  // namespace tando::platform::sim

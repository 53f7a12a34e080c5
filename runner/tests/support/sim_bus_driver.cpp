// The runner's own simulated bus, reached through its control socket.
#include "platform/sim/control_client.h"
#include "support/bus_driver.h"

namespace tando::testing {

namespace {

class SimBusDriver : public BusDriver {
  public:
    ChildProcess::Env runnerEnvironment(const std::string& folder,
                                        const std::string& devices) override {
        // Kept for command(), which therefore needs this call first; a later call points it at the
        // new folder's socket.
        socket_ = folder + "/sim.sock";
        return {{"TANDO_USB_BACKEND", "sim"},
                {"TANDO_SIM_CONTROL", socket_},
                {"TANDO_SIM_DEVICES", devices}};
    }

    std::vector<std::string> command(const std::string& line) override {
        // Every command opens its own connection, so none is held over when the runner is
        // restarted between two commands.
        platform::sim::ControlClient client;
        std::string problem;
        if (!client.connect(socket_, problem)) {
            // Failures come back as an ordinary answer line, so they show up in the test's own
            // comparison of the answer.
            return {"connect failed: " + problem};
        }
        platform::sim::ControlAnswer answer;
        if (!client.send(line, answer, problem)) {
            return {"send failed: " + problem};
        }
        return answer.wireLines();
    }

  private:
    std::string socket_;
};

}  // namespace

std::unique_ptr<BusDriver> makeBusDriver() {
    return std::make_unique<SimBusDriver>();
}

}  // namespace tando::testing

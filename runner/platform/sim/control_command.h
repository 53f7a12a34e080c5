#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sim/device_config.h"

namespace tando::platform::sim {

// One line of the bus's control protocol, parsed.
struct ControlCommand {
    enum class Verb {
        Attach,
        Detach,
        List,
        Requests,
        Controls,
        Hold,
        Release,
        SetControl,
        ResetControls,
        FailWrites,
        HoldWrite,
        WaitHeldWrite,
        AnswerWrite,
        Opens
    };

    // How reset-controls resets: every control at once, as most programs do, or as Chromium
    // does when a page starts a stream (white balance automatic written off, then on).
    enum class ResetMode { Full, Chromium };

    Verb verb = Verb::List;
    DeviceConfig device;         // Attach
    std::uint32_t location = 0;  // every verb that names one device
    std::string controlName;     // SetControl, as "controls" lists it
    std::uint32_t controlValue = 0;
    ResetMode resetMode = ResetMode::Full;  // ResetControls
};

// Parses one command line (without its line end). On failure returns false with a reason.
bool parseControlCommand(std::string_view line, ControlCommand& command, std::string& error);

}  // namespace tando::platform::sim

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
        AnswerWrite
    };

    Verb verb = Verb::List;
    DeviceConfig device;         // Attach
    std::uint32_t location = 0;  // every verb that names one device
    std::string controlName;     // SetControl, as "controls" lists it
    std::uint32_t controlValue = 0;
};

// Parses one command line (without its line end). On failure returns false with a reason.
bool parseControlCommand(std::string_view line, ControlCommand& command, std::string& error);

}  // namespace tando::platform::sim

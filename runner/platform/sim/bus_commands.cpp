/*
 * Answers one line of the control protocol by calling the bus and turning the result into answer
 * lines. answerCommand has the line parsed, handles the verbs that concern the bus as a whole,
 * then looks up the device at the command's location for the rest. A refusal, from the parser, the
 * bus or the device, comes back as an "error" line with the reason. Listings finish with "end" so
 * that the reader knows where they stop.
 */
#include "platform/sim/bus_commands.h"

#include "platform/sim/control_command.h"
#include "platform/sim/sim_text.h"

namespace tando::platform::sim {

namespace {

using Answer = std::vector<std::string>;
using Verb = ControlCommand::Verb;

// How long wait-held-write waits for the write to come; the bus answers nothing else
// meanwhile.
constexpr auto kHeldWriteWait = std::chrono::seconds(10);

Answer failure(const std::string& reason) {
    return {"error " + reason};
}

// A missing property reads "none" even though the config still holds a number: id 0x46d listed
// with four digits when present, "none" after vid=none.
std::string idText(std::uint16_t id, bool present) {
    return present ? hexText(id, 4) : "none";
}

Answer listDevices(const SimBus& bus) {
    Answer answer;
    for (const auto& device : bus.devices()) {
        const auto& config = device->config();
        std::string line = hexText(config.location, 8) + ' ' +
                           idText(config.vid, config.vidProperty) + ' ' +
                           idText(config.pid, config.pidProperty);
        // Names come from percent-decoded text and may hold a line feed, which unencoded would
        // split this entry into two answer lines.
        if (const auto name = config.displayName(); !name.empty()) {
            line += ' ' + percentEncodeControls(name);
        }
        answer.push_back(std::move(line));
    }
    answer.emplace_back("end");
    return answer;
}

Answer listRequests(const SimDevice& device) {
    Answer answer;
    for (const auto& request : device.requests()) {
        answer.push_back(formatRequest(request));
    }
    answer.emplace_back("end");
    return answer;
}

Answer listControls(const SimDevice& device) {
    const auto controls = device.controls();
    if (!controls) {
        return failure("device at " + hexText(device.config().location, 8) + " is not a camera");
    }
    Answer answer;
    for (const auto& [name, value] : kNamedControls) {
        // The table holds pointers to members, so each row picks its own field out of the controls
        // fetched above.
        answer.push_back(std::string(name) + '=' + std::to_string((*controls).*value));
    }
    answer.emplace_back("end");
    return answer;
}

}  // namespace

Answer answerCommand(SimBus& bus, std::string_view line) {
    ControlCommand command;
    std::string error;
    if (!parseControlCommand(line, command, error)) {
        return failure(error);
    }
    // Attach names a device that is not there yet, and detach leaves the lookup to the bus, so
    // both come before the device check. The other verbs are spelled out instead of using a
    // default, which lets a compiler warn when a new verb is not placed.
    switch (command.verb) {
        case Verb::Attach:
            return bus.attach(command.device, error) ? Answer{"ok"} : failure(error);
        case Verb::Detach:
            return bus.detach(command.location, error) ? Answer{"ok"} : failure(error);
        case Verb::List:
            return listDevices(bus);
        case Verb::Hold:
            bus.holdDeliveries();
            return {"ok"};
        case Verb::Release:
            bus.releaseDeliveries();
            return {"ok"};
        case Verb::Requests:
        case Verb::Controls:
        case Verb::SetControl:
        case Verb::ResetControls:
        case Verb::FailWrites:
        case Verb::HoldWrite:
        case Verb::WaitHeldWrite:
        case Verb::AnswerWrite:
        case Verb::Opens:
            break;
    }
    const auto device = bus.device(command.location);
    if (!device) {
        return failure("no device at " + hexText(command.location, 8));
    }
    switch (command.verb) {
        case Verb::Requests:
            return listRequests(*device);
        case Verb::SetControl:
            return device->changeControl(command.controlName, command.controlValue, error)
                       ? Answer{"ok"}
                       : failure(error);
        case Verb::ResetControls: {
            const bool reset = command.resetMode == ControlCommand::ResetMode::Chromium
                                   ? device->resetControlsAsChromium(error)
                                   : device->resetControls(error);
            return reset ? Answer{"ok"} : failure(error);
        }
        case Verb::FailWrites:
            return device->failWrites(error) ? Answer{"ok"} : failure(error);
        case Verb::HoldWrite:
            return device->holdNextWrite(error) ? Answer{"ok"} : failure(error);
        case Verb::WaitHeldWrite:
            // A client needs a time-out above ten seconds to see this wait fail; ControlClient's
            // default is five.
            return device->waitForHeldWrite(kHeldWriteWait, error) ? Answer{"ok"} : failure(error);
        case Verb::AnswerWrite:
            return device->answerHeldWrite(error) ? Answer{"ok"} : failure(error);
        case Verb::Opens:
            // Sent as a listing with one entry, so a client finds the count in the answer's lines.
            return {std::to_string(device->opens()), "end"};
        // Controls is the one verb that gets here. A verb added to the group above without its own
        // case would also be answered with the controls.
        default:
            return listControls(*device);
    }
}

}  // namespace tando::platform::sim

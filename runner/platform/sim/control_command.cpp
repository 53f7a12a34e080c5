/*
 * Parses a control-protocol line into a ControlCommand, or gives the reason why it is refused. The
 * first word is looked up in kVerbs, and the verb found there decides how the remaining words are
 * read: as a device description, as a location with possible extras, or not at all. The result is
 * built in a local command and handed over at the end, so a failed parse leaves the caller's
 * command untouched.
 */
#include "platform/sim/control_command.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/sim/sim_text.h"

namespace tando::platform::sim {

namespace {

using Verb = ControlCommand::Verb;

// takesLocation is false for attach although its line has a location, because parseDeviceConfig
// reads that one as part of the device.
struct VerbInfo {
    std::string_view word;
    Verb verb;
    bool takesLocation;
};

// A verb without a row here is refused as unknown, whatever the enum holds.
constexpr std::array kVerbs{
    VerbInfo{"attach", Verb::Attach, false},
    VerbInfo{"detach", Verb::Detach, true},
    VerbInfo{"list", Verb::List, false},
    VerbInfo{"requests", Verb::Requests, true},
    VerbInfo{"controls", Verb::Controls, true},
    VerbInfo{"hold", Verb::Hold, false},
    VerbInfo{"release", Verb::Release, false},
    VerbInfo{"set-control", Verb::SetControl, true},
    VerbInfo{"reset-controls", Verb::ResetControls, true},
    VerbInfo{"fail-writes", Verb::FailWrites, true},
    VerbInfo{"hold-write", Verb::HoldWrite, true},
    VerbInfo{"wait-held-write", Verb::WaitHeldWrite, true},
    VerbInfo{"answer-write", Verb::AnswerWrite, true},
    VerbInfo{"opens", Verb::Opens, true},
};

// "NAME VALUE" after the location of set-control.
bool parseControlSetting(std::span<const std::string_view> words, ControlCommand& command,
                         std::string& error) {
    if (words.size() != 2) {
        error = "set-control expects LOCATION NAME VALUE";
        return false;
    }
    // This is the table the "controls" listing walks, so a name shown there is accepted here.
    const bool known = std::any_of(kNamedControls.begin(), kNamedControls.end(),
                                   [&](const NamedControl& c) { return c.name == words[0]; });
    if (!known) {
        error = "unknown control '" + std::string(words[0]) + "'";
        return false;
    }
    std::uint64_t value = 0;
    // The limit is the largest 32-bit value, so the cast below loses nothing.
    if (!parseDecimal(words[1], 0xffffffff, value)) {
        error = "bad value '" + std::string(words[1]) + "'";
        return false;
    }
    command.controlName = std::string(words[0]);
    command.controlValue = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

bool parseControlCommand(std::string_view line, ControlCommand& command, std::string& error) {
    const std::vector<std::string_view> words = splitWords(line);
    if (words.empty()) {
        error = "empty command";
        return false;
    }
    const VerbInfo* info = nullptr;
    for (const auto& candidate : kVerbs) {
        if (candidate.word == words[0]) {
            info = &candidate;
        }
    }
    if (info == nullptr) {
        error = "unknown command '" + std::string(words[0]) + "'";
        return false;
    }
    auto arguments = std::span(words).subspan(1);
    ControlCommand parsed;
    parsed.verb = info->verb;
    if (info->verb == Verb::Attach) {
        if (!parseDeviceConfig(arguments, parsed.device, error)) {
            return false;
        }
    } else if (info->takesLocation) {
        std::uint64_t location = 0;
        const bool setting = info->verb == Verb::SetControl;
        // The name and value are checked before the location, so a line with both wrong reports
        // the setting. With no arguments at all this is skipped, because subspan(1) of an empty
        // span is out of range; the count check below refuses that line.
        if (setting && !arguments.empty() &&
            !parseControlSetting(arguments.subspan(1), parsed, error)) {
            return false;
        }
        // The optional word is taken off once understood, so "reset-controls 14100000 chromium"
        // passes the count check with one argument, like the plain form.
        if (info->verb == Verb::ResetControls && arguments.size() == 2) {
            if (arguments[1] != "chromium") {
                error = "reset-controls expects LOCATION [chromium]";
                return false;
            }
            parsed.resetMode = ControlCommand::ResetMode::Chromium;
            arguments = arguments.first(1);
        }
        // Besides reporting a wrong count, this guarantees that arguments[0] exists for the
        // location below.
        if (arguments.size() != (setting ? 3U : 1U)) {
            error = std::string(info->word) + (setting ? " expects LOCATION NAME VALUE"
                                               : info->verb == Verb::ResetControls
                                                   ? " expects LOCATION [chromium]"
                                                   : " expects LOCATION");
            return false;
        }
        if (!parseHex(arguments[0], 0xffffffff, location)) {
            error = "bad location '" + std::string(arguments[0]) + "'";
            return false;
        }
        parsed.location = static_cast<std::uint32_t>(location);
    } else if (!arguments.empty()) {
        error = std::string(info->word) + " takes no arguments";
        return false;
    }
    command = std::move(parsed);
    return true;
}

}  // namespace tando::platform::sim

/*
 * Builds the DeviceConfig of a simulated device from the words of an attach command: location,
 * vendor id and product id in hex, then key=value options in any order. parseDeviceConfig splits
 * the options and passes them to applyKey, which picks the field and the small parser for its
 * value. Everything goes into a local config that replaces the caller's after the last word has
 * been accepted. The entry name is settled last, since its fallback depends on which other names
 * were given.
 */
#include "platform/sim/device_config.h"

#include <limits>

#include "platform/sim/sim_text.h"

namespace tando::platform::sim {

namespace {

// Registry entries of devices without a better name are called after their driver class.
constexpr std::string_view kDefaultEntryName = "IOUSBHostDevice";

// An empty text leaves the property missing. Any byte may be encoded, control characters
// included: devices report what they like.
bool optionalText(std::string_view key, std::string_view value, std::optional<std::string>& out,
                  std::string& error) {
    // No result means a malformed escape, which is different from a text that decodes to nothing.
    auto text = percentDecode(value);
    if (!text) {
        error = "bad percent escape in " + std::string(key);
        return false;
    }
    // "name=" therefore stores no name at all, and displayName moves on to its next choice.
    out = text->empty() ? std::nullopt : std::move(text);
    return true;
}

// Reads a comma-separated list of hex bytes: "2,4,a" gives 2, 4 and 10. Repeats collapse in the
// set, and one bad item refuses the whole list without touching out.
bool parseSelectors(std::string_view value, std::set<std::uint8_t>& out) {
    std::set<std::uint8_t> selectors;
    while (true) {
        const auto comma = value.find(',');
        std::uint64_t selector = 0;
        // Without a comma, substr up to npos takes the rest of the text, so the last item needs no
        // special case.
        if (!parseHex(value.substr(0, comma), 0xff, selector)) {
            return false;
        }
        selectors.insert(static_cast<std::uint8_t>(selector));
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    out = std::move(selectors);
    return true;
}

// The limit comes from the field's own type, so the cast cannot cut anything off: for a 16-bit id,
// ffff is accepted and 10000 refused. On failure out keeps its value.
template <typename T>
bool hexField(std::string_view value, T& out) {
    std::uint64_t parsed = 0;
    if (!parseHex(value, std::numeric_limits<T>::max(), parsed)) {
        return false;
    }
    out = static_cast<T>(parsed);
    return true;
}

// Same range rule as hexField, but "10" means ten here and sixteen there.
template <typename T>
bool decimalField(std::string_view value, T& out) {
    std::uint64_t parsed = 0;
    if (!parseDecimal(value, std::numeric_limits<T>::max(), parsed)) {
        return false;
    }
    out = static_cast<T>(parsed);
    return true;
}

// The code is written as up to 32 bits of hex. out is set on success alone, so an option that is
// not given leaves no error code behind.
bool returnCodeField(std::string_view value, std::optional<ReturnCode>& out) {
    std::uint32_t bits = 0;
    if (!hexField(value, bits)) {
        return false;
    }
    out = code(bits);
    return true;
}

// Applies one key=value pair; returns false with error set when it is not acceptable.
bool applyKey(std::string_view key, std::string_view value, bool hasValue, DeviceConfig& config,
              bool& entryNameGiven, std::string& error) {
    auto& camera = config.camera;
    // These two are bare switches. Even "no-video-control=" is refused, because an equals sign
    // counts as giving a value.
    if (key == "no-video-control" || key == "no-control-events") {
        if (hasValue) {
            error = std::string(key) + " takes no value";
            return false;
        }
        (key == "no-video-control" ? camera.videoControl : camera.controlEvents) = false;
        return true;
    }
    if (!hasValue) {
        error = "expected key=value, got '" + std::string(key) + "'";
        return false;
    }
    // Branches that just set ok share the message at the end; those with a more precise reason
    // return by themselves.
    bool ok = true;
    if (key == "name") {
        return optionalText(key, value, config.productName, error);
    } else if (key == "product-string") {
        return optionalText(key, value, config.productString, error);
    } else if (key == "entry-name") {
        // Set even for an empty value, so "entry-name=" produces a device without an entry name
        // instead of the default one.
        entryNameGiven = true;
        return optionalText(key, value, config.entryName, error);
    } else if (key == "vid" || key == "pid") {
        // Hides the property while the number from the command line stays in the config. The flag
        // is cleared even for a refused value, but parseDeviceConfig then drops the whole config.
        ok = value == "none";
        (key == "vid" ? config.vidProperty : config.pidProperty) = false;
    } else if (key == "busy-ms") {
        ok = decimalField(value, config.busyMs);
    } else if (key == "open-error") {
        ok = returnCodeField(value, config.openError);
    } else if (key == "interface-error") {
        ok = returnCodeField(value, config.interfaceError);
    } else if (key == "stall") {
        ok = parseSelectors(value, camera.stallSelectors);
    } else if (key == "short-read") {
        ok = parseSelectors(value, camera.shortReadSelectors);
    } else if (key == "get-cur-stall") {
        ok = parseSelectors(value, camera.getCurStallSelectors);
    } else if (key == "ae-modes") {
        ok = hexField(value, camera.aeModes);
    } else if (key == "exposure-min") {
        ok = decimalField(value, camera.exposureMin);
    } else if (key == "exposure-max") {
        ok = decimalField(value, camera.exposureMax);
    } else if (key == "exposure-res") {
        ok = decimalField(value, camera.exposureRes);
    } else if (key == "ae-readback") {
        ok = value == "auto";
        camera.aeReadbackAuto = true;
    } else if (key == "terminal-id") {
        ok = decimalField(value, camera.terminalId);
        // Units and terminals of a USB video device share one set of ids, so the camera terminal
        // cannot reuse the processing unit's. The number itself parsed well, hence a message of
        // its own.
        if (ok && camera.terminalId == kProcessingUnitId) {
            error = "terminal-id 2 is taken by the processing unit";
            return false;
        }
    } else {
        error = "unknown key '" + std::string(key) + "'";
        return false;
    }
    if (!ok) {
        error = "bad value for " + std::string(key) + ": '" + std::string(value) + "'";
    }
    return ok;
}

}  // namespace

// The product name wins, then the product string, then the registry entry name. An empty result
// makes the device listing leave the name off.
std::string DeviceConfig::displayName() const {
    if (productName) {
        return *productName;
    }
    if (productString) {
        return *productString;
    }
    return entryName.value_or("");
}

bool parseDeviceConfig(std::span<const std::string_view> words, DeviceConfig& config,
                       std::string& error) {
    if (words.size() < 3) {
        error = "expected LOCATION VID PID [key=value ...]";
        return false;
    }
    DeviceConfig parsed;
    if (!hexField(words[0], parsed.location)) {
        error = "bad location '" + std::string(words[0]) + "'";
        return false;
    }
    if (!hexField(words[1], parsed.vid)) {
        error = "bad vendor id '" + std::string(words[1]) + "'";
        return false;
    }
    if (!hexField(words[2], parsed.pid)) {
        error = "bad product id '" + std::string(words[2]) + "'";
        return false;
    }
    bool entryNameGiven = false;
    // Options apply in order and a repeated key replaces the earlier value: "stall=2 stall=4"
    // leaves just selector 4.
    for (const auto word : words.subspan(3)) {
        // Splits at the first equals sign, so "name=a=b" sets the name "a=b".
        const auto equals = word.find('=');
        const bool hasValue = equals != std::string_view::npos;
        const auto key = word.substr(0, equals);
        const auto value = hasValue ? word.substr(equals + 1) : std::string_view{};
        if (!applyKey(key, value, hasValue, parsed, entryNameGiven, error)) {
            return false;
        }
    }
    // A flag is needed because an entry name given as empty and one not given both leave the field
    // unset. This has to follow the loop, as a name may come after any other option: with
    // "name=Cam" alone the entry is called "Cam" too.
    if (!entryNameGiven) {
        parsed.entryName = parsed.productName     ? parsed.productName
                           : parsed.productString ? parsed.productString
                                                  : std::string(kDefaultEntryName);
    }
    config = std::move(parsed);
    return true;
}

}  // namespace tando::platform::sim

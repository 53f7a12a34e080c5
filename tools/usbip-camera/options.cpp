/*
 * Turns the command line into an Options value in one pass from left to right, on top of the
 * defaults that Options itself carries. Model and control names given as values are checked here
 * through findModel and isControlName, so code that receives the result need not look for unknown
 * names again. The first bad argument ends the pass with no value and a message in error.
 */
#include "options.h"

#include <charconv>
#include <string_view>

#include "video_controls.h"

namespace tando::usbip_camera {

namespace {

// Accepts the text only when all of it is one decimal number that fits 16 bits: 70000 fails with
// an out-of-range code, and 80x fails because ptr stops at the x, short of end.
bool parsePort(std::string_view text, std::uint16_t& port) {
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, port);
    return ec == std::errc{} && ptr == end;
}

}  // namespace

const char* usageText() {
    return "usage: tando-usbip-camera [--listen ADDRESS] [--port N] [--busid ID]\n"
           "                          [--model NAME] [--serial TEXT] [--journal FILE]\n"
           "                          [--not-settable CONTROL]... [--hold-set-cur CONTROL]\n"
           "Serves one emulated UVC camera over USB/IP (default 127.0.0.1:3240, bus id 1-1).\n"
           "Port 0 picks a free port. Every request is journalled to FILE or standard output.\n"
           "SIGUSR1 unplugs the device (drops the imported connection); SIGUSR2 holds back\n"
           "the answer to the next SET_CUR of the --hold-set-cur control until the unplug;\n"
           "SIGTERM ends.\n";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options options;
    // Set before the loop so that model is not null in a returned Options, whose own default is
    // nullptr.
    options.model = findModel("full-spectrum");
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        // Help takes no value, so it has to be tested before the missing-value check, which would
        // otherwise reject a lone --help.
        if (name == "--help" || name == "-h") {
            error.clear();
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            error = "missing value for " + std::string(name);
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (name == "--listen") {
            options.listenAddress = value;
        } else if (name == "--port") {
            if (!parsePort(value, options.port)) {
                error = "bad port: " + value;
                return std::nullopt;
            }
        } else if (name == "--busid") {
            options.busId = value;
        } else if (name == "--model") {
            options.model = findModel(value);
            if (options.model == nullptr) {
                error = "unknown model " + value + " (known: " + std::string(modelNames()) + ")";
                return std::nullopt;
            }
        } else if (name == "--serial") {
            options.serial = value;
        } else if (name == "--journal") {
            options.journalPath = value;
        } else if (name == "--not-settable" || name == "--hold-set-cur") {
            if (!isControlName(value)) {
                error =
                    "unknown control " + value + " (known: " + std::string(controlNames()) + ")";
                return std::nullopt;
            }
            if (name == "--hold-set-cur") {
                options.holdSetCur = value;
            } else {
                // Repeats add up in the set here, while each other option keeps just the last
                // value given.
                options.notSettable.insert(value);
            }
        } else {
            error = "unknown option " + std::string(name);
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace tando::usbip_camera

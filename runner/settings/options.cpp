/*
 * Turns the command line into an Options value with two tables that tie each token to a member,
 * and writes the help text and the start-up log lines. parseCommandLine reads the arguments once
 * from left to right and stores each value as it goes, so members set before an error keep their
 * new values. It yields 0 for help, 2 for an argument error, and no status when the process should
 * carry on. Help and errors go to the streams passed in, while logStartup writes through the
 * logger.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "log.h"

namespace tando {

Options gOpt;

bool parseIntArg(const std::string& text, bool hex, std::int32_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long converted = std::strtol(begin, &end, hex ? 16 : 10);
    // Text with no number, such as "", leaves end at begin. In "0x" strtol takes just the 0 and
    // stops at the x, so the second test rejects it. Either way value keeps what it held.
    if (end == begin || *end != '\0') {
        return false;
    }
    // Keeps the low 32 bits: with a 64-bit long, 4294967297 (2^32 + 1) becomes 1, and -5 stays -5.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(converted));
    return true;
}

// Just the --wb default is taken from its constant; the other defaults are literal text that must
// be changed together with the initializers in Options.
void usage(std::ostream& out, const std::string& programName) {
    out << "Usage:\n"
        << "  " << programName << " [options]\n"
        << "\n"
        << "Options:\n"
        << "  --vid HEX                 Default: 2b16\n"
        << "  --pid HEX                 Default: 6689\n"
        << "  --wb KELVIN               Default: " << hardcodedWbMin << "\n"
        << "  --use-requested-wb        Use --wb instead of hardcoded minimum\n"
        << "  --initial-delay-ms N      Default: 0\n"
        << "  --fast-retry-ms N         Default: 25\n"
        << "  --fast-window-ms N        Default: 1000\n"
        << "  --medium-retry-ms N       Default: 100\n"
        << "  --medium-window-ms N      Default: 5000\n"
        << "  --slow-retry-ms N         Default: 500\n"
        << "  --total-retry-ms N        Default: 15000\n"
        << "  --post-open-hold-ms N     Default: 0\n"
        << "  --verify-after-write      Adds GET_CUR readback after writes; slower\n"
        << "  --no-existing             Do not apply to already-connected device at startup\n"
        << "  --quiet                   Less debug logging\n"
        << "  --help\n"
        << "\n"
        << "Examples:\n"
        << "  " << programName << "\n"
        << "  " << programName
        << " --initial-delay-ms 0 --fast-retry-ms 25 --total-retry-ms 15000\n"
        << "  " << programName << " --wb 4000 --use-requested-wb\n";
    out.flush();
}

namespace {

// The member pointer lets one loop store into whichever integer option matched. With hex set the
// text is read in base 16, with or without a 0x prefix.
struct ValueOption {
    const char* token;
    bool hex;
    std::int32_t Options::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--vid", true, &Options::vid},
    {"--pid", true, &Options::pid},
    {"--wb", false, &Options::requestedWb},
    {"--initial-delay-ms", false, &Options::initialDelayMs},
    {"--fast-retry-ms", false, &Options::fastRetryMs},
    {"--fast-window-ms", false, &Options::fastWindowMs},
    {"--medium-retry-ms", false, &Options::mediumRetryMs},
    {"--medium-window-ms", false, &Options::mediumWindowMs},
    {"--slow-retry-ms", false, &Options::slowRetryMs},
    {"--total-retry-ms", false, &Options::totalRetryMs},
    {"--post-open-hold-ms", false, &Options::postOpenHoldMs},
};

struct FlagOption {
    const char* token;
    bool Options::*field;
};

// A flag can only be switched on; no token sets one back to false.
constexpr FlagOption kFlagOptions[] = {
    {"--use-requested-wb", &Options::useRequestedWb},
    {"--verify-after-write", &Options::verifyAfterWrite},
    {"--no-existing", &Options::noExisting},
    {"--quiet", &Options::quiet},
};

}  // namespace

std::optional<int> parseCommandLine(const std::vector<std::string>& args, Options& options,
                                    std::ostream& out, std::ostream& err) {
    // With an empty vector the name is empty, and the loop, which starts at 1, does not run.
    const std::string programName = args.empty() ? std::string() : args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help counts from where it stands: "--help --bogus" ends with 0, but a bad argument
        // before it ends with 2 first.
        if (arg == "-h" || arg == "--help") {
            usage(out, programName);
            return 0;
        }
        bool known = false;
        for (const auto& flag : kFlagOptions) {
            if (arg == flag.token) {
                options.*flag.field = true;
                known = true;
            }
        }
        for (const auto& option : kValueOptions) {
            if (arg != option.token) {
                continue;
            }
            known = true;
            if (i + 1 >= args.size()) {
                err << "Missing value for " << arg << std::endl;
                return 2;
            }
            // The next argument is the value whatever it looks like, so "--wb --quiet" fails on
            // "--quiet" as a number. Advancing i also keeps the outer loop from reading the value
            // as an option.
            const std::string& text = args[++i];
            if (!parseIntArg(text, option.hex, options.*option.field)) {
                err << "Invalid integer argument: " << text << std::endl;
                return 2;
            }
        }
        if (!known) {
            err << "Unknown argument: " << arg << std::endl;
            usage(out, programName);
            return 2;
        }
    }
    return std::nullopt;
}

void logStartup(const Options& o) {
    // Only warns, and only if the requested value will be used; 1000 and 15000 themselves pass
    // silently.
    if (o.useRequestedWb && (o.requestedWb < 1000 || o.requestedWb > 15000)) {
        logLine("WARN", "WB Kelvin is outside typical range: " + std::to_string(o.requestedWb));
    }
    logLine("INFO", "uvc_wb_attach_racer_fast_min starting");
    std::ostringstream target;
    target << "Target VID=" << hex16(o.vid) << " PID=" << hex16(o.pid)
           << " hardcodedWbMin=" << hardcodedWbMin << " useRequestedWb=" << o.useRequestedWb
           << " requestedWb=" << o.requestedWb << " contrast=" << contrast
           << " saturation=" << saturation << " backlight=" << backlight
           << " initialDelayMs=" << o.initialDelayMs << " fastRetryMs=" << o.fastRetryMs
           << " fastWindowMs=" << o.fastWindowMs << " mediumRetryMs=" << o.mediumRetryMs
           << " mediumWindowMs=" << o.mediumWindowMs << " slowRetryMs=" << o.slowRetryMs
           << " totalRetryMs=" << o.totalRetryMs << " postOpenHoldMs=" << o.postOpenHoldMs
           << " verifyAfterWrite=" << o.verifyAfterWrite;
    logLine("INFO", target.str());
}

}  // namespace tando

#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tando {

struct Options {
    std::int32_t vid = 0x2B16;
    std::int32_t pid = 0x6689;
    std::int32_t requestedWb = 2800;
    bool useRequestedWb = false;
    std::int32_t initialDelayMs = 0;
    std::int32_t fastRetryMs = 25;
    std::int32_t fastWindowMs = 1000;
    std::int32_t mediumRetryMs = 100;
    std::int32_t mediumWindowMs = 5000;
    std::int32_t slowRetryMs = 500;
    std::int32_t totalRetryMs = 15000;
    std::int32_t postOpenHoldMs = 0;
    bool noExisting = false;
    bool quiet = false;
    bool verifyAfterWrite = false;
};

// Written by main while parsing, read-only afterwards.
extern Options gOpt;

inline constexpr std::uint16_t hardcodedWbMin = 2800;
inline constexpr std::uint16_t contrast = 1;
inline constexpr std::uint16_t saturation = 50;
inline constexpr std::uint16_t backlight = 0;

// strtol semantics over the whole text; false when no digit or a leftover character.
bool parseIntArg(const std::string& text, bool hex, std::int32_t& value);

void usage(std::ostream& out, const std::string& programName);

// Fills options from args (args[0] is the program name). Returns an exit status when the
// process must end now (help or an argument error), after writing what the user sees.
std::optional<int> parseCommandLine(const std::vector<std::string>& args, Options& options,
                                    std::ostream& out, std::ostream& err);

// The range warning and the two start-up lines.
void logStartup(const Options& options);

}  // namespace tando

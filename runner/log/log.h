#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tando {

// Serialises every line written to standard output. Always the innermost lock.
extern std::mutex gLogMutex;

// Writes "YYYY-MM-DD HH:MM:SS [LEVEL] message" to standard output and flushes.
void logLine(std::string_view level, std::string_view message);

// Text that comes from a device, made safe for a log line: control characters and backslash
// become \n, \r, \t, \\ or \xHH, so no name can end a line or forge a protocol line.
std::string escapeDeviceText(std::string_view text);

std::string hex16(std::int32_t value);
std::string hex32(std::uint32_t value);
std::string hexReturn(std::int32_t code);
std::string krString(std::int32_t code);

}  // namespace tando

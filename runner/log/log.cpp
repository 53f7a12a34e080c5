/*
 * Writes the log lines and turns codes, ids and device text into the strings that go into them.
 * The number formatters build on each other: krString() adds a name to hexReturn(), which is
 * hex32() on the same bits. logLine() prints its message unchanged, so text from a device has to
 * go through escapeDeviceText() first.
 */
#include "log.h"

#include <cstdio>
#include <ctime>

#include "platform/return_codes.h"

namespace tando {

std::mutex gLogMutex;

// Takes gLogMutex itself. The mutex is not recursive, so a thread that already holds it must not
// call this.
void logLine(std::string_view level, std::string_view message) {
    std::lock_guard lock(gLogMutex);
    // Read under the lock, so that lines are stamped in the order they are written.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // A string_view need not end in a null byte, hence the explicit lengths.
    std::fprintf(stdout, "%s [%.*s] %.*s\n", stamp, static_cast<int>(level.size()), level.data(),
                 static_cast<int>(message.size()), message.data());
    std::fflush(stdout);
}

std::string escapeDeviceText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the UTF-8 byte 0xc3 would be negative and count as a control
        // character. As unsigned it is 195 and passes through.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                    escaped += hex;
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

std::string hex16(std::int32_t value) {
    char text[16];
    // Four digits are a minimum: 5 gives 0x0005, but a negative value shows all eight.
    std::snprintf(text, sizeof text, "0x%04x", static_cast<std::uint32_t>(value));
    return text;
}

std::string hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string hexReturn(std::int32_t code) {
    return hex32(static_cast<std::uint32_t>(code));
}

namespace {
const char* returnCodeName(std::int32_t code) {
    using namespace platform;
    switch (code) {
        case kReturnSuccess:
            return "kIOReturnSuccess";
        case kReturnError:
            return "kIOReturnError";
        case kReturnNoDevice:
            return "kIOReturnNoDevice";
        case kReturnNotPrivileged:
            return "kIOReturnNotPrivileged";
        case kReturnBadArgument:
            return "kIOReturnBadArgument";
        case kReturnExclusiveAccess:
            return "kIOReturnExclusiveAccess";
        case kReturnUnsupported:
            return "kIOReturnUnsupported";
        case kReturnNotOpen:
            return "kIOReturnNotOpen";
        case kReturnTimeout:
            return "kIOReturnTimeout";
        case kReturnNotResponding:
            return "kIOReturnNotResponding";
        // The caller prints the number as well, so an unnamed code can still be identified.
        default:
            return "unknown";
    }
}
}  // namespace

std::string krString(std::int32_t code) {
    return hexReturn(code) + " (" + returnCodeName(code) + ")";
}

}  // namespace tando

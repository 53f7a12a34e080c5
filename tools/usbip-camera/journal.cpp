/*
 * Stamps journal text with the microseconds since the Journal was built and writes it out at once,
 * and turns raw bytes into hexadecimal text.
 */
#include "journal.h"

#include <cinttypes>

namespace tando::usbip_camera {

void Journal::line(std::string_view text) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start_);
    // A string_view need not end in a null byte, so its length is passed as the precision.
    std::fprintf(out_, "%" PRId64 " %.*s\n", static_cast<std::int64_t>(elapsed.count()),
                 static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

}  // namespace tando::usbip_camera

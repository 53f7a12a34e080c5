#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tando::platform::sim {

// Splits at runs of blanks and tabs; no empty words.
std::vector<std::string_view> splitWords(std::string_view text);

// Hexadecimal with or without "0x"; false when empty, malformed or above max.
bool parseHex(std::string_view text, std::uint64_t max, std::uint64_t& value);
// Plain decimal digits; false when empty, malformed or above max.
bool parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value);

// "0x" followed by exactly `digits` lowercase hexadecimal digits.
std::string hexText(std::uint64_t value, int digits);
// Lowercase hexadecimal pairs without separators.
std::string hexBytes(std::span<const std::uint8_t> bytes);

// Decodes %XX escapes; every other byte stands for itself. Empty on a broken escape.
std::optional<std::string> percentDecode(std::string_view text);
// Encodes control characters and "%" as %XX, so that any text fits on one answer line and
// decodes back to itself.
std::string percentEncodeControls(std::string_view text);

}  // namespace tando::platform::sim

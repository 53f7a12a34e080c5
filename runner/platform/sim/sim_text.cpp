/*
 * Turns command text into words, numbers and raw bytes, and formats numbers and bytes back as
 * text. Both number parsers end in parseDigits and leave the output value untouched when they
 * fail. No function keeps state, but the words from splitWords point into the caller's text, which
 * must outlive them.
 */
#include "platform/sim/sim_text.h"

#include <charconv>

namespace tando::platform::sim {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parseDigits(std::string_view text, int base, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t parsed = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed, base);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // check is what refuses "12x". A number beyond 64 bits comes back as an error code.
    if (result.ec != std::errc{} || result.ptr != end || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isBlank(text[pos])) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos])) {
            ++pos;
        }
        if (pos > start) {
            words.push_back(text.substr(start, pos - start));
        }
    }
    return words;
}

bool parseHex(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    // A bare "0x" is empty after this and fails in parseDigits.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    // from_chars would accept a sign; a hex field never has one.
    if (!text.empty() && hexDigit(text.front()) < 0) {
        return false;
    }
    return parseDigits(text, 16, max, value);
}

bool parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    if (!text.empty() && (text.front() < '0' || text.front() > '9')) {
        return false;
    }
    return parseDigits(text, 10, max, value);
}

// Digits are filled in from the right and higher bits are dropped without notice: hexText(0x1234,
// 2) gives "0x34".
std::string hexText(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits) + 2, '0');
    text[1] = 'x';
    for (int i = digits + 1; i >= 2; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
        value >>= 4;
    }
    return text;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text += hexText(byte, 2).substr(2);
    }
    return text;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end gives 0 + 2 >= 2 and is refused,
        // while "%41" passes with 2 < 3.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string percentEncodeControls(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast lets UTF-8 text through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') {
            encoded += '%' + hexText(byte, 2).substr(2);
        } else {
            encoded += c;
        }
    }
    return encoded;
}

}  // namespace tando::platform::sim

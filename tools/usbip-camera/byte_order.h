/*
 * Converts integers to and from byte sequences by shifting, so the result does not depend on the
 * byte order of the machine. Writers append to a vector and readers take an offset into a span.
 * The readers do not check bounds, so callers must make sure that all the bytes they ask for are
 * there.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Byte-order helpers: USB/IP headers are big-endian, USB descriptors and UVC values are
// little-endian.
namespace tando::usbip_camera {

inline void putBe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void putBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // High half first: 0x01020304 is appended as 01 02 03 04.
    putBe16(out, static_cast<std::uint16_t>(value >> 16));
    putBe16(out, static_cast<std::uint16_t>(value));
}

inline std::uint32_t getBe32(std::span<const std::uint8_t> in, std::size_t at) {
    return std::uint32_t{in[at]} << 24 | std::uint32_t{in[at + 1]} << 16 |
           std::uint32_t{in[at + 2]} << 8 | in[at + 3];
}

inline std::uint16_t getBe16(std::span<const std::uint8_t> in, std::size_t at) {
    return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

// Appends the low `size` bytes of `value`, least significant first.
inline void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Size may be at most 4, the width of the result. Bytes F0 0A with size 2 give 0x0AF0, which is
// 2800.
inline std::uint32_t getLe(std::span<const std::uint8_t> in, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= std::uint32_t{in[at + i]} << (8 * i);
    }
    return value;
}

}  // namespace tando::usbip_camera

#pragma once

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace tando::usbip_camera {

// The request journal: one line per event, "<µs since start> <text>", flushed per line so
// that a test reading the file or pipe sees each request by the time it sees its answer.
class Journal {
  public:
    explicit Journal(std::FILE* out) : out_(out), start_(std::chrono::steady_clock::now()) {}

    void line(std::string_view text);

  private:
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_;
};

// Bytes as lowercase hexadecimal without separators ("" when there are none).
std::string hexBytes(std::span<const std::uint8_t> bytes);

}  // namespace tando::usbip_camera

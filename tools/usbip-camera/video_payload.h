#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tando::usbip_camera {

// The bulk endpoint's side of streaming: one payload (2-byte header and a whole frame) at a
// time, handed out in pieces as the host's transfers ask for it.
class VideoPayload {
  public:
    // A new frame from the sensor. It replaces a payload the host has not begun to read; while
    // one is half read the new frame is dropped, as a camera's full FIFO drops it.
    void offerFrame(std::vector<std::uint8_t> frame);

    bool hasData() const { return sent_ < payload_.size(); }

    // The next piece of at most `maxBytes` bytes.
    std::vector<std::uint8_t> take(std::size_t maxBytes);

    // Streaming stopped: forget what was not read.
    void reset();

  private:
    std::vector<std::uint8_t> payload_;
    std::size_t sent_ = 0;
    bool lastSentFid_ = true;  // so that the first frame carries FID 0
};

}  // namespace tando::usbip_camera

/*
 * Builds one payload per frame and hands it out in pieces, with sent_ marking how far reading has
 * got.
 */
#include "video_payload.h"

#include <algorithm>

namespace tando::usbip_camera {

namespace {

constexpr std::uint8_t kHeaderFid = 0x01;
constexpr std::uint8_t kHeaderEof = 0x02;
constexpr std::uint8_t kHeaderEoh = 0x80;

}  // namespace

void VideoPayload::offerFrame(std::vector<std::uint8_t> frame) {
    if (sent_ > 0 && hasData()) {
        return;
    }
    // Every payload is a whole frame, so each one ends its frame; FID tells frames apart.
    const std::uint8_t fid = lastSentFid_ ? 0 : kHeaderFid;
    payload_ = {2, static_cast<std::uint8_t>(kHeaderEoh | kHeaderEof | fid)};
    payload_.insert(payload_.end(), frame.begin(), frame.end());
    sent_ = 0;
}

std::vector<std::uint8_t> VideoPayload::take(std::size_t maxBytes) {
    // Recorded at the first piece, so replacing an unread payload doesn't flip FID twice.
    if (sent_ == 0 && hasData()) {
        lastSentFid_ = (payload_[1] & kHeaderFid) != 0;
    }
    // A 38402-byte payload read 16384 at a time gives 16384, 16384, 5634, then empty pieces.
    const std::size_t count = std::min(maxBytes, payload_.size() - sent_);
    std::vector<std::uint8_t> piece(payload_.begin() + sent_, payload_.begin() + sent_ + count);
    sent_ += count;
    return piece;
}

// Keeps lastSentFid_, so FID still alternates after a restart.
void VideoPayload::reset() {
    payload_.clear();
    sent_ = 0;
}

}  // namespace tando::usbip_camera

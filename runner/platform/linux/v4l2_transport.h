#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/transport.h"
#include "platform/linux/uvc_descriptors.h"

namespace tando::platform::linux_usb {

// UVC requests translated to the V4L2 controls of the video node that uvcvideo made for the
// camera, for a device whose Video Control interface the kernel driver holds.
class V4l2Transport final : public Transport {
  public:
    // Opens the first of nodes that captures video. On failure returns null and sets code:
    // the node's open error, or the exclusive-access code when no capture node is there (yet).
    static std::unique_ptr<V4l2Transport> open(const std::vector<std::string>& nodes,
                                               const std::string& syspath, ReturnCode& code);
    ~V4l2Transport() override;
    V4l2Transport(const V4l2Transport&) = delete;
    V4l2Transport& operator=(const V4l2Transport&) = delete;

    ReturnCode request(DeviceRequest& request, std::uint32_t timeoutMs) override;
    // From the descriptors that sysfs keeps: the driver owns the device's default pipe.
    ReturnCode configurationDescriptor(std::uint8_t index,
                                       std::vector<std::uint8_t>& bytes) override;

  private:
    V4l2Transport(int fd, std::string syspath, UvcEntities entities);

    int fd_;
    std::string syspath_;
    UvcEntities entities_;
};

}  // namespace tando::platform::linux_usb

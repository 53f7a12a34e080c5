#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/deadline_caller.h"
#include "platform/linux/transport.h"
#include "platform/linux/uvc_descriptors.h"

namespace tando::platform::linux_usb {

// UVC requests translated to the V4L2 controls of the video node that uvcvideo made for the
// camera, for a device whose Video Control interface the kernel driver holds.
class V4l2Transport final : public Transport {
  public:
    // Opens the first of nodes that captures video. On failure returns null and sets code:
    // the node's open error, or the exclusive-access code when no capture node is there (yet).
    // Requests with a time-out run through calls, the camera's, which outlives this transport.
    static std::unique_ptr<V4l2Transport> open(const std::vector<std::string>& nodes,
                                               const std::string& syspath, DeadlineCaller& calls,
                                               ReturnCode& code);
    ~V4l2Transport() override;
    V4l2Transport(const V4l2Transport&) = delete;
    V4l2Transport& operator=(const V4l2Transport&) = delete;

    // With a time-out, answers the time-out code when the driver has not answered within it,
    // and the exclusive-access code while an earlier call is still stuck in the driver.
    ReturnCode request(DeviceRequest& request, std::uint32_t timeoutMs) override;
    // From the descriptors that sysfs keeps: the driver owns the device's default pipe.
    ReturnCode configurationDescriptor(std::uint8_t index,
                                       std::vector<std::uint8_t>& bytes) override;

  private:
    // The open node, closed when neither the transport nor a stuck call uses it any more.
    struct Node {
        explicit Node(int descriptor) : fd(descriptor) {}
        ~Node();
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        int fd;
    };

    V4l2Transport(std::shared_ptr<const Node> node, std::string syspath, UvcEntities entities,
                  DeadlineCaller& calls);

    std::shared_ptr<const Node> node_;
    std::string syspath_;
    UvcEntities entities_;
    DeadlineCaller* calls_;
};

}  // namespace tando::platform::linux_usb

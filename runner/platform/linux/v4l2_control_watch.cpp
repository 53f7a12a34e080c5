#include "platform/linux/v4l2_control_watch.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/device_route.h"
#include "platform/linux/linux_return_codes.h"
#include "platform/linux/uvc_v4l2_map.h"
#include "platform/linux/v4l2_ioctl.h"
#include "platform/run_loop.h"

namespace tando::platform::linux_usb {

namespace {

struct WatchedV4l2Control {
    CameraControl control;
    UvcEntity entity;
    std::uint8_t selector;
    bool required;  // the calibration's own controls; a camera without them cannot be held
};

constexpr WatchedV4l2Control kWatched[] = {
    {CameraControl::WbAuto, UvcEntity::ProcessingUnit, 0x0B, true},
    {CameraControl::WbTemperature, UvcEntity::ProcessingUnit, 0x0A, true},
    {CameraControl::Contrast, UvcEntity::ProcessingUnit, 0x03, true},
    {CameraControl::Saturation, UvcEntity::ProcessingUnit, 0x07, true},
    {CameraControl::Backlight, UvcEntity::ProcessingUnit, 0x01, true},
    {CameraControl::AeMode, UvcEntity::CameraTerminal, 0x02, false},
    {CameraControl::ExposureTime, UvcEntity::CameraTerminal, 0x04, false},
};

int openCaptureNode(const std::vector<std::string>& nodes, ReturnCode& code) {
    code = kReturnUnsupported;
    for (const auto& node : nodes) {
        const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            code = codeForErrno(errno);
            continue;
        }
        if (capturesVideo(fd)) {
            code = kReturnSuccess;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool subscribe(int fd, std::uint32_t id) {
    v4l2_event_subscription subscription{};
    subscription.type = V4L2_EVENT_CTRL;
    subscription.id = id;
    return ioctlRetrying(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
}

class V4l2ControlWatch final : public ControlWatch {
  public:
    V4l2ControlWatch(int fd, RunLoop& loop, Changed changed)
        : loop_(loop), state_(std::make_shared<State>(State{fd, std::move(changed)})) {
        source_ =
            loop_.addDescriptorSource(fd, POLLPRI, [weak = std::weak_ptr(state_)](short revents) {
                if (const auto state = weak.lock()) {
                    state->receive(revents);
                }
            });
    }

    ~V4l2ControlWatch() override {
        loop_.removeDescriptorSource(source_);
        ::close(state_->fd);
    }

    V4l2ControlWatch(const V4l2ControlWatch&) = delete;
    V4l2ControlWatch& operator=(const V4l2ControlWatch&) = delete;

    ControlValues read() override {
        ControlValues values;
        for (const auto& watched : kWatched) {
            const auto mapped = v4l2ControlFor(watched.entity, watched.selector);
            v4l2_control value{mapped->id, 0};
            if (state_->fd < 0 || ioctlRetrying(state_->fd, VIDIOC_G_CTRL, &value) < 0) {
                continue;
            }
            at(values, watched.control) =
                mapped->aeModeMenu ? aeModeBitForMenuIndex(value.value) : value.value;
        }
        return values;
    }

  private:
    struct State {
        int fd;
        Changed changed;

        void receive(short revents) {
            if (fd < 0) {
                return;
            }
            bool valueChanged = false;
            v4l2_event event{};
            while (ioctlRetrying(fd, VIDIOC_DQEVENT, &event) == 0) {
                // A change of flags alone (the writer of an automatic mode gets those too)
                // says nothing about the values.
                valueChanged = valueChanged || (event.type == V4L2_EVENT_CTRL &&
                                                (event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_VALUE));
            }
            if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                // The camera went away; its removal ends the watch. Until then stay quiet
                // instead of waking the loop again and again.
                ::close(fd);
                fd = -1;
                return;
            }
            if (valueChanged) {
                changed();
            }
        }
    };

    RunLoop& loop_;
    std::shared_ptr<State> state_;
    int source_ = 0;
};

}  // namespace

ReturnCode watchV4l2Controls(const LinuxDeviceEntry& entry, RunLoop& loop,
                             ControlWatch::Changed changed, std::unique_ptr<ControlWatch>& watch) {
    watch.reset();
    const auto route = inspectDeviceRoute(entry.syspath(), entry.announcedAt());
    if (route.kind == DeviceRoute::Kind::Gone) {
        return kReturnNoDevice;
    }
    if (route.kind != DeviceRoute::Kind::V4l2) {
        return kReturnUnsupported;
    }
    ReturnCode code = kReturnSuccess;
    const int fd = openCaptureNode(route.videoNodes, code);
    if (fd < 0) {
        return code;
    }
    for (const auto& watched : kWatched) {
        if (!subscribe(fd, v4l2ControlFor(watched.entity, watched.selector)->id) &&
            watched.required) {
            ::close(fd);
            return kReturnUnsupported;
        }
    }
    watch = std::make_unique<V4l2ControlWatch>(fd, loop, std::move(changed));
    return kReturnSuccess;
}

}  // namespace tando::platform::linux_usb

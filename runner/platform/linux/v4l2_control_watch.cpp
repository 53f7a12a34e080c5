#include "platform/linux/v4l2_control_watch.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/control_ledger.h"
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

const WatchedV4l2Control* watchedById(std::uint32_t id) {
    for (const auto& watched : kWatched) {
        if (v4l2ControlFor(watched.entity, watched.selector)->id == id) {
            return &watched;
        }
    }
    return nullptr;
}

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

// With the current value sent at once as an event, so that the watch knows every value
// without reading one.
bool subscribe(int fd, std::uint32_t id) {
    v4l2_event_subscription subscription{};
    subscription.type = V4L2_EVENT_CTRL;
    subscription.id = id;
    subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    return ioctlRetrying(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
}

std::int64_t fromV4l2(const V4l2Control& mapped, std::int32_t value) {
    return mapped.aeModeMenu ? aeModeBitForMenuIndex(value) : value;
}

// The open node: written on the restorer's thread, its events read on the loop's; closed
// when neither uses it any more.
class Handle final : public ControlWriter {
  public:
    explicit Handle(int fd) : fd_(fd) {}
    ~Handle() override { ::close(fd_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int fd() const { return fd_; }
    const ControlLedger& ledger() const { return ledger_; }

    ReturnCode write(CameraControl control, std::int64_t value) override {
        const auto& watched = kWatched[static_cast<std::size_t>(control)];
        const auto mapped = v4l2ControlFor(watched.entity, watched.selector);
        v4l2_control request{mapped->id, static_cast<std::int32_t>(value)};
        if (mapped->aeModeMenu) {
            const auto index = aeMenuIndexForModeBit(static_cast<std::uint32_t>(value));
            if (!index) {
                return kReturnBadArgument;
            }
            request.value = *index;
        }
        // Counted from before it was sent: an event queued while it was under way may tell of
        // another program's write that the driver carried out after it.
        const auto sentAt = std::chrono::steady_clock::now();
        if (ioctlRetrying(fd_, VIDIOC_S_CTRL, &request) < 0) {
            return codeForControlErrno(errno);
        }
        // What the driver applied: it rounds and clamps without an error.
        ledger_.tell(control, fromV4l2(*mapped, request.value), sentAt);
        return kReturnSuccess;
    }

    // Takes every waiting event into the ledger; true when one told a value. On the loop's
    // thread.
    bool takeEvents() {
        bool valueTold = false;
        v4l2_event event{};
        while (ioctlRetrying(fd_, VIDIOC_DQEVENT, &event) == 0) {
            // A change of flags alone (the writer of an automatic mode gets those too) says
            // nothing about the values; a newer event replacing a waiting one joins its
            // changes and carries the newer value.
            const WatchedV4l2Control* watched = watchedById(event.id);
            if (event.type != V4L2_EVENT_CTRL || !watched ||
                !(event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_VALUE)) {
                continue;
            }
            // Queued at the event's time on the monotonic clock, which steady_clock reads.
            const auto queuedAt = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::seconds(event.timestamp.tv_sec) +
                    std::chrono::nanoseconds(event.timestamp.tv_nsec)));
            const auto mapped = v4l2ControlFor(watched->entity, watched->selector);
            ledger_.tell(watched->control, fromV4l2(*mapped, event.u.ctrl.value), queuedAt);
            valueTold = true;
        }
        return valueTold;
    }

  private:
    const int fd_;
    ControlLedger ledger_;
};

class V4l2ControlWatch final : public ControlWatch {
  public:
    V4l2ControlWatch(std::shared_ptr<Handle> handle, RunLoop& loop, Changed changed)
        : handle_(std::move(handle)),
          listener_(std::make_shared<Listener>(handle_, loop, std::move(changed))) {
        listener_->start();
    }

    ~V4l2ControlWatch() override { listener_->stop(); }

    V4l2ControlWatch(const V4l2ControlWatch&) = delete;
    V4l2ControlWatch& operator=(const V4l2ControlWatch&) = delete;

    ControlValues read() override {
        // Whatever is waiting counts too: the loop may not have turned since it came.
        if (!listener_->gone && !listener_->receiving) {
            handle_->takeEvents();
        }
        return handle_->ledger().values();
    }

    std::shared_ptr<ControlWriter> writer() override { return handle_; }

    void listen(bool listening) override {
        if (listening) {
            listener_->start();
        } else {
            listener_->stop();
        }
    }

  private:
    struct Listener : std::enable_shared_from_this<Listener> {
        Listener(std::shared_ptr<Handle> handle, RunLoop& loop, Changed changed)
            : handle(std::move(handle)), loop(loop), changed(std::move(changed)) {}

        std::shared_ptr<Handle> handle;
        RunLoop& loop;
        Changed changed;
        int source = 0;
        bool gone = false;
        bool receiving = false;  // the events were just taken

        void receive(short revents) {
            const bool valueTold = handle->takeEvents();
            if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                // The camera went away; its removal ends the watch. Until then stay quiet
                // instead of waking the loop again and again.
                gone = true;
                stop();
                return;
            }
            if (valueTold) {
                receiving = true;
                changed();
                receiving = false;
            }
        }

        void start() {
            if (source != 0 || gone) {
                return;
            }
            source = loop.addDescriptorSource(handle->fd(), POLLPRI,
                                              [weak = weak_from_this()](short revents) {
                                                  if (const auto self = weak.lock()) {
                                                      self->receive(revents);
                                                  }
                                              });
        }

        void stop() {
            if (source != 0) {
                loop.removeDescriptorSource(source);
                source = 0;
            }
        }
    };

    std::shared_ptr<Handle> handle_;
    std::shared_ptr<Listener> listener_;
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
    auto handle = std::make_shared<Handle>(fd);
    for (const auto& watched : kWatched) {
        if (!subscribe(fd, v4l2ControlFor(watched.entity, watched.selector)->id) &&
            watched.required) {
            return kReturnUnsupported;
        }
    }
    watch = std::make_unique<V4l2ControlWatch>(std::move(handle), loop, std::move(changed));
    return kReturnSuccess;
}

}  // namespace tando::platform::linux_usb

#pragma once

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>

namespace tando::testing {

// Where an emulated video node's handle shows that it has events waiting: a FIFO that holds
// one byte while any is queued, and hangs up once the camera is gone. The poll shim asks for
// it with kEventSignalRequest on the node itself, since the node is a plain file to the
// process that opened it.
struct EventSignalPath {
    char path[256];
};
inline constexpr unsigned long kEventSignalRequest = _IOR('~', 1, EventSignalPath);

// The V4L2 control events of every open handle of one emulated camera, kept as v4l2-event.c
// keeps them for uvcvideo: one slot per subscribed control (uvc_v4l2.c,
// uvc_ioctl_subscribe_event subscribes with no elements, which v4l2_event_subscribe makes
// one), a newer event for a waiting one replacing its payload and joining its changes
// (v4l2-ctrls-core.c, v4l2_ctrl_replace) and moving it to the end of the handle's queue
// (v4l2-event.c, __v4l2_event_queue_fh). Not locked: the camera's lock covers it.
class ControlEventHandles {
  public:
    // An open handle: the umockdev client of its connection.
    using Handle = const void*;

    explicit ControlEventHandles(std::filesystem::path signalFolder);
    ~ControlEventHandles();
    ControlEventHandles(const ControlEventHandles&) = delete;
    ControlEventHandles& operator=(const ControlEventHandles&) = delete;

    // These return the errno the ioctl answers, 0 for success.
    int subscribe(Handle handle, const v4l2_event_subscription& subscription);
    int unsubscribe(Handle handle, const v4l2_event_subscription& subscription);
    int dequeue(Handle handle, v4l2_event& event);
    int signalPath(Handle handle, EventSignalPath& answer);

    bool subscribed(Handle handle, std::uint32_t id) const;
    // Queues event for handle if it is subscribed to the event's control.
    void queue(Handle handle, const v4l2_event& event);
    // Queues event for every subscriber of its control but the originator (another program
    // is none of them), who gets it only when it asked for feedback or the control's flags
    // changed (uvc_ctrl.c, uvc_ctrl_send_event).
    void send(Handle originator, const v4l2_event& event);

    // Whether the camera went away under the handle.
    bool hungUp(Handle handle) const;

    // The handle was closed, or a new one takes its place.
    void forget(Handle handle);
    // The camera is gone: every handle's events are dropped and its signal hangs up, as
    // video_unregister_device wakes every waiter with POLLERR | POLLHUP.
    void hangUp();

  private:
    struct Subscription {
        std::uint32_t flags = 0;
        bool waiting = false;
        v4l2_event event{};
    };
    struct Events {
        std::map<std::uint32_t, Subscription> subscriptions;  // by control id
        std::list<std::uint32_t> available;                   // waiting controls, oldest first
        std::uint32_t sequence = 0;
        bool gone = false;
        std::filesystem::path signal;
        int signalFd = -1;  // read and written here, so the byte can be taken back
    };

    void raiseSignal(Events& events);
    void lowerSignal(Events& events);
    static void closeSignal(Events& events);

    std::filesystem::path folder_;
    unsigned nextSignal_ = 0;
    std::map<Handle, Events> handles_;
};

}  // namespace tando::testing

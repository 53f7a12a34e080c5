/*
 * Keeps a record for each handle: one slot per subscribed control, and a list of the control ids
 * whose slot holds an undelivered event, in the order dequeue hands them out. send chooses the
 * handles that hear of a change and passes each to queue, which fills the slot. Pollers watch a
 * FIFO that signalPath makes on request; it is written when an event joins an empty list and read
 * back when the list runs empty. After hangUp a record stays, marked gone, until forget drops it.
 */
#include "emulated_control_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace tando::testing {

ControlEventHandles::ControlEventHandles(std::filesystem::path signalFolder)
    : folder_(std::move(signalFolder)) {}

ControlEventHandles::~ControlEventHandles() {
    hangUp();
}

int ControlEventHandles::subscribe(Handle handle, const v4l2_event_subscription& subscription) {
    auto& events = handles_[handle];
    if (events.gone) {
        return ENODEV;
    }
    // Subscribing again keeps what is waiting (v4l2-event.c, v4l2_event_subscribe).
    events.subscriptions.try_emplace(subscription.id).first->second.flags = subscription.flags;
    return 0;
}

int ControlEventHandles::unsubscribe(Handle handle, const v4l2_event_subscription& subscription) {
    auto& events = handles_[handle];
    // By value, since the loop below passes the key of the very map node that erase destroys. Id
    // and slot go together, because dequeue looks up the listed id with at().
    const auto drop = [&](std::uint32_t id) {
        events.available.remove(id);
        events.subscriptions.erase(id);
    };
    if (subscription.type == V4L2_EVENT_ALL) {
        while (!events.subscriptions.empty()) {
            drop(events.subscriptions.begin()->first);
        }
    } else {
        drop(subscription.id);
    }
    if (events.available.empty()) {
        lowerSignal(events);
    }
    return 0;
}

int ControlEventHandles::dequeue(Handle handle, v4l2_event& event) {
    auto& events = handles_[handle];
    if (events.available.empty()) {
        return ENOENT;
    }
    auto& subscription = events.subscriptions.at(events.available.front());
    events.available.pop_front();
    // The old payload stays in the slot; with waiting off, the next queue call overwrites it whole
    // and does not join its changes.
    subscription.waiting = false;
    event = subscription.event;
    // Counted after the pop: with three waiting, the first event says 2 and the last 0.
    event.pending = static_cast<std::uint32_t>(events.available.size());
    if (events.available.empty()) {
        lowerSignal(events);
    }
    return 0;
}

int ControlEventHandles::signalPath(Handle handle, EventSignalPath& answer) {
    auto& events = handles_[handle];
    if (events.gone) {
        return ENODEV;
    }
    if (events.signalFd < 0) {
        events.signal = folder_ / std::to_string(nextSignal_++);
        std::filesystem::create_directories(folder_);
        if (::mkfifo(events.signal.c_str(), 0600) != 0) {
            return errno;
        }
        // Held open for reading and writing: the handle's end can open at any time, and the
        // byte can be taken back once the queue is empty.
        events.signalFd = ::open(events.signal.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (events.signalFd < 0) {
            return errno;
        }
        // Events queued before the FIFO existed wrote nothing, so a poller would miss them without
        // this.
        if (!events.available.empty()) {
            raiseSignal(events);
        }
    }
    const std::string path = events.signal.string();
    if (path.size() >= sizeof answer.path) {
        return ENAMETOOLONG;
    }
    std::memset(answer.path, 0, sizeof answer.path);
    std::memcpy(answer.path, path.data(), path.size());
    return 0;
}

void ControlEventHandles::queue(Handle handle, const v4l2_event& event) {
    auto& events = handles_[handle];
    const auto found = events.subscriptions.find(event.id);
    if (events.gone || found == events.subscriptions.end()) {
        return;
    }
    auto& subscription = found->second;
    // Replaced events are counted too: on a fresh handle, two changes of one control before a
    // dequeue arrive as one event with sequence 2.
    ++events.sequence;
    if (subscription.waiting) {
        const std::uint32_t changes = subscription.event.u.ctrl.changes;
        subscription.event.u.ctrl = event.u.ctrl;
        subscription.event.u.ctrl.changes |= changes;
        events.available.remove(event.id);
    } else {
        subscription.event = event;
        subscription.waiting = true;
    }
    subscription.event.sequence = events.sequence;
    ::clock_gettime(CLOCK_MONOTONIC, &subscription.event.timestamp);
    const bool wasEmpty = events.available.empty();
    events.available.push_back(event.id);
    if (wasEmpty) {
        raiseSignal(events);
    }
}

void ControlEventHandles::send(Handle originator, const v4l2_event& event) {
    for (auto& [handle, events] : handles_) {
        const auto found = events.subscriptions.find(event.id);
        if (found == events.subscriptions.end()) {
            continue;
        }
        // A change of the value alone skips the originator unless its subscription allows
        // feedback. An originator that matches no handle here leaves nobody out.
        if (handle != originator || (found->second.flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK) ||
            (event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_FLAGS)) {
            queue(handle, event);
        }
    }
}

bool ControlEventHandles::subscribed(Handle handle, std::uint32_t id) const {
    const auto found = handles_.find(handle);
    return found != handles_.end() && found->second.subscriptions.contains(id);
}

bool ControlEventHandles::hungUp(Handle handle) const {
    const auto found = handles_.find(handle);
    return found != handles_.end() && found->second.gone;
}

// Needed before a handle value is used again, or the new handle would inherit the old one's
// subscriptions and gone mark.
void ControlEventHandles::forget(Handle handle) {
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
        return;
    }
    closeSignal(found->second);
    handles_.erase(found);
}

void ControlEventHandles::hangUp() {
    for (auto& [handle, events] : handles_) {
        events.gone = true;
        events.available.clear();
        events.subscriptions.clear();
        closeSignal(events);
    }
}

void ControlEventHandles::raiseSignal(Events& events) {
    if (events.signalFd >= 0) {
        const char one = 1;
        [[maybe_unused]] auto written = ::write(events.signalFd, &one, 1);
    }
}

void ControlEventHandles::lowerSignal(Events& events) {
    if (events.signalFd >= 0) {
        char byte = 0;
        // A blocking read could hang here: unsubscribe also comes with nothing waiting, and this
        // very descriptor holds the write end open.
        [[maybe_unused]] auto read = ::read(events.signalFd, &byte, 1);
    }
}

void ControlEventHandles::closeSignal(Events& events) {
    if (events.signalFd < 0) {
        return;
    }
    // The last writer leaving is what the handle's end sees as the hang-up.
    ::close(events.signalFd);
    // A second call, as from the destructor after hangUp, then returns early and does not close a
    // number that may be in use again.
    events.signalFd = -1;
    std::filesystem::remove(events.signal);
}

}  // namespace tando::testing

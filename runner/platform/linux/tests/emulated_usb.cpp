#include "emulated_usb.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <linux/videodev2.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "emulated_control_events.h"
#include "platform/uvc_wire.h"
#include "poll_shim_path.h"

namespace tando::testing {

namespace {

// One UVC camera: Video Control interface 0 with camera terminal 1 and processing unit 2.
const std::vector<std::uint8_t> kDescriptors = {
    // device
    0x12, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x16, 0x2B, 0x89, 0x66, 0x00, 0x01, 0x01, 0x02,
    0x00, 0x01,
    // configuration, 78 bytes in all
    0x09, 0x02, 0x4E, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA,
    // Video Control interface 0
    0x09, 0x04, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x00,
    // its header, then camera terminal 1, processing unit 2 and an output terminal
    0x0D, 0x24, 0x01, 0x00, 0x01, 0x33, 0x00, 0x80, 0x8D, 0x5B, 0x00, 0x01, 0x01, 0x12, 0x24, 0x02,
    0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x00, 0x0B,
    0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02, 0x5F, 0x15, 0x00, 0x09, 0x24, 0x03, 0x03, 0x01, 0x01,
    0x00, 0x02, 0x00,
    // Video Streaming interface 1
    0x09, 0x04, 0x01, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00};

constexpr std::uint8_t kCameraTerminal = 1;
constexpr std::uint8_t kGetInfo = 0x86;
constexpr std::uint8_t kProcessingUnit = 2;

// What the camera answers to GET_INFO: GET and SET supported, and for a control it may
// change by itself, auto-update.
constexpr std::uint8_t kInfoGetSet = 0x03;
constexpr std::uint8_t kInfoAutoUpdate = 0x08;

struct Control {
    const char* name;
    std::uint32_t cid;
    std::uint8_t entity;
    std::uint8_t selector;
    std::uint16_t size;
    std::int32_t minimum, maximum, step, value;
    std::uint8_t info;
};

std::vector<Control> cameraControls() {
    constexpr std::uint8_t plain = kInfoGetSet;
    constexpr std::uint8_t autoUpdate = kInfoGetSet | kInfoAutoUpdate;
    return {
        {"backlight", V4L2_CID_BACKLIGHT_COMPENSATION, kProcessingUnit, 0x01, 2, 0, 2, 1, 1, plain},
        {"contrast", V4L2_CID_CONTRAST, kProcessingUnit, 0x03, 2, 0, 95, 1, 32, plain},
        {"saturation", V4L2_CID_SATURATION, kProcessingUnit, 0x07, 2, 0, 100, 1, 64, plain},
        {"wb-temp", V4L2_CID_WHITE_BALANCE_TEMPERATURE, kProcessingUnit, 0x0A, 2, 2800, 6500, 1,
         4600, autoUpdate},
        {"wb-auto", V4L2_CID_AUTO_WHITE_BALANCE, kProcessingUnit, 0x0B, 1, 0, 1, 1, 1, plain},
        // menu: 1 manual and 3 aperture priority offered; starts in aperture priority
        {"ae-mode", V4L2_CID_EXPOSURE_AUTO, kCameraTerminal, 0x02, 1, 0, 3, 1, 3, plain},
        {"exposure", V4L2_CID_EXPOSURE_ABSOLUTE, kCameraTerminal, 0x04, 4, 1, 5000, 1, 156,
         autoUpdate},
    };
}

// The temperature the camera's automatic white balance settles on for the scene it sees.
constexpr std::int32_t kAutoWbTemperature = 4600;

std::uint32_t readLe(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length && i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

// A NULL-terminated list of words for the umockdev calls that take one.
std::vector<gchar*> toArgv(std::vector<std::string>& words) {
    std::vector<gchar*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// What uvcvideo makes of a written integer: rounded to the step from the minimum, then
// clamped into range as an unsigned value, without an error (uvc_ctrl.c, uvc_ctrl_set).
std::int32_t clampedLikeUvcvideo(const Control& control, std::int32_t value) {
    const auto step = static_cast<std::uint32_t>(control.step > 0 ? control.step : 1);
    const auto offset =
        static_cast<std::uint32_t>(value) - static_cast<std::uint32_t>(control.minimum);
    const std::uint32_t rounded =
        static_cast<std::uint32_t>(control.minimum) + (offset + step / 2) / step * step;
    return static_cast<std::int32_t>(std::clamp(rounded,
                                                static_cast<std::uint32_t>(control.minimum),
                                                static_cast<std::uint32_t>(control.maximum)));
}

// The automatic-exposure menu items this camera offers: manual and aperture priority.
bool aeModeOffered(std::int32_t index) {
    return index == V4L2_EXPOSURE_MANUAL || index == V4L2_EXPOSURE_APERTURE_PRIORITY;
}

// What uvcvideo remembers of a camera's controls. It asks the camera's GET_INFO once per
// control, at probe (uvc_ctrl.c, uvc_ctrl_get_flags), and from then on re-reads from the camera
// only the controls the answer marks auto-update: every transaction, a write's or a read's,
// ends by marking them unloaded (uvc_ctrl_commit_entity), so the next read, the one that builds
// a follower's event after an automatic mode was written included, goes to the camera. Every
// other control it serves from what it last read or wrote (__uvc_ctrl_load_cur).
class UvcvideoCache {
  public:
    std::int32_t read(const Control& control) {
        if (autoUpdates(control)) {
            return control.value;
        }
        return values_.try_emplace(control.cid, control.value).first->second;
    }
    void wrote(const Control& control) {
        if (!autoUpdates(control)) {
            values_[control.cid] = control.value;
        }
    }
    // Whether a read is answered without asking the camera.
    bool serves(const Control& control) {
        return !autoUpdates(control) && values_.contains(control.cid);
    }
    void forget() {
        values_.clear();
        info_.clear();
    }

  private:
    bool autoUpdates(const Control& control) {
        return (info_.try_emplace(control.cid, control.info).first->second & kInfoAutoUpdate) != 0;
    }

    std::map<std::uint32_t, std::int32_t> values_;
    std::map<std::uint32_t, std::uint8_t> info_;  // the camera's GET_INFO answers
};

// A write the camera has received and not yet answered; its caller stays blocked meanwhile.
struct HeldWrite {
    UMockdevIoctlClient* client;
    UMockdevIoctlData* payload;
    ~HeldWrite() {
        umockdev_ioctl_data_unref(payload);
        g_object_unref(client);
    }
};

}  // namespace

struct EmulatedUsb::Camera {
    Camera(std::mutex* lock, std::string path, const std::filesystem::path& eventSignals)
        : mutex(lock), node(std::move(path)), events(eventSignals) {}

    std::mutex* mutex;
    std::string node;
    WriteObserver observer;
    std::vector<Control> controls = cameraControls();
    std::vector<std::string> journal;
    bool busy = false;
    std::vector<gulong> reapable;  // client addresses of completed URBs
    std::vector<gulong> inFlight;  // client addresses of URBs the camera leaves unanswered
    UvcvideoCache driverCache;
    bool stopsAnswering = false;  // control transfers get no answer
    bool refusesWrites = false;   // every write stalls
    bool unanswered = false;      // the call just served reached such a camera
    int callsInFlight = 0;
    std::condition_variable* callStarted = nullptr;
    bool holdsNextWrite = false;
    std::unique_ptr<HeldWrite> heldWrite;  // carried out only when answered
    bool claimed = false;                  // an interface claimed through usbfs
    std::function<void()> onWritten;       // run once, under the lock, at the next write
    std::function<void()> onConnect;       // what the kernel's probe at USBDEVFS_CONNECT does
    ControlEventHandles events;
    bool controlEvents = true;  // else subscriptions are refused
    int opens = 0;
    // Handles of the other program that the emulated bus plays: their writes reach the camera
    // but not the journal.
    std::set<ControlEventHandles::Handle> otherPrograms;

    template <typename Match>
    Control* find(Match match) {
        for (auto& control : controls) {
            if (match(control)) {
                return &control;
            }
        }
        return nullptr;
    }
    Control* byCid(std::uint32_t cid) {
        return find([cid](const Control& c) { return c.cid == cid; });
    }
    Control* byUnit(std::uint8_t entity, std::uint8_t selector) {
        return find([=](const Control& c) { return c.entity == entity && c.selector == selector; });
    }
    // What the camera does with a value it takes: automatic white balance switched on settles
    // on the camera's own temperature.
    void take(Control& control, std::int32_t value) {
        control.value = value;
        if (control.cid == V4L2_CID_AUTO_WHITE_BALANCE && value == 1) {
            byCid(V4L2_CID_WHITE_BALANCE_TEMPERATURE)->value = kAutoWbTemperature;
        }
    }
    void write(Control& control, std::int32_t value) {
        take(control, value);
        journal.push_back(std::string(control.name) + "=" + std::to_string(value));
        if (onWritten) {
            std::exchange(onWritten, nullptr)();
        }
        if (observer) {
            observer(node, journal.back());
        }
    }

    // uvcvideo gives a control transfer 5 s (UVC_CTRL_CONTROL_TIMEOUT) and then fails the
    // ioctl with the transfer's ETIMEDOUT (uvc_video.c, uvc_query_ctrl).
    int noAnswer() {
        unanswered = true;
        return ETIMEDOUT;
    }

    // A control whose automatic master is not in manual mode, as uvcvideo reads the master
    // (uvc_ctrl.c, uvc_ctrl_is_accessible): a write to it is refused with EACCES.
    bool inactiveInManualMode(const Control& control) {
        std::int32_t manual = 0;
        const Control* master = masterOf(control, manual);
        return master && driverCache.read(*master) != manual;
    }

    // The automatic control that control follows, and its value for manual; uvcvideo's
    // mappings name it master_id and master_manual.
    Control* masterOf(const Control& control, std::int32_t& manual) {
        if (control.cid == V4L2_CID_EXPOSURE_ABSOLUTE) {
            manual = V4L2_EXPOSURE_MANUAL;
            return byCid(V4L2_CID_EXPOSURE_AUTO);
        }
        manual = 0;
        return control.cid == V4L2_CID_WHITE_BALANCE_TEMPERATURE
                   ? byCid(V4L2_CID_AUTO_WHITE_BALANCE)
                   : nullptr;
    }

    Control* followerOf(const Control& master) {
        return find([&](const Control& c) {
            std::int32_t manual = 0;
            return masterOf(c, manual) == &master;
        });
    }

    // A control event as uvcvideo fills it (uvc_ctrl.c, uvc_ctrl_fill_event).
    v4l2_event controlEvent(const Control& control, std::int32_t value, std::uint32_t changes) {
        v4l2_event event{};
        event.type = V4L2_EVENT_CTRL;
        event.id = control.cid;
        auto& about = event.u.ctrl;
        about.value = value;
        about.changes = changes;
        about.type = control.cid == V4L2_CID_AUTO_WHITE_BALANCE ? V4L2_CTRL_TYPE_BOOLEAN
                     : control.cid == V4L2_CID_EXPOSURE_AUTO    ? V4L2_CTRL_TYPE_MENU
                                                                : V4L2_CTRL_TYPE_INTEGER;
        about.flags = inactiveInManualMode(control) ? V4L2_CTRL_FLAG_INACTIVE : 0;
        about.minimum = control.minimum;
        about.maximum = control.maximum;
        about.step = control.step;
        for (const auto& powerUp : cameraControls()) {
            if (powerUp.cid == control.cid) {
                about.default_value = powerUp.value;
            }
        }
        return event;
    }

    // What uvcvideo tells the subscribers after one successful set of the controls written
    // (uvc_ctrl.c, uvc_ctrl_send_events): every control set, changed or not, with its value,
    // and its flags too when its master was set with it; the follower of a master set
    // without it, its flags and value, to every subscriber, the writer included
    // (uvc_ctrl_send_slave_event).
    void sendControlEvents(ControlEventHandles::Handle originator,
                           const std::vector<const Control*>& written) {
        const auto setWithThem = [&](const Control* control) {
            return control && std::find(written.begin(), written.end(), control) != written.end();
        };
        for (const Control* control : written) {
            if (const Control* follower = followerOf(*control);
                follower && !setWithThem(follower)) {
                events.send(originator,
                            controlEvent(*follower, driverCache.read(*follower),
                                         V4L2_EVENT_CTRL_CH_FLAGS | V4L2_EVENT_CTRL_CH_VALUE));
            }
            std::int32_t manual = 0;
            const std::uint32_t changes =
                V4L2_EVENT_CTRL_CH_VALUE |
                (setWithThem(masterOf(*control, manual)) ? V4L2_EVENT_CTRL_CH_FLAGS : 0);
            events.send(originator, controlEvent(*control, control->value, changes));
        }
    }

    // The event ioctls of caller's handle: uvcvideo subscribes to control events alone, of
    // controls the camera has (uvc_v4l2.c, uvc_ioctl_subscribe_event); a driver without
    // events has no subscribe operation, and v4l2-ioctl.c answers ENOTTY.
    int eventIoctl(gulong request, std::uint8_t* data, ControlEventHandles::Handle caller) {
        if (request == VIDIOC_DQEVENT) {
            return events.dequeue(caller, *reinterpret_cast<v4l2_event*>(data));
        }
        if (!controlEvents) {
            return ENOTTY;
        }
        const auto& subscription = *reinterpret_cast<v4l2_event_subscription*>(data);
        if (request == VIDIOC_UNSUBSCRIBE_EVENT) {
            return events.unsubscribe(caller, subscription);
        }
        Control* control = byCid(subscription.id);
        if (subscription.type != V4L2_EVENT_CTRL || !control) {
            return EINVAL;
        }
        // Only a new subscription tells the current value (v4l2-event.c, v4l2_event_subscribe:
        // one already there is kept as it is; uvc_ctrl.c, uvc_ctrl_add_event).
        const bool added = !events.subscribed(caller, subscription.id);
        if (const int error = events.subscribe(caller, subscription); error != 0) {
            return error;
        }
        if (added && (subscription.flags & V4L2_EVENT_SUB_FL_SEND_INITIAL)) {
            events.queue(caller, controlEvent(*control, driverCache.read(*control),
                                              V4L2_EVENT_CTRL_CH_FLAGS | V4L2_EVENT_CTRL_CH_VALUE));
        }
        return 0;
    }

    // V4L2 ioctls as uvcvideo answers them. Returns the errno, 0 for success.
    int v4l2(gulong request, std::uint8_t* data, ControlEventHandles::Handle caller) {
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* capability = reinterpret_cast<v4l2_capability*>(data);
                std::memset(capability, 0, sizeof *capability);
                std::strcpy(reinterpret_cast<char*>(capability->driver), "uvcvideo");
                capability->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                capability->capabilities = capability->device_caps | V4L2_CAP_DEVICE_CAPS;
                return 0;
            }
            case VIDIOC_QUERYCTRL: {
                auto* query = reinterpret_cast<v4l2_queryctrl*>(data);
                const Control* control = byCid(query->id);
                if (!control) {
                    return EINVAL;
                }
                query->minimum = control->minimum;
                query->maximum = control->maximum;
                query->step = control->step;
                query->flags = 0;
                for (const auto& powerUp : cameraControls()) {
                    if (powerUp.cid == control->cid) {
                        query->default_value = powerUp.value;
                    }
                }
                return 0;
            }
            case VIDIOC_QUERYMENU: {
                auto* item = reinterpret_cast<v4l2_querymenu*>(data);
                const bool offered = item->id == V4L2_CID_EXPOSURE_AUTO &&
                                     aeModeOffered(static_cast<std::int32_t>(item->index));
                return offered ? 0 : EINVAL;
            }
            case VIDIOC_G_CTRL: {
                auto* value = reinterpret_cast<v4l2_control*>(data);
                Control* control = byCid(value->id);
                if (!control) {
                    return EINVAL;
                }
                if (stopsAnswering && !driverCache.serves(*control)) {
                    return noAnswer();
                }
                value->value = driverCache.read(*control);
                return 0;
            }
            case VIDIOC_S_CTRL: {
                auto* value = reinterpret_cast<v4l2_control*>(data);
                Control* control = byCid(value->id);
                if (!control) {
                    return EINVAL;
                }
                if (inactiveInManualMode(*control)) {
                    return EACCES;
                }
                // A menu item the camera does not offer (uvc_ctrl.c, uvc_ctrl_set).
                if (control->cid == V4L2_CID_EXPOSURE_AUTO && !aeModeOffered(value->value)) {
                    return EINVAL;
                }
                if (stopsAnswering) {
                    return noAnswer();
                }
                // A stall whose cause the camera does not say (uvc_video.c, uvc_query_ctrl).
                if (refusesWrites) {
                    return EPIPE;
                }
                value->value = clampedLikeUvcvideo(*control, value->value);
                if (otherPrograms.contains(caller)) {
                    take(*control, value->value);
                } else {
                    write(*control, value->value);
                }
                driverCache.wrote(*control);
                sendControlEvents(caller, {control});
                return 0;
            }

            case VIDIOC_SUBSCRIBE_EVENT:
            case VIDIOC_UNSUBSCRIBE_EVENT:
            case VIDIOC_DQEVENT:
                return eventIoctl(request, data, caller);
            default:
                return ENOTTY;
        }
    }

    // VIDIOC_S_EXT_CTRLS with its controls, as v4l2-ioctl.c checks the batch before uvcvideo
    // sees it (check_ext_ctrls): every control must belong to the class that ctrl_class names
    // as V4L2_CTRL_ID2WHICH gives it (0x980000 for the user class), or ctrl_class asks for the
    // current values (0). A class's own control ID (0x980001) in its place, as Chromium passes
    // it, matches no control: EINVAL with error_idx at count, and nothing is set. A batch that
    // passes is set as one transaction (uvc_v4l2.c, uvc_ioctl_s_try_ext_ctrls).
    int setExtControls(v4l2_ext_controls& batch, std::span<v4l2_ext_control> values,
                       ControlEventHandles::Handle caller) {
        if (batch.which != V4L2_CTRL_WHICH_CUR_VAL) {
            for (const auto& value : values) {
                if (V4L2_CTRL_ID2WHICH(value.id) != batch.which) {
                    batch.error_idx = batch.count;
                    return EINVAL;
                }
            }
        }
        std::vector<Control*> written;
        for (std::size_t i = 0; i < values.size(); ++i) {
            Control* control = byCid(values[i].id);
            const int error =
                !control                                                                    ? EINVAL
                : inactiveInManualMode(*control)                                            ? EACCES
                : control->cid == V4L2_CID_EXPOSURE_AUTO && !aeModeOffered(values[i].value) ? EINVAL
                                                                                            : 0;
            if (error != 0) {
                batch.error_idx = static_cast<std::uint32_t>(i);
                return error;
            }
            written.push_back(control);
        }
        if (stopsAnswering) {
            return noAnswer();
        }
        if (refusesWrites && !written.empty()) {
            return EPIPE;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i].value = clampedLikeUvcvideo(*written[i], values[i].value);
            if (otherPrograms.contains(caller)) {
                take(*written[i], values[i].value);
            } else {
                write(*written[i], values[i].value);
            }
            driverCache.wrote(*written[i]);
        }
        sendControlEvents(caller, {written.begin(), written.end()});
        return 0;
    }

    // A control transfer on the default pipe: setup packet, then its data. Returns the
    // number of data bytes transferred, or a negative errno (a stall is EPIPE).
    int transfer(std::uint8_t* setup, std::uint8_t* data) {
        const std::uint8_t type = setup[0];
        const std::uint8_t request = setup[1];
        const std::uint16_t value = setup[2] | (setup[3] << 8);
        const std::uint16_t index = setup[4] | (setup[5] << 8);
        const std::uint16_t length = setup[6] | (setup[7] << 8);
        if (type == 0x80 && request == 0x06 && (value >> 8) == 0x02) {  // configuration
            const std::size_t total = kDescriptors.size() - 18;
            const std::size_t count = length < total ? length : total;
            std::memcpy(data, kDescriptors.data() + 18, count);
            return static_cast<int>(count);
        }
        Control* control = byUnit(index >> 8, value >> 8);
        if (!control || (index & 0xFF) != 0) {
            return -EPIPE;
        }
        if (type == platform::kRequestTypeSet && request == platform::kSetCur) {
            write(*control, static_cast<std::int32_t>(readLe(data, length)));
            return length;
        }
        if (type == platform::kRequestTypeGet && request == kGetInfo && length >= 1) {
            data[0] = control->info;
            return 1;
        }
        if (type != platform::kRequestTypeGet || request != platform::kGetCur) {
            return -EPIPE;
        }
        const std::size_t count = length < control->size ? length : control->size;
        for (std::size_t i = 0; i < count; ++i) {
            data[i] = static_cast<std::uint8_t>(control->value >> (8 * i));
        }
        return static_cast<int>(count);
    }

    // A URB to a camera that no longer answers is accepted and then stays in flight: usbfs
    // gives URBs no time-out of its own (devio.c, proc_do_submiturb), unlike the kernel's
    // synchronous transfers (message.c, usb_start_wait_urb). Only a discard ends it.
    int submitUnanswered(gulong urbAddress) {
        inFlight.push_back(urbAddress);
        return 0;
    }

    // devio.c, proc_unlinkurb: a URB still in flight is killed (urb.c, usb_kill_urb), which
    // completes it with -ENOENT for the next reap; any other address is EINVAL.
    int discard(UMockdevIoctlData* argument) {
        gulong urbAddress = 0;
        std::memcpy(&urbAddress, argument->data, sizeof urbAddress);
        const auto found = std::find(inFlight.begin(), inFlight.end(), urbAddress);
        if (found == inFlight.end()) {
            return EINVAL;
        }
        GError* error = nullptr;
        UMockdevIoctlData* killed =
            umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), &error);
        if (!killed) {
            g_clear_error(&error);
            return EFAULT;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(killed->data);
        urb->status = -ENOENT;
        urb->actual_length = 0;
        umockdev_ioctl_data_unref(killed);
        inFlight.erase(found);
        reapable.push_back(urbAddress);
        return 0;
    }

    // usbfs ioctls as the kernel answers them for a device no driver holds.
    int usbfs(gulong request, UMockdevIoctlData* argument) {
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES:
                std::memset(argument->data, 0, static_cast<std::size_t>(argument->data_len));
                return 0;
            case USBDEVFS_CLAIMINTERFACE:
                if (busy) {
                    return EBUSY;
                }
                claimed = true;
                return 0;
            case USBDEVFS_RELEASEINTERFACE:
                claimed = false;
                return 0;
            case USBDEVFS_IOCTL: {
                // devio.c, proc_ioctl: CONNECT probes an interface that no driver holds.
                const auto* command = reinterpret_cast<usbdevfs_ioctl*>(argument->data);
                if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT) && !claimed &&
                    onConnect) {
                    std::exchange(onConnect, nullptr)();
                }
                return 0;
            }
            case USBDEVFS_SUBMITURB: {
                auto* urb = reinterpret_cast<usbdevfs_urb*>(argument->data);
                const gulong urbAddress = argument->client_addr;
                if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
                    return EINVAL;
                }
                if (stopsAnswering) {
                    return submitUnanswered(urbAddress);
                }
                GError* error = nullptr;
                UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
                    argument, offsetof(usbdevfs_urb, buffer), urb->buffer_length, &error);
                if (!buffer) {
                    g_clear_error(&error);
                    return EFAULT;
                }
                const int result = transfer(buffer->data, buffer->data + 8);
                urb->status = result < 0 ? result : 0;
                urb->actual_length = result < 0 ? 0 : result;
                umockdev_ioctl_data_unref(buffer);
                reapable.push_back(urbAddress);
                return 0;
            }
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY: {
                if (reapable.empty()) {
                    return EAGAIN;
                }
                const std::uint64_t address = reapable.front();
                reapable.erase(reapable.begin());
                std::memcpy(argument->data, &address, sizeof address);
                return 0;
            }
            case USBDEVFS_DISCARDURB:
                return discard(argument);
            default:
                return ENOTTY;
        }
    }
};

namespace {

constexpr guint kUvcControlTimeoutMs = 5000;

// A call the camera leaves unanswered, completed by the driver's time-out. The calling thread
// stays blocked in its ioctl until then; other calls are served meanwhile.
struct UnansweredCall {
    EmulatedUsb::Camera* camera;
    UMockdevIoctlClient* client;
    UMockdevIoctlData* payload;
    int error;
};

gboolean answerUnanswered(gpointer data) {
    auto* call = static_cast<UnansweredCall*>(data);
    umockdev_ioctl_client_complete(call->client, -1, call->error);
    return G_SOURCE_REMOVE;
}

void forgetUnanswered(gpointer data) {
    auto* call = static_cast<UnansweredCall*>(data);
    {
        std::lock_guard lock(*call->camera->mutex);
        --call->camera->callsInFlight;
    }
    if (call->payload) {
        umockdev_ioctl_data_unref(call->payload);
    }
    g_object_unref(call->client);
    delete call;
}

void answerLater(EmulatedUsb::Camera* camera, UMockdevIoctlClient* client,
                 UMockdevIoctlData* payload, int error) {
    auto* call = new UnansweredCall{camera, static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
                                    payload, error};
    GSource* source = g_timeout_source_new(kUvcControlTimeoutMs);
    g_source_set_callback(source, answerUnanswered, call, forgetUnanswered);
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

// VIDIOC_S_EXT_CTRLS: the controls sit behind a pointer of the caller's, fetched here.
int extControls(EmulatedUsb::Camera& camera, UMockdevIoctlData* payload,
                UMockdevIoctlClient* client) {
    auto& batch = *reinterpret_cast<v4l2_ext_controls*>(payload->data);
    if (batch.count == 0) {
        return camera.setExtControls(batch, {}, client);
    }
    GError* error = nullptr;
    UMockdevIoctlData* values =
        umockdev_ioctl_data_resolve(payload, offsetof(v4l2_ext_controls, controls),
                                    batch.count * sizeof(v4l2_ext_control), &error);
    if (!values) {
        g_clear_error(&error);
        return EFAULT;
    }
    const int result = camera.setExtControls(
        batch, {reinterpret_cast<v4l2_ext_control*>(values->data), batch.count}, client);
    umockdev_ioctl_data_unref(values);
    return result;
}

gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* camera = static_cast<EmulatedUsb::Camera*>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    // The argument arrives as the caller's pointer; what it points to is fetched on demand and
    // written back when the call completes.
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* payload = nullptr;
    if (const std::size_t size = _IOC_SIZE(request); size > 0) {
        GError* problem = nullptr;
        payload = umockdev_ioctl_data_resolve(argument, 0, size, &problem);
        g_clear_error(&problem);
    }
    int error = EFAULT;
    if (payload || _IOC_SIZE(request) == 0) {
        std::lock_guard lock(*camera->mutex);
        if (request == VIDIOC_S_CTRL && std::exchange(camera->holdsNextWrite, false)) {
            camera->heldWrite = std::make_unique<HeldWrite>(
                static_cast<UMockdevIoctlClient*>(g_object_ref(client)), payload);
            ++camera->callsInFlight;
            camera->callStarted->notify_all();
            return TRUE;
        }
        if (request == kEventSignalRequest) {
            error = camera->events.signalPath(client,
                                              *reinterpret_cast<EventSignalPath*>(payload->data));
        } else if (request == kOtherProgramRequest) {
            camera->otherPrograms.insert(client);
            error = 0;
        } else if (_IOC_TYPE(request) == 'V' && camera->events.hungUp(client)) {
            // A handle of a camera that is gone (v4l2-dev.c, v4l2_ioctl).
            error = ENODEV;
        } else if (request == VIDIOC_S_EXT_CTRLS) {
            error = extControls(*camera, payload, client);
        } else if (_IOC_TYPE(request) == 'V') {
            error = camera->v4l2(request, payload->data, client);
        } else {
            error = camera->usbfs(request, payload ? payload : argument);
        }
        if (std::exchange(camera->unanswered, false)) {
            ++camera->callsInFlight;
            camera->callStarted->notify_all();
            answerLater(camera, client, payload, error);
            return TRUE;
        }
    }
    umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
    if (payload) {
        umockdev_ioctl_data_unref(payload);
    }
    return TRUE;
}

// Ends the held write: carried out and answered, or, the camera gone, failed at once with
// ENODEV and nothing written, as the host controller gives the transfer back and uvcvideo
// fails the ioctl.
gboolean endHeldWrite(EmulatedUsb::Camera* camera, bool carriedOut) {
    std::unique_ptr<HeldWrite> held;
    int error = ENODEV;
    {
        std::lock_guard lock(*camera->mutex);
        held = std::move(camera->heldWrite);
        if (!held) {
            return G_SOURCE_REMOVE;
        }
        --camera->callsInFlight;
        if (carriedOut) {
            error = camera->v4l2(VIDIOC_S_CTRL, held->payload->data, held->client);
            camera->unanswered = false;
        }
    }
    umockdev_ioctl_client_complete(held->client, error == 0 ? 0 : -1, error);
    return G_SOURCE_REMOVE;
}
gboolean completeHeldWrite(gpointer data) {
    return endHeldWrite(static_cast<EmulatedUsb::Camera*>(data), true);
}
gboolean abandonHeldWrite(gpointer data) {
    return endHeldWrite(static_cast<EmulatedUsb::Camera*>(data), false);
}

// A handle opened. umockdev does not say when one is closed, and may give the next one the
// same client, so whatever that client had before is let go here.
void startHandle(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* camera = static_cast<EmulatedUsb::Camera*>(data);
    std::lock_guard lock(*camera->mutex);
    ++camera->opens;
    camera->events.forget(client);
    camera->otherPrograms.erase(client);
}

}  // namespace

EmulatedUsb::EmulatedUsb(const std::vector<std::string>& nodes) {
    testbed_ = umockdev_testbed_new();
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    for (const auto& node : nodes) {
        auto* camera =
            (cameras_[node] = std::make_unique<Camera>(&mutex_, node, eventSignalFolder(node)))
                .get();
        camera->callStarted = &callStarted_;
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handleIoctl), camera);
        g_signal_connect(handler, "client-connected", G_CALLBACK(startHandle), camera);
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler, &error)) {
            g_printerr("attach_ioctl %s: %s\n", node.c_str(), error->message);
            g_clear_error(&error);
        }
        handlers_.push_back(handler);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
        // This thread stands for the kernel and the camera, which answer whatever else the
        // machine runs: where allowed, it goes ahead of busy programs beside the tests, so
        // that the runner's transfer deadlines measure the runner, not the scheduler.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
        g_main_context_push_thread_default(context_);
        // Not g_main_loop_run: a quit that comes before the run has started is lost, and a
        // bus made and dropped at once, on a busy machine, would then never stop.
        while (!stopping_) {
            g_main_context_iteration(context_, TRUE);
        }
        g_main_context_pop_thread_default(context_);
    });
}

EmulatedUsb::~EmulatedUsb() {
    stopping_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    for (auto& [node, camera] : cameras_) {
        camera->heldWrite.reset();
    }
    g_object_unref(testbed_);
    for (auto* handler : handlers_) {
        g_object_unref(handler);
    }
    g_main_context_unref(context_);
}

std::string EmulatedUsb::preload() {
    // The poll shim ahead of the emulation, whose close goes straight to the C library.
    std::string libraries = std::string(pollShimPath()) + ":libumockdev-preload.so.0";
#ifdef TANDO_ASAN_RUNTIME
    // The sanitizer's runtime must come first among the preloaded libraries.
    libraries = std::string(TANDO_ASAN_RUNTIME) + ":" + libraries;
#endif
    return libraries;
}

bool EmulatedUsb::preloaded() {
    const char* value = std::getenv("LD_PRELOAD");
    return value && std::string_view(value).find("libumockdev-preload") != std::string_view::npos;
}

std::vector<std::pair<std::string, std::string>> EmulatedUsb::environment() const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::vector<std::pair<std::string, std::string>> env = {{"UMOCKDEV_DIR", root},
                                                            {"LD_PRELOAD", preload()}};
    g_free(root);
    return env;
}

std::filesystem::path EmulatedUsb::inTestbed(const std::string& path) const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::filesystem::path full = std::string(root) + path;
    g_free(root);
    return full;
}

void EmulatedUsb::createFolder(const std::string& path) {
    std::filesystem::create_directories(inTestbed(path));
}

std::filesystem::path EmulatedUsb::eventSignalFolder(const std::string& node) const {
    std::string name = node.substr(1);
    std::replace(name.begin(), name.end(), '/', '_');
    return inTestbed("/control-events/" + name);
}

void EmulatedUsb::createNode(const std::string& node) {
    // A plain file stands for the node; opening it reaches the ioctl handler of its path.
    const auto file = inTestbed(node);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream{file};
    applyAccess(node);
}

std::string EmulatedUsb::add(const EmulatedDevice& device) {
    const std::string devnode = usbfsNode(device);
    const auto dash = device.sysname.find('-');
    const std::string devpath = dash == std::string::npos ? "0" : device.sysname.substr(dash + 1);
    std::vector<std::string> attributes = {
        "idVendor",
        device.vendor,
        "idProduct",
        device.product,
        "busnum",
        std::to_string(device.bus),
        "devnum",
        std::to_string(device.deviceNumber),
        "devpath",
        devpath,
        "bConfigurationValue",
        "1",
        "speed",
        "480",
        "dev",
        "189:" + std::to_string((device.bus - 1) * 128 + device.deviceNumber - 1)};
    if (!device.productName.empty()) {
        attributes.insert(attributes.end(), {"product", device.productName});
    }
    std::vector<std::string> properties = {
        "DEVTYPE", "usb_device",
        "DEVNAME", devnode.substr(5),  // udev names nodes relative to /dev
        "BUSNUM",  std::to_string(device.bus),
        "DEVNUM",  std::to_string(device.deviceNumber),
        "PRODUCT", device.vendor + "/" + device.product + "/100"};
    if (!device.modelFromDatabase.empty()) {
        properties.insert(properties.end(), {"ID_MODEL_FROM_DATABASE", device.modelFromDatabase});
    }
    auto attributeArgv = toArgv(attributes);
    auto propertyArgv = toArgv(properties);
    // A machine with such a camera has uvcvideo loaded before the camera is plugged in.
    if (!device.videoNode.empty()) {
        createFolder("/sys/bus/usb/drivers/uvcvideo");
    }
    if (!device.videoNode.empty()) {
        std::lock_guard lock(mutex_);
        cameras_.at(device.videoNode)->controlEvents = device.controlEvents;
    }
    // As udev does, the node is there before the device is announced.
    createNode(devnode);
    gchar* syspath = umockdev_testbed_add_devicev(testbed_, "usb", device.sysname.c_str(), nullptr,
                                                  attributeArgv.data(), propertyArgv.data());
    const std::string path = syspath;
    g_free(syspath);
    umockdev_testbed_set_attribute_binary(testbed_, path.c_str(), "descriptors",
                                          const_cast<guint8*>(kDescriptors.data()),
                                          static_cast<gint>(kDescriptors.size()));
    if (device.uvc) {
        const std::string name = device.sysname + ":1.0";
        std::vector<std::string> interfaceAttributes = {
            "bInterfaceClass", "0e", "bInterfaceSubClass", "01", "bInterfaceNumber", "00"};
        // umockdev announces a device as it adds it, where udev would announce the interface
        // only when done with it: without its device type no listener takes this early
        // announcement, and settle() gives the type and announces it.
        std::vector<std::string> interfaceProperties;
        auto a = toArgv(interfaceAttributes);
        auto p = toArgv(interfaceProperties);
        g_free(umockdev_testbed_add_devicev(testbed_, "usb", name.c_str(), path.c_str(), a.data(),
                                            p.data()));
        if (!device.videoNode.empty() && device.boundAtPlugIn) {
            bind(path, device);
        }
    }
    umockdev_testbed_uevent(testbed_, path.c_str(), "add");
    if (device.uvc && device.videoNode.empty() && device.boundAtPlugIn) {
        settle(path, device);  // no driver to wait for
    }
    return path;
}

void EmulatedUsb::stopAnswering(const std::string& node) {
    std::lock_guard lock(mutex_);
    cameras_.at(node)->stopsAnswering = true;
}

bool EmulatedUsb::waitForUnansweredCall(const std::string& node) {
    std::unique_lock lock(mutex_);
    const auto& camera = *cameras_.at(node);
    return callStarted_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return camera.callsInFlight > 0; });
}

void EmulatedUsb::refuseWrites(const std::string& node) {
    std::lock_guard lock(mutex_);
    cameras_.at(node)->refusesWrites = true;
}

void EmulatedUsb::holdNextWrite(const std::string& node) {
    std::lock_guard lock(mutex_);
    cameras_.at(node)->holdsNextWrite = true;
}

void EmulatedUsb::answerHeldWrite(const std::string& node) {
    g_main_context_invoke(context_, completeHeldWrite, cameras_.at(node).get());
}

int EmulatedUsb::unansweredCalls(const std::string& node) {
    std::lock_guard lock(mutex_);
    return cameras_.at(node)->callsInFlight;
}

void EmulatedUsb::settle(const std::string& syspath, const EmulatedDevice& device, bool announced) {
    const std::string interface = interfacePath(syspath, device);
    umockdev_testbed_set_property(testbed_, interface.c_str(), "DEVTYPE", "usb_interface");
    if (announced) {
        umockdev_testbed_uevent(testbed_, interface.c_str(), "add");
    }
}

void EmulatedUsb::loadDriverWhileClaimed(const std::string& syspath, const EmulatedDevice& device) {
    std::lock_guard lock(mutex_);
    auto& camera = *cameras_.at(usbfsNode(device));
    camera.onWritten = [this, &camera, syspath, device] {
        // driver_attach skips an interface that usbfs holds (dd.c, __driver_attach); only a
        // later probe binds it.
        camera.onConnect = [this, syspath, device] { bind(syspath, device); };
    };
}

bool EmulatedUsb::hasVideoNode(const std::string& node) const {
    return std::filesystem::exists(inTestbed(node));
}

std::string EmulatedUsb::usbfsNode(const EmulatedDevice& device) {
    char devnode[32];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/%03u/%03u", device.bus,
                  device.deviceNumber);
    return devnode;
}

std::string EmulatedUsb::interfacePath(const std::string& syspath, const EmulatedDevice& device) {
    return syspath + "/" + device.sysname + ":1.0";
}

void EmulatedUsb::bind(const std::string& syspath, const EmulatedDevice& device) {
    const std::string interface = interfacePath(syspath, device);
    umockdev_testbed_set_property(testbed_, interface.c_str(), "DRIVER", "uvcvideo");
    umockdev_testbed_set_attribute_link(testbed_, interface.c_str(), "driver",
                                        "../../../bus/usb/drivers/uvcvideo");
    const std::string videoName = device.videoNode.substr(device.videoNode.rfind('/') + 1);
    std::vector<std::string> videoAttributes = {"name", "Emulated camera", "dev", "81:0"};
    std::vector<std::string> videoProperties = {"DEVNAME", device.videoNode.substr(5)};
    auto a = toArgv(videoAttributes);
    auto p = toArgv(videoProperties);
    createNode(device.videoNode);
    g_free(umockdev_testbed_add_devicev(testbed_, "video4linux", videoName.c_str(),
                                        interface.c_str(), a.data(), p.data()));
    settle(syspath, device);
}

void EmulatedUsb::remove(const std::string& syspath) {
    // By the time a remove event is read, the kernel has taken the device's attributes away;
    // only the event's own properties are left.
    for (const auto& entry : std::filesystem::directory_iterator(inTestbed(syspath))) {
        if (entry.is_regular_file() && entry.path().filename() != "uevent") {
            std::filesystem::remove(entry.path());
        }
    }
    if (!TANDO_TESTBED_SENDS_REMOVE) {
        umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
    }
    // Children first: the testbed removes only the links of the device it is given, and a
    // stale link of an interface or video node would stop the next device at this port.
    std::vector<std::string> devices;
    const auto root = inTestbed("");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(inTestbed(syspath))) {
        if (entry.is_directory() && !entry.is_symlink() &&
            std::filesystem::exists(entry.path() / "uevent")) {
            devices.push_back("/" + entry.path().lexically_relative(root).string());
        }
    }
    std::sort(devices.begin(), devices.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& device : devices) {
        umockdev_testbed_remove_device(testbed_, device.c_str());
    }
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
}

std::vector<std::string> EmulatedUsb::journal(const std::string& node) {
    std::lock_guard lock(mutex_);
    return cameras_.at(node)->journal;
}

int EmulatedUsb::opens(const std::string& node) {
    std::lock_guard lock(mutex_);
    return cameras_.at(node)->opens;
}

std::vector<std::string> EmulatedUsb::controls(const std::string& node) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> values;
    for (const auto& control : cameras_.at(node)->controls) {
        values.push_back(std::string(control.name) + "=" + std::to_string(control.value));
    }
    return values;
}

void EmulatedUsb::resetCamera(const std::string& node) {
    std::lock_guard lock(mutex_);
    auto& camera = *cameras_.at(node);
    camera.controls = cameraControls();
    camera.journal.clear();
    camera.opens = 0;
    camera.busy = false;
    camera.refusesWrites = false;
    camera.reapable.clear();
    camera.inFlight.clear();
    camera.driverCache.forget();
    camera.events.hangUp();
    camera.controlEvents = true;
}

bool EmulatedUsb::wireAddress(const std::string& name, std::uint8_t& entity, std::uint8_t& selector,
                              std::uint16_t& size) {
    for (const auto& control : cameraControls()) {
        if (name == control.name) {
            entity = control.entity;
            selector = control.selector;
            size = control.size;
            return true;
        }
    }
    return false;
}

void EmulatedUsb::observeWrites(WriteObserver observer) {
    std::lock_guard lock(mutex_);
    for (auto& [node, camera] : cameras_) {
        camera->observer = observer;
    }
}

void EmulatedUsb::setBusy(const std::string& node, bool busy) {
    std::lock_guard lock(mutex_);
    cameras_.at(node)->busy = busy;
}

void EmulatedUsb::setAccessible(const std::string& node, bool accessible) {
    {
        std::lock_guard lock(accessMutex_);
        if (accessible) {
            inaccessibleNodes_.erase(node);
        } else {
            inaccessibleNodes_.insert(node);
        }
    }
    applyAccess(node);
}

void EmulatedUsb::applyAccess(const std::string& node) {
    using std::filesystem::perms;
    std::lock_guard lock(accessMutex_);
    const auto file = inTestbed(node);
    std::error_code absent;  // not made yet: createNode applies it
    std::filesystem::permissions(
        file,
        inaccessibleNodes_.contains(node) ? perms::none : perms::owner_read | perms::owner_write,
        absent);
}

bool EmulatedUsb::setControlsElsewhere(
    const std::string& node, const std::vector<std::pair<std::string, std::int32_t>>& values) {
    std::lock_guard lock(mutex_);
    auto& camera = *cameras_.at(node);
    std::vector<const Control*> written;
    for (const auto& [name, value] : values) {
        Control* control = camera.find([&](const Control& c) { return name == c.name; });
        if (!control) {
            return false;
        }
        camera.take(*control, clampedLikeUvcvideo(*control, value));
        camera.driverCache.wrote(*control);
        written.push_back(control);
    }
    // The other program's handle subscribes to nothing here, so no handle is left out.
    camera.sendControlEvents(nullptr, written);
    return true;
}

void EmulatedUsb::resetControlsElsewhere(const std::string& node) {
    std::vector<std::pair<std::string, std::int32_t>> powerUp;
    for (const auto& control : cameraControls()) {
        powerUp.emplace_back(control.name, control.value);
    }
    setControlsElsewhere(node, powerUp);
}

bool EmulatedUsb::resetControlsAsChromium(const std::string& node, std::string& error) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "open " + node + ": " + std::strerror(errno);
        return false;
    }
    const auto call = [&](const char* what, unsigned long request, void* argument, int expected) {
        const int result = ::ioctl(fd, request, argument) == 0 ? 0 : errno;
        if (error.empty() && result != expected) {
            error = std::string(what) + " answered " + std::strerror(result);
        }
    };
    call("marking the handle", kOtherProgramRequest, nullptr, 0);
    v4l2_control automatic{V4L2_CID_AUTO_WHITE_BALANCE, 0};
    call("white balance automatic off", VIDIOC_S_CTRL, &automatic, 0);
    // Each class's controls back to their defaults, the class named by its own control ID.
    const std::pair<std::uint32_t, std::vector<std::uint32_t>> batches[] = {
        {V4L2_CID_USER_CLASS,
         {V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_WHITE_BALANCE_TEMPERATURE,
          V4L2_CID_BACKLIGHT_COMPENSATION}},
        {V4L2_CID_CAMERA_CLASS, {V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE}},
    };
    for (const auto& [classId, ids] : batches) {
        std::vector<v4l2_ext_control> defaults;
        for (const auto id : ids) {
            v4l2_queryctrl query{};
            query.id = id;
            ::ioctl(fd, VIDIOC_QUERYCTRL, &query);
            v4l2_ext_control value{};
            value.id = id;
            value.value = query.default_value;
            defaults.push_back(value);
        }
        v4l2_ext_controls batch{};
        batch.which = classId;
        batch.count = static_cast<std::uint32_t>(defaults.size());
        batch.controls = defaults.data();
        call("a batch reset", VIDIOC_S_EXT_CTRLS, &batch, EINVAL);
    }
    automatic.value = 1;
    call("white balance automatic on", VIDIOC_S_CTRL, &automatic, 0);
    ::close(fd);
    return error.empty();
}

bool EmulatedUsb::setAutoUpdate(const std::string& node, const std::string& name, bool autoUpdate) {
    std::lock_guard lock(mutex_);
    auto& camera = *cameras_.at(node);
    Control* control = camera.find([&](const Control& c) { return name == c.name; });
    if (!control) {
        return false;
    }
    control->info = autoUpdate ? (control->info | kInfoAutoUpdate)
                               : static_cast<std::uint8_t>(control->info & ~kInfoAutoUpdate);
    camera.driverCache.forget();
    return true;
}

void EmulatedUsb::unplugVideoNode(const std::string& node) {
    Camera* camera = nullptr;
    {
        std::lock_guard lock(mutex_);
        camera = cameras_.at(node).get();
        camera->events.hangUp();
        camera->holdsNextWrite = false;
    }
    // Not under the lock: the context may run it here and now, and it takes the lock.
    g_main_context_invoke(context_, abandonHeldWrite, camera);
}

}  // namespace tando::testing

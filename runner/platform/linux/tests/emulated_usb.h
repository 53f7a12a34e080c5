#pragma once

#include <sys/ioctl.h>
#include <umockdev.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tando::testing {

// Asked on an emulated video node, marks the handle as another program's: what it writes
// reaches the camera and the other handles' events, but not the journal.
inline constexpr unsigned long kOtherProgramRequest = _IO('~', 2);

// A USB device as the emulated sysfs shows it.
struct EmulatedDevice {
    std::string sysname;  // "1-2.3": bus 1, ports 2 and 3
    unsigned bus = 1;
    unsigned deviceNumber = 0;
    std::string vendor = "2b16";
    std::string product = "6689";
    std::string productName;  // empty: no product attribute
    std::string modelFromDatabase;
    // A UVC camera: a Video Control interface, bound to uvcvideo with a video node when
    // videoNode is set, else held by no driver (requests then go through usbfs).
    bool uvc = true;
    std::string videoNode;      // "/dev/video0"
    bool boundAtPlugIn = true;  // else uvcvideo takes it only at bind()
    bool controlEvents = true;  // else its driver refuses event subscriptions
};

// An emulated USB tree (umockdev) for programs started with its environment: sysfs, uevents,
// and ioctls on the device nodes answered here by one UVC camera model per node, which
// journals every control written. A GLib loop thread serves the ioctls.
class EmulatedUsb {
  public:
    // Device nodes whose ioctls are served; they must be known before the loop starts.
    explicit EmulatedUsb(const std::vector<std::string>& nodes);
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb&) = delete;
    EmulatedUsb& operator=(const EmulatedUsb&) = delete;

    // The libraries to preload into a process that is to see the emulation; the process that
    // builds the testbed needs them too, as the testbed checks its own paths through them.
    static std::string preload();
    static bool preloaded();

    // What a child process needs in its environment to see the emulation.
    std::vector<std::pair<std::string, std::string>> environment() const;

    // Adds the device (and announces it with an add event); returns its sysfs path.
    std::string add(const EmulatedDevice& device);
    // uvcvideo takes the camera's Video Control interface and makes its video node; udev is
    // then done with the interface (see settle).
    void bind(const std::string& syspath, const EmulatedDevice& device);
    // udev has finished with the camera's Video Control interface, whether a driver took it
    // or not: the interface shows as one in sysfs and, when announced, its add event goes
    // out (unannounced: the event was lost). Until then the kernel is still setting the device
    // up. add() does this for a device bound at plug-in or without a driver to wait for.
    void settle(const std::string& syspath, const EmulatedDevice& device, bool announced = true);
    // uvcvideo registers while the device's usbfs node holds the interface (at the camera's
    // next write through it): the driver skips the interface, and binds it, making its video
    // node, only when USBDEVFS_CONNECT asks the kernel to probe it after the claim is gone.
    void loadDriverWhileClaimed(const std::string& syspath, const EmulatedDevice& device);
    bool hasVideoNode(const std::string& node) const;
    // The camera behind node stops answering control transfers: each V4L2 control call that
    // reaches it blocks its caller for uvcvideo's 5 s and then fails with ETIMEDOUT; each URB
    // submitted through usbfs stays in flight until it is discarded.
    void stopAnswering(const std::string& node);
    // The camera behind node stalls every V4L2 control write from now on.
    void refuseWrites(const std::string& node);
    // The camera behind node takes its next V4L2 control write and answers it, carrying it
    // out only then, when answerHeldWrite says so: a camera slow to answer, for as long as a
    // test needs. Its caller stays blocked meanwhile and counts as an unanswered call.
    void holdNextWrite(const std::string& node);
    void answerHeldWrite(const std::string& node);
    // Waits (up to 30 s) until a call is blocked on the camera behind node; false if none.
    bool waitForUnansweredCall(const std::string& node);
    int unansweredCalls(const std::string& node);
    static std::string usbfsNode(const EmulatedDevice& device);
    // Removes it, with a remove event.
    void remove(const std::string& syspath);

    // Writes that reached the camera behind node, as "name=value" in order.
    std::vector<std::string> journal(const std::string& node);
    // How often node was opened since its camera was put there, by any process.
    int opens(const std::string& node);
    // The current value of every control of the camera behind node, as "name=value".
    std::vector<std::string> controls(const std::string& node);
    // Puts a fresh camera behind node: power-up values, empty journal, not busy.
    void resetCamera(const std::string& node);
    // Where a control named in the journal sits on the wire: its entity (camera terminal 1,
    // processing unit 2), selector and data length. False for an unknown name.
    static bool wireAddress(const std::string& name, std::uint8_t& entity, std::uint8_t& selector,
                            std::uint16_t& size);
    // Called with the node and "name=value" for every write as it reaches a camera, on the
    // thread that serves the ioctls. Set it before any camera is written to.
    using WriteObserver = std::function<void(const std::string& node, const std::string& write)>;
    void observeWrites(WriteObserver observer);
    // Makes the camera behind node refuse claims as a device held elsewhere does.
    void setBusy(const std::string& node, bool busy);
    // The device node, now or when it is made, has mode 0000 (else 0600): a process without
    // the superuser's file access is refused it, as an ordinary user is a 0600 root node that
    // udev gave no ACL, group or mode.
    void setAccessible(const std::string& node, bool accessible);

    // Another program sets controls of the camera behind node through uvcvideo, in one
    // transaction, with V4L2 values ("name" as the journal names it). They reach the camera
    // but not the journal, which holds what the program under test wrote; every other
    // handle subscribed to them is told, as uvcvideo tells it. False for an unknown name.
    bool setControlsElsewhere(const std::string& node,
                              const std::vector<std::pair<std::string, std::int32_t>>& values);
    // Another program sets every control back to its power-up value at once, as video-call
    // programs and camera panels do.
    void resetControlsElsewhere(const std::string& node);
    // Chromium starting a stream, through a handle of its own opened in this process: white
    // balance automatic written off with VIDIOC_S_CTRL, its batch resets of the user and the
    // camera class through VIDIOC_S_EXT_CTRLS with the class's control ID as ctrl_class (which
    // the kernel refuses), then white balance automatic written on. False, with what went
    // otherwise in error, when a call did not answer as the kernel does.
    bool resetControlsAsChromium(const std::string& node, std::string& error);
    // Whether the camera behind node answers GET_INFO of the control ("name" as the journal
    // names it) with the auto-update bit; uvcvideo learns it when it binds the camera, so set
    // it before. False for an unknown name.
    bool setAutoUpdate(const std::string& node, const std::string& name, bool autoUpdate);
    // The camera behind node is unplugged: the events of its open handles hang up, and a held
    // write fails with ENODEV.
    void unplugVideoNode(const std::string& node);

    struct Camera;

  private:
    std::filesystem::path inTestbed(const std::string& path) const;
    static std::string interfacePath(const std::string& syspath, const EmulatedDevice& device);
    void createFolder(const std::string& path);
    void createNode(const std::string& node);
    void applyAccess(const std::string& node);
    std::filesystem::path eventSignalFolder(const std::string& node) const;

    UMockdevTestbed* testbed_ = nullptr;
    GMainContext* context_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::vector<UMockdevIoctlBase*> handlers_;
    std::mutex mutex_;
    std::condition_variable callStarted_;
    std::map<std::string, std::unique_ptr<Camera>> cameras_;
    std::mutex accessMutex_;  // createNode may run on the loop thread, under mutex_
    std::set<std::string> inaccessibleNodes_;
    std::thread thread_;
};

}  // namespace tando::testing

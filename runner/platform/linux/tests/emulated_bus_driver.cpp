// The bus of the end-to-end suite carried out on emulated USB devices: the runner runs its
// linux backend against them, and the answers keep the simulated bus's text so that the same
// assertions hold. Faults that only the simulation can stage answer an error line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "emulated_usb.h"
#include "platform/linux/uvc_v4l2_map.h"
#include "platform/sim/control_command.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_text.h"
#include "platform/uvc_wire.h"
#include "support/bus_driver.h"

namespace tando::testing {

namespace {

namespace sim = platform::sim;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Enough video nodes for every camera a test has plugged in at once.
constexpr int kVideoNodes = 16;

// Attach keys the emulation carries: the names, a driver that takes its time to bind (the
// open is refused until then, as for a camera busy elsewhere), and one without control events.
constexpr std::array<std::string_view, 4> kEmulatedKeys = {"name", "product-string", "busy-ms",
                                                           "no-control-events"};

// The control names the bus reports, in its order, with the emulated camera's name for each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReportedControls = {{
    {"wb-auto", "wb-auto"},
    {"wb-temp", "wb-temp"},
    {"contrast", "contrast"},
    {"saturation", "saturation"},
    {"backlight", "backlight"},
    {"ae-mode", "ae-mode"},
    {"exposure-time", "exposure"},
}};

Lines failure(const std::string& reason) {
    return {"error " + reason};
}

std::string videoNode(int index) {
    return "/dev/video" + std::to_string(index);
}

std::vector<std::string> videoNodes() {
    std::vector<std::string> nodes;
    for (int i = 0; i < kVideoNodes; ++i) {
        nodes.push_back(videoNode(i));
    }
    return nodes;
}

// The sysfs name of the device at location: the bus in the top byte, then one port per
// nibble until the first zero. Empty when no device of a real tree can have that location.
std::string sysnameFor(std::uint32_t location) {
    const unsigned bus = location >> 24;
    std::string ports;
    bool ended = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const unsigned port = (location >> shift) & 0xF;
        if (port == 0) {
            ended = true;
        } else if (ended) {
            return "";
        } else {
            ports += (ports.empty() ? "" : ".") + std::to_string(port);
        }
    }
    if (bus == 0) {
        return "";
    }
    return ports.empty() ? "usb" + std::to_string(bus) : std::to_string(bus) + "-" + ports;
}

// The key of every key=value word after "attach LOCATION VID PID" that the emulation cannot
// carry; empty when it carries them all.
std::string unsupportedKey(std::string_view line) {
    const auto words = sim::splitWords(line);
    for (std::size_t i = 4; i < words.size(); ++i) {
        const auto key = words[i].substr(0, words[i].find('='));
        if (std::find(kEmulatedKeys.begin(), kEmulatedKeys.end(), key) == kEmulatedKeys.end()) {
            return std::string(key);
        }
    }
    return "";
}

// Sysfs attributes and udev properties end at a line feed and lose what follows a NUL.
bool carriesControlCharacters(const std::optional<std::string>& text) {
    return text && std::any_of(text->begin(), text->end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string idText(std::uint16_t id) {
    return sim::hexText(id, 4).substr(2);
}

class EmulatedBusDriver : public BusDriver {
  public:
    EmulatedBusDriver() : binder_([this] { bindWhenDue(); }) {}

    ~EmulatedBusDriver() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        binder_.join();
    }

    // Every runner starts on a fresh bus, as it would on its own simulated one.
    ChildProcess::Env runnerEnvironment(const std::string&, const std::string& devices) override {
        {
            std::lock_guard lock(mutex_);
            attached_.clear();
            usb_.reset();
            usb_ = std::make_unique<EmulatedUsb>(videoNodes());
            openRequestJournal();
        }
        std::string_view rest = devices;
        while (!rest.empty()) {
            const auto semicolon = rest.find(';');
            const auto answer = attach("attach " + std::string(rest.substr(0, semicolon)));
            EXPECT_EQ(answer, Lines{"ok"}) << rest.substr(0, semicolon);
            rest = semicolon == std::string_view::npos ? "" : rest.substr(semicolon + 1);
        }
        auto env = usb_->environment();
        env.emplace_back("TANDO_USB_BACKEND", "linux");
        return env;
    }

    Lines command(const std::string& line) override {
        sim::ControlCommand parsed;
        std::string error;
        if (!sim::parseControlCommand(line, parsed, error)) {
            return failure(error);
        }
        using Verb = sim::ControlCommand::Verb;
        switch (parsed.verb) {
            case Verb::Attach:
                return attach(line);
            case Verb::Detach:
                return detach(parsed.location);
            case Verb::List:
                return list();
            case Verb::Requests:
                return requests(parsed.location);
            case Verb::Controls:
                return controls(parsed.location);
            case Verb::SetControl:
            case Verb::ResetControls:
                return changeElsewhere(parsed);
            case Verb::FailWrites:
                return failWrites(parsed.location);
            case Verb::Opens:
                return opens(parsed.location);
            case Verb::HoldWrite:
            case Verb::WaitHeldWrite:
            case Verb::AnswerWrite:
                return heldWrite(parsed);
            case Verb::Hold:
            case Verb::Release:
                break;
        }
        return failure("held deliveries cannot be emulated: udev announces every change at once");
    }

  private:
    // The file the simulated bus appends every request to when TANDO_SIM_REQUEST_LOG names
    // one, so that what cameras received can be read after the runner has gone.
    void openRequestJournal() {
        const char* path = std::getenv("TANDO_SIM_REQUEST_LOG");
        {
            std::lock_guard lock(journalMutex_);
            journal_.close();
            if (!path) {
                return;
            }
            journal_.open(path, std::ios::app);
        }
        usb_->observeWrites([this](const std::string& node, const std::string& write) {
            std::lock_guard journalLock(journalMutex_);
            if (const auto found = nodeLocations_.find(node); found != nodeLocations_.end()) {
                journal_ << sim::hexText(found->second, 8) << ' ' << asControlTransfer(write)
                         << std::endl;
            }
        });
    }

    void placeNode(const std::string& node, std::optional<std::uint32_t> location) {
        std::lock_guard lock(journalMutex_);
        if (location) {
            nodeLocations_[node] = *location;
        } else {
            nodeLocations_.erase(node);
        }
    }

    struct Attached {
        sim::DeviceConfig config;
        EmulatedDevice device;
        std::string syspath;
        std::optional<Clock::time_point> bindAt;
    };

    Lines attach(const std::string& line) {
        sim::ControlCommand parsed;
        std::string error;
        if (!sim::parseControlCommand(line, parsed, error)) {
            return failure(error);
        }
        if (const auto key = unsupportedKey(line); !key.empty()) {
            return failure(key + " cannot be emulated");
        }
        const auto& config = parsed.device;
        if (carriesControlCharacters(config.productName) ||
            carriesControlCharacters(config.productString)) {
            return failure("names with control characters cannot be emulated");
        }
        const std::string location = sim::hexText(config.location, 8);
        EmulatedDevice device;
        device.sysname = sysnameFor(config.location);
        if (device.sysname.empty()) {
            return failure("location " + location + " has no place in a USB tree");
        }
        std::lock_guard lock(mutex_);
        if (attached_.contains(config.location)) {
            return failure("location " + location + " is occupied");
        }
        device.bus = config.location >> 24;
        device.deviceNumber = nextDeviceNumber_++ % 127 + 1;
        device.vendor = idText(config.vid);
        device.product = idText(config.pid);
        device.productName = config.productName.value_or("");
        device.modelFromDatabase = config.productString.value_or("");
        device.uvc = config.isCamera();
        if (device.uvc) {
            device.videoNode = freeVideoNode();
            if (device.videoNode.empty()) {
                return failure("no video node left");
            }
            usb_->resetCamera(device.videoNode);
            placeNode(device.videoNode, config.location);
            device.boundAtPlugIn = config.busyMs == 0;
            device.controlEvents = config.camera.controlEvents;
        }
        Attached entry{config, device, usb_->add(device), std::nullopt};
        if (!device.boundAtPlugIn) {
            entry.bindAt = Clock::now() + std::chrono::milliseconds(config.busyMs);
        }
        attached_.emplace(config.location, std::move(entry));
        changed_.notify_all();
        return {"ok"};
    }

    Lines detach(std::uint32_t location) {
        std::lock_guard lock(mutex_);
        const auto found = attached_.find(location);
        if (found == attached_.end()) {
            return failure("no device at " + sim::hexText(location, 8));
        }
        usb_->remove(found->second.syspath);
        if (found->second.device.uvc) {
            usb_->unplugVideoNode(found->second.device.videoNode);
        }
        placeNode(found->second.device.videoNode, std::nullopt);
        attached_.erase(found);
        return {"ok"};
    }

    Lines list() {
        std::lock_guard lock(mutex_);
        Lines answer;
        for (const auto& [location, entry] : attached_) {
            std::string line = sim::hexText(location, 8) + " 0x" + entry.device.vendor + " 0x" +
                               entry.device.product;
            const std::string name = entry.config.productName     ? *entry.config.productName
                                     : entry.config.productString ? *entry.config.productString
                                                                  : entry.device.sysname;
            answer.push_back(line + ' ' + sim::percentEncodeControls(name));
        }
        answer.emplace_back("end");
        return answer;
    }

    // The writes the camera received, as the control transfers the simulated bus records.
    Lines requests(std::uint32_t location) {
        std::lock_guard lock(mutex_);
        const auto found = attached_.find(location);
        if (found == attached_.end()) {
            return failure("no device at " + sim::hexText(location, 8));
        }
        Lines answer;
        if (found->second.device.uvc) {
            for (const auto& write : usb_->journal(found->second.device.videoNode)) {
                answer.push_back(asControlTransfer(write));
            }
        }
        answer.emplace_back("end");
        return answer;
    }

    // The video node of the camera at location; none, with the refusal to answer, when there
    // is no camera there. Under mutex_.
    const std::string* cameraNode(std::uint32_t location, Lines& refusal) const {
        const auto found = attached_.find(location);
        if (found == attached_.end()) {
            refusal = failure("no device at " + sim::hexText(location, 8));
            return nullptr;
        }
        if (!found->second.device.uvc) {
            refusal = failure("device at " + sim::hexText(location, 8) + " is not a camera");
            return nullptr;
        }
        return &found->second.device.videoNode;
    }

    Lines controls(std::uint32_t location) {
        std::lock_guard lock(mutex_);
        Lines refusal;
        const std::string* node = cameraNode(location, refusal);
        if (!node) {
            return refusal;
        }
        std::map<std::string, std::int32_t> values;
        for (const auto& control : usb_->controls(*node)) {
            const auto equals = control.find('=');
            values[control.substr(0, equals)] = std::stoi(control.substr(equals + 1));
        }
        Lines answer;
        for (const auto& [reported, emulated] : kReportedControls) {
            answer.push_back(std::string(reported) + '=' +
                             std::to_string(wireValue(emulated, values[std::string(emulated)])));
        }
        answer.emplace_back("end");
        return answer;
    }

    // set-control and reset-controls: another program changes the camera's controls through
    // its driver.
    Lines changeElsewhere(const sim::ControlCommand& command) {
        std::lock_guard lock(mutex_);
        Lines refusal;
        const std::string* found = cameraNode(command.location, refusal);
        if (!found) {
            return refusal;
        }
        const std::string& node = *found;
        if (command.verb == sim::ControlCommand::Verb::ResetControls) {
            if (command.resetMode == sim::ControlCommand::ResetMode::Full) {
                usb_->resetControlsElsewhere(node);
                return {"ok"};
            }
            std::string error;
            return usb_->resetControlsAsChromium(node, error) ? Lines{"ok"} : failure(error);
        }
        const auto reported =
            std::find_if(kReportedControls.begin(), kReportedControls.end(),
                         [&](const auto& names) { return names.first == command.controlName; });
        if (reported == kReportedControls.end()) {
            return failure("unknown control " + command.controlName);
        }
        const std::string emulated(reported->second);
        const auto value = v4l2Value(emulated, command.controlValue);
        if (!value || !usb_->setControlsElsewhere(node, {{emulated, *value}})) {
            return failure("bad value for " + command.controlName);
        }
        return {"ok"};
    }

    // hold-write, wait-held-write and answer-write: a camera slow to answer one write.
    Lines heldWrite(const sim::ControlCommand& command) {
        std::string node;
        {
            std::lock_guard lock(mutex_);
            Lines refusal;
            const std::string* found = cameraNode(command.location, refusal);
            if (!found) {
                return refusal;
            }
            node = *found;
        }
        using Verb = sim::ControlCommand::Verb;
        if (command.verb == Verb::HoldWrite) {
            usb_->holdNextWrite(node);
        } else if (command.verb == Verb::AnswerWrite) {
            usb_->answerHeldWrite(node);
        } else if (!usb_->waitForUnansweredCall(node)) {
            return failure("no write held at " + node);
        }
        return {"ok"};
    }

    Lines failWrites(std::uint32_t location) {
        std::lock_guard lock(mutex_);
        Lines refusal;
        const std::string* node = cameraNode(location, refusal);
        if (!node) {
            return refusal;
        }
        usb_->refuseWrites(*node);
        return {"ok"};
    }

    // The camera's video node, the only node of it the runner opens while the driver holds it.
    Lines opens(std::uint32_t location) {
        std::lock_guard lock(mutex_);
        Lines refusal;
        const std::string* node = cameraNode(location, refusal);
        if (!node) {
            return refusal;
        }
        return {std::to_string(usb_->opens(*node)), "end"};
    }

    // The V4L2 value for a value as UVC carries it; none for an exposure mode bit that is no
    // menu item.
    static std::optional<std::int32_t> v4l2Value(std::string_view name, std::uint32_t value) {
        if (name != "ae-mode") {
            return static_cast<std::int32_t>(value);
        }
        for (std::int32_t index = 0; index < 4; ++index) {
            if (platform::linux_usb::aeModeBitForMenuIndex(index) == value) {
                return index;
            }
        }
        return std::nullopt;
    }

    // The value as UVC carries it: the exposure mode is a menu item in V4L2 and a bit on the
    // wire.
    static std::uint32_t wireValue(std::string_view name, std::int32_t value) {
        return name == "ae-mode" ? platform::linux_usb::aeModeBitForMenuIndex(value)
                                 : static_cast<std::uint32_t>(value);
    }

    static std::string asControlTransfer(const std::string& write) {
        const auto equals = write.find('=');
        const std::string name = write.substr(0, equals);
        sim::RecordedRequest request;
        std::uint8_t entity = 0;
        std::uint8_t selector = 0;
        if (!EmulatedUsb::wireAddress(name, entity, selector, request.wLength)) {
            return "unknown write " + write;
        }
        request.bmRequestType = platform::kRequestTypeSet;
        request.bRequest = platform::kSetCur;
        request.wValue = static_cast<std::uint16_t>(selector << 8);
        request.wIndex = static_cast<std::uint16_t>(entity << 8);
        const std::uint32_t value = wireValue(name, std::stoi(write.substr(equals + 1)));
        for (std::uint16_t i = 0; i < request.wLength; ++i) {
            request.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
        return sim::formatRequest(request);
    }

    std::string freeVideoNode() const {
        for (int i = 0; i < kVideoNodes; ++i) {
            const bool taken = std::any_of(attached_.begin(), attached_.end(), [&](const auto& a) {
                return a.second.device.videoNode == videoNode(i);
            });
            if (!taken) {
                return videoNode(i);
            }
        }
        return "";
    }

    // uvcvideo binds each busy camera when its time has come.
    void bindWhenDue() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            std::optional<Clock::time_point> next;
            const auto now = Clock::now();
            for (auto& [location, entry] : attached_) {
                if (entry.bindAt && *entry.bindAt <= now) {
                    usb_->bind(entry.syspath, entry.device);
                    entry.bindAt.reset();
                } else if (entry.bindAt && (!next || *entry.bindAt < *next)) {
                    next = entry.bindAt;
                }
            }
            if (next) {
                changed_.wait_until(lock, *next);
            } else {
                changed_.wait(lock);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::mutex journalMutex_;  // taken inside the emulation's lock, so never around it
    std::ofstream journal_;
    std::map<std::string, std::uint32_t> nodeLocations_;
    std::unique_ptr<EmulatedUsb> usb_;
    std::map<std::uint32_t, Attached> attached_;
    unsigned nextDeviceNumber_ = 1;
    std::thread binder_;
};

}  // namespace

std::unique_ptr<BusDriver> makeBusDriver() {
    return std::make_unique<EmulatedBusDriver>();
}

}  // namespace tando::testing

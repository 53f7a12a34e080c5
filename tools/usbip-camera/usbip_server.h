#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "camera_device.h"
#include "journal.h"
#include "options.h"
#include "usbip_wire.h"

namespace tando::usbip_camera {

// The USB/IP server: lists and exports the one camera, carries the imported connection's URBs
// to the device, and paces the sensor's frames with a timer. One thread, one epoll loop.
class UsbipServer {
  public:
    UsbipServer(Options options, Journal& journal);
    ~UsbipServer();
    UsbipServer(const UsbipServer&) = delete;
    UsbipServer& operator=(const UsbipServer&) = delete;

    // Binds and serves until SIGTERM or SIGINT; the process's exit status.
    int run();

  private:
    struct Connection {
        bool imported = false;
        bool closeWhenSent = false;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    };

    bool setUp();
    void accept();
    void readFrom(int fd);
    void processInput(int fd);
    bool processOperation(int fd, Connection& connection);
    bool processUrb(int fd, Connection& connection);
    void handleSubmit(const SubmitCommand& command, std::span<const std::uint8_t> outData);
    void handleUnlink(const UnlinkCommand& command);
    void servePendingTransfers();
    void completeBulk(const SubmitCommand& command, BulkState state);
    void journalControl(const SubmitCommand& command, const SetupPacket& setup,
                        std::span<const std::uint8_t> data, const char* result);
    void updateFrameTimer();
    void onFrameTimer();
    void onSignal();
    void send(int fd, std::vector<std::uint8_t> bytes);
    void flush(int fd);
    void closeConnection(int fd, const char* reason);
    void plugInFreshDevice();
    void journalf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Options options_;
    Journal& journal_;
    ExportedDevice exported_;
    std::unique_ptr<CameraDevice> device_;
    int epollFd_ = -1;
    int listenFd_ = -1;
    int signalFd_ = -1;
    int timerFd_ = -1;
    int importedFd_ = -1;
    std::uint32_t armedInterval_ = 0;
    bool running_ = true;
    std::map<int, Connection> connections_;
    std::deque<SubmitCommand> pendingTransfers_;  // bulk IN transfers waiting for a frame
    // SIGUSR2 arms the hold for the next SET_CUR of options_.holdSetCur, which then waits
    // here unanswered until the unplug, or until the host unlinks it.
    bool holdArmed_ = false;
    std::optional<SubmitCommand> heldSetCur_;
};

}  // namespace tando::usbip_camera

/*
 * Runs a USB/IP server on one epoll loop that multiplexes a listening socket, a signalfd, a
 * timerfd and the client sockets. Bytes read from a client collect in its `in` buffer and are
 * consumed as whole messages: operation requests until an import succeeds, URB commands from then
 * on. Replies go through `send` and `flush`, which keep unsent bytes in `out` until the socket
 * takes more. At most one connection holds the device at a time, named by `importedFd_`; control
 * requests are answered at once unless held, while bulk IN requests queue until the device has
 * something for them. Sending can close a connection and erase its `Connection`, so callers must
 * not use a reference to it afterwards.
 */
#include "usbip_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "descriptors.h"
#include "video_format.h"

namespace tando::usbip_camera {

namespace {

// Cap on the bytes a submit header may announce after itself, 16,777,216. It limits how long the
// server goes on buffering for a single command.
constexpr std::size_t kMaxTrailingBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

// Registration is level-triggered, so a descriptor that still has something to report shows up
// again in the next epoll_wait. The fd itself is the event's data, which is what `run` dispatches
// on.
void addToEpoll(int epollFd, int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
}

// Takes the class triple and bcdDevice from the device descriptor, so the export listing agrees
// with what the descriptor says. In the USB layout bytes 4 to 6 are class, subclass and protocol,
// and bytes 12 and 13 hold bcdDevice in little-endian order.
ExportedDevice describe(const Options& options) {
    ExportedDevice d;
    d.path = "/sys/devices/platform/tando-usbip-camera/usb1/" + options.busId;
    d.busId = options.busId;
    d.vendorId = options.model->vendorId;
    d.productId = options.model->productId;
    const auto descriptor = deviceDescriptor(*options.model);
    d.bcdDevice = static_cast<std::uint16_t>(getLe(descriptor, 12, 2));
    d.deviceClass = descriptor[4];
    d.deviceSubClass = descriptor[5];
    d.deviceProtocol = descriptor[6];
    // Class 0x0E is USB video; subclass 0x01 is the control interface and 0x02 the streaming one.
    d.interfaces = {{0x0E, 0x01, 0x00}, {0x0E, 0x02, 0x00}};
    return d;
}

}  // namespace

// `exported_` is built from the member `options_`, since the parameter has been moved from by
// then; this relies on `options_` being declared before `exported_`. The journal is held by
// reference and must outlive the server.
UsbipServer::UsbipServer(Options options, Journal& journal)
    : options_(std::move(options)), journal_(journal), exported_(describe(options_)) {
    plugInFreshDevice();
}

// Descriptors start at -1, so this also cleans up after a `setUp` that stopped halfway.
// Connections still open here are closed without a disconnect line in the journal.
UsbipServer::~UsbipServer() {
    for (const auto& [fd, connection] : connections_) {
        close(fd);
    }
    for (const int fd : {epollFd_, listenFd_, signalFd_, timerFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Formats into a fixed buffer: text beyond 511 characters is cut off, which can happen to control
// lines that carry long data.
void UsbipServer::journalf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    journal_.line(text);
}

// Replaces the device object outright, so no state of the previous import carries over to the next
// one.
void UsbipServer::plugInFreshDevice() {
    device_ =
        std::make_unique<CameraDevice>(*options_.model, options_.serial, options_.notSettable);
}

bool UsbipServer::setUp() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, signal);
    }
    // The signals must be blocked, or their default action would end the process instead of
    // leaving them to be read from the signalfd.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a socket whose peer has gone should come back as an error that `flush` handles,
    // not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (signalFd_ < 0 || timerFd_ < 0 || epollFd_ < 0 || listenFd_ < 0) {
        std::perror("tando-usbip-camera: set-up");
        return false;
    }
    const int on = 1;
    // Allows a restart to bind the same port while connections of an earlier run linger in
    // TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.listenAddress.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "tando-usbip-camera: bad listen address %s\n",
                     options_.listenAddress.c_str());
        return false;
    }
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 16) != 0) {
        std::perror("tando-usbip-camera: listen");
        return false;
    }
    // With port 0 the kernel picks a free port at bind; reading the address back gives the actual
    // number to announce.
    socklen_t length = sizeof address;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    const unsigned port = ntohs(address.sin_port);
    journalf("listening address=%s port=%u", options_.listenAddress.c_str(), port);
    if (!options_.journalPath.empty()) {
        // Whoever started us learns the port on standard output even when the journal goes
        // to a file.
        std::printf("listening address=%s port=%u\n", options_.listenAddress.c_str(), port);
        // Standard output is fully buffered when it is a pipe, so without the flush a parent
        // process waiting for the port would see nothing.
        std::fflush(stdout);
    }
    addToEpoll(epollFd_, listenFd_, EPOLLIN);
    addToEpoll(epollFd_, signalFd_, EPOLLIN);
    addToEpoll(epollFd_, timerFd_, EPOLLIN);
    return true;
}

// Returns 1 when set-up or epoll_wait fails and 0 after a stop signal. `running_` is also tested
// between the events of a batch, so events behind the stop signal are not handled.
int UsbipServer::run() {
    if (!setUp()) {
        return 1;
    }
    constexpr int kMaxEvents = 16;
    epoll_event events[kMaxEvents];
    while (running_) {
        const int count = epoll_wait(epollFd_, events, kMaxEvents, -1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            std::perror("tando-usbip-camera: epoll_wait");
            return 1;
        }
        for (int i = 0; i < count && running_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listenFd_) {
                accept();
            } else if (fd == signalFd_) {
                onSignal();
            } else if (fd == timerFd_) {
                // Lookup by fd matters here: an earlier event in the same batch, such as an unplug
                // signal, may already have closed this connection.
                onFrameTimer();
            } else if (connections_.contains(fd)) {
                if ((events[i].events & EPOLLOUT) != 0) {
                    flush(fd);
                }
                // `flush` may have closed the connection, hence the second lookup. Hang-ups and
                // errors go to `readFrom` too, because recv is what reports them.
                if (connections_.contains(fd) &&
                    (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
                    readFrom(fd);
                }
            }
        }
    }
    journalf("stop");
    return 0;
}

void UsbipServer::accept() {
    // The new socket needs its own non-blocking flag, as Linux does not pass it on from the
    // listening socket; `readFrom` reads until recv would block and depends on it.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    const int on = 1;
    // Replies are often small, and Nagle's algorithm could hold them back while earlier data is
    // unacknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connections_[fd] = Connection{};
    addToEpoll(epollFd_, fd, EPOLLIN);
}

// Drains the socket before parsing anything. An orderly close (count 0) or a hard error drops the
// connection at once, along with input not yet processed.
void UsbipServer::readFrom(int fd) {
    std::uint8_t buffer[kReadChunk];
    while (true) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            auto& in = connections_.at(fd).in;
            in.insert(in.end(), buffer, buffer + count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        closeConnection(fd, "peer");
        return;
    }
    processInput(fd);
}

// Handles as many complete messages as the buffer holds. The connection is looked up again on each
// round because handling a message may have erased it, and because an accepted import switches the
// parser for the bytes that follow.
void UsbipServer::processInput(int fd) {
    while (connections_.contains(fd)) {
        auto& connection = connections_.at(fd);
        const bool progressed =
            connection.imported ? processUrb(fd, connection) : processOperation(fd, connection);
        if (!progressed) {
            return;
        }
    }
}

// Returns true only after an accepted import, the one case in which the connection goes on to
// carry further messages. Once a final reply is queued, `closeWhenSent` makes later input be
// ignored.
bool UsbipServer::processOperation(int fd, Connection& connection) {
    auto& in = connection.in;
    if (connection.closeWhenSent || in.size() < kOpHeaderBytes) {
        return false;
    }
    const auto code = getBe16(in, 2);
    if (code == kOpReqDevlist) {
        in.erase(in.begin(), in.begin() + kOpHeaderBytes);
        journalf("devlist");
        // Must be set before `send`: the flush inside it closes the connection as soon as the
        // reply is out, and only if it finds this flag.
        connection.closeWhenSent = true;
        send(fd, devlistReply(exported_));
        return false;
    }
    if (code != kOpReqImport) {
        closeConnection(fd, "protocol");
        return false;
    }
    // An import request is complete at 40 bytes, 8 of header and 32 of bus id; until then nothing
    // is consumed.
    if (in.size() < kOpHeaderBytes + kBusIdBytes) {
        return false;
    }
    const auto busId = requestedBusId(in);
    in.erase(in.begin(), in.begin() + kOpHeaderBytes + kBusIdBytes);
    // A second client is refused while another connection holds the device, even if it asks for
    // the right bus id.
    const bool accepted = busId == options_.busId && importedFd_ < 0;
    journalf("import busid=%s result=%s", busId.c_str(), accepted ? "ok" : "refused");
    if (accepted) {
        connection.imported = true;
        // Set before the reply goes out, so that a failing send makes `closeConnection` treat this
        // as the imported connection and reset the device.
        importedFd_ = fd;
    } else {
        connection.closeWhenSent = true;
    }
    send(fd, importReply(accepted ? &exported_ : nullptr));
    return accepted;
}

// Returns false while a message is incomplete or when the connection was closed. Input is erased
// before the handler runs, because the handler's reply may close the connection and destroy the
// buffer.
bool UsbipServer::processUrb(int fd, Connection& connection) {
    auto& in = connection.in;
    if (in.size() < kUrbHeaderBytes) {
        return false;
    }
    const auto command = getBe32(in, 0);
    if (command == kCmdUnlink) {
        const auto unlink = parseUnlink(in);
        in.erase(in.begin(), in.begin() + kUrbHeaderBytes);
        handleUnlink(unlink);
        return true;
    }
    if (command != kCmdSubmit) {
        closeConnection(fd, "protocol");
        return false;
    }
    const auto submit = parseSubmit(in);
    const auto trailing = submit.trailingBytes();
    // Checked on the header alone, before waiting for the announced bytes to arrive.
    if (trailing > kMaxTrailingBytes) {
        closeConnection(fd, "protocol");
        return false;
    }
    if (in.size() < kUrbHeaderBytes + trailing) {
        return false;
    }
    // The data is copied because the erase below would invalidate a view into the buffer. An OUT
    // submit with 2 data bytes and no ISO descriptors needs 48 + 2 = 50 bytes in the buffer and
    // passes on the last 2; an IN submit passes on nothing.
    const std::vector<std::uint8_t> outData(
        in.begin() + kUrbHeaderBytes,
        in.begin() + kUrbHeaderBytes + (submit.isIn() ? 0 : submit.transferLength));
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(kUrbHeaderBytes + trailing));
    handleSubmit(submit, outData);
    return true;
}

// Endpoint 0 is answered here, other IN endpoints through the pending queue, and OUT on those is
// stalled at once.
void UsbipServer::handleSubmit(const SubmitCommand& command,
                               std::span<const std::uint8_t> outData) {
    if (command.endpoint != 0) {
        if (!command.isIn()) {
            completeBulk(command, BulkState::Stalled);
            return;
        }
        pendingTransfers_.push_back(command);
        servePendingTransfers();
        return;
    }
    const auto setup = parseSetup(command.setup);
    // The hold is one-shot: it disarms on the first match, and other control requests are still
    // answered while that one is held.
    if (holdArmed_ && isSetCurOf(setup, options_.holdSetCur)) {
        // Never handed to the device: the value is not taken, as by a camera that hangs.
        holdArmed_ = false;
        heldSetCur_ = command;
        journalControl(command, setup, outData, "held");
        return;
    }
    auto result = device_->control(setup, outData);
    std::span<const std::uint8_t> shown = outData;
    std::uint32_t actual = result.stalled ? 0 : static_cast<std::uint32_t>(outData.size());
    if (command.isIn()) {
        // A reply must not carry more than the host asked for, so longer data is cut to the
        // transfer length: 26 bytes against a length of 8 become 8.
        if (result.data.size() > command.transferLength) {
            result.data.resize(command.transferLength);
        }
        shown = result.data;
        actual = static_cast<std::uint32_t>(result.data.size());
    }
    journalControl(command, setup, shown, result.stalled ? "stall" : "ok");
    send(importedFd_, submitReply(command, result.stalled ? kStatusStall : 0, actual,
                                  command.isIn() ? shown : std::span<const std::uint8_t>{}));
    // The request may have started or stopped streaming or changed the frame interval, and with it
    // the state of the bulk endpoint. Its own reply is sent first, so it precedes bulk completions
    // that follow from it.
    updateFrameTimer();
    servePendingTransfers();
}

void UsbipServer::journalControl(const SubmitCommand& command, const SetupPacket& setup,
                                 std::span<const std::uint8_t> data, const char* result) {
    journalf(
        "control seqnum=%u bmRequestType=0x%02x bRequest=0x%02x wValue=0x%04x "
        "wIndex=0x%04x wLength=%u data=%s result=%s",
        command.seqnum, setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
        setup.wLength, hexBytes(data).c_str(), result);
}

// A submit still waiting is dropped without a RET_SUBMIT, and the unlink reply reports
// -ECONNRESET. If the target is not found, as when it has already been answered, the status is 0.
void UsbipServer::handleUnlink(const UnlinkCommand& command) {
    if (heldSetCur_ && heldSetCur_->seqnum == command.target) {
        heldSetCur_.reset();
        journalf("unlink seqnum=%u target=%u result=unlinked", command.seqnum, command.target);
        send(importedFd_, unlinkReply(command.seqnum, kStatusUnlinked));
        return;
    }
    for (auto it = pendingTransfers_.begin(); it != pendingTransfers_.end(); ++it) {
        if (it->seqnum == command.target) {
            pendingTransfers_.erase(it);
            journalf("unlink seqnum=%u target=%u result=unlinked", command.seqnum, command.target);
            send(importedFd_, unlinkReply(command.seqnum, kStatusUnlinked));
            return;
        }
    }
    journalf("unlink seqnum=%u target=%u result=completed", command.seqnum, command.target);
    send(importedFd_, unlinkReply(command.seqnum, 0));
}

// Serves strictly from the front: while the oldest transfer waits, those behind it wait too, so
// replies keep the order of submission. `importedFd_` is tested on each round because a failed
// send inside `completeBulk` closes the connection.
void UsbipServer::servePendingTransfers() {
    while (!pendingTransfers_.empty() && importedFd_ >= 0) {
        const auto command = pendingTransfers_.front();
        const auto state = device_->bulkState(static_cast<std::uint8_t>(command.endpoint));
        if (state == BulkState::Waiting) {
            return;
        }
        pendingTransfers_.pop_front();
        completeBulk(command, state);
    }
}

// Takes data from the device only in the Ready state; a stall is answered with no data. The
// journal shows the endpoint as an address with the direction bit, so endpoint 1 IN appears as
// 0x81.
void UsbipServer::completeBulk(const SubmitCommand& command, BulkState state) {
    std::vector<std::uint8_t> data;
    if (state == BulkState::Ready) {
        data = device_->takeBulk(command.transferLength);
    }
    const bool stalled = state == BulkState::Stalled;
    journalf("bulk seqnum=%u ep=0x%02x length=%u actual=%zu result=%s", command.seqnum,
             command.endpoint | (command.isIn() ? 0x80u : 0u), command.transferLength, data.size(),
             stalled ? "stall" : "ok");
    send(importedFd_, submitReply(command, stalled ? kStatusStall : 0,
                                  static_cast<std::uint32_t>(data.size()), data));
}

void UsbipServer::updateFrameTimer() {
    const std::uint32_t wanted = device_->streaming() ? device_->frameInterval() : 0;
    // Re-arming restarts the period, so an unchanged interval is left alone; otherwise each
    // control request during streaming would delay the next frame.
    if (wanted == armedInterval_) {
        return;
    }
    armedInterval_ = wanted;
    // The interval counts units of 100 ns: 333,333 becomes 33,333,300 ns, about 30 frames a
    // second. An interval of 0 gives a zero `it_value`, which disarms the timer.
    const long long nanoseconds = static_cast<long long>(wanted) * 100;
    itimerspec spec{};
    spec.it_interval.tv_sec = nanoseconds / 1'000'000'000;
    spec.it_interval.tv_nsec = nanoseconds % 1'000'000'000;
    spec.it_value = spec.it_interval;
    timerfd_settime(timerFd_, 0, &spec, nullptr);
}

void UsbipServer::onFrameTimer() {
    std::uint64_t expirations = 0;
    // Nothing can be read if the timer was re-armed or disarmed after epoll reported it. The count
    // of expirations is not used: a late loop gives one tick, not one for each missed period.
    if (read(timerFd_, &expirations, sizeof expirations) != sizeof expirations) {
        return;
    }
    device_->frameTick();
    servePendingTransfers();
}

// Reads until the signalfd is empty. SIGUSR2 arms the hold, SIGUSR1 unplugs the camera by dropping
// the imported connection, and the other blocked signals, SIGTERM and SIGINT, end the loop.
void UsbipServer::onSignal() {
    signalfd_siginfo info{};
    while (read(signalFd_, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGUSR2 && options_.holdSetCur.empty()) {
            journalf("hold ignored: no --hold-set-cur");
        } else if (info.ssi_signo == SIGUSR2) {
            holdArmed_ = true;
            journalf("hold armed control=%s", options_.holdSetCur.c_str());
        } else if (info.ssi_signo != SIGUSR1) {
            running_ = false;
        } else if (importedFd_ >= 0) {
            closeConnection(importedFd_, "unplug");
        } else {
            journalf("unplug ignored: not imported");
        }
    }
}

void UsbipServer::send(int fd, std::vector<std::uint8_t> bytes) {
    if (!connections_.contains(fd)) {
        return;  // closed while the answer was being made
    }
    auto& out = connections_.at(fd).out;
    out.insert(out.end(), bytes.begin(), bytes.end());
    flush(fd);
}

// Writes as much as the socket takes and keeps the rest: if 10,000 of 16,432 bytes go out, 6,432
// stay in `out` for the next EPOLLOUT.
void UsbipServer::flush(int fd) {
    auto& connection = connections_.at(fd);
    auto& out = connection.out;
    std::size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t count = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            closeConnection(fd, "peer");
            return;
        }
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sent));
    // Reached only with the whole reply handed to the socket, so a one-shot answer is not cut
    // short by the close.
    if (out.empty() && connection.closeWhenSent) {
        closeConnection(fd, nullptr);
        return;
    }
    epoll_event event{};
    // EPOLLOUT is requested only while bytes remain. An idle socket is nearly always writable, and
    // level-triggered polling would otherwise wake the loop without pause.
    event.events = EPOLLIN | (out.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
    event.data.fd = fd;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event);
}

// References to this fd's `Connection` are invalid after the erase. Closing a connection that
// holds no import ends there, without a journal line; closing the imported one also resets the
// device.
void UsbipServer::closeConnection(int fd, const char* reason) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    connections_.erase(fd);
    if (fd != importedFd_) {
        return;
    }
    // The device is gone from the bus: the next import finds it as freshly plugged in.
    importedFd_ = -1;
    pendingTransfers_.clear();
    // Left unanswered for good; the fresh device holds nothing back until armed again.
    heldSetCur_.reset();
    holdArmed_ = false;
    plugInFreshDevice();
    // Must follow the replacement of the device, since it reads the streaming state from
    // `device_`; that way the timer stops following the old device's interval.
    updateFrameTimer();
    journalf("disconnect reason=%s", reason != nullptr ? reason : "done");
}

}  // namespace tando::usbip_camera

/*
 * Plays the host side of USB/IP over one blocking TCP connection to a server on the loopback
 * address. A connection serves either devlist(), which reads until the server closes, or import(),
 * after which it carries 48-byte URB messages. The control helpers build on control(), which sends
 * through submit() and takes the very next reply from readReply(). Both share the seqnum counter
 * and the map of directions, which tells whether data follows a reply. USB/IP fields are
 * big-endian, while USB's own setup and control values are little-endian.
 */
#include "usbip_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tando::usbip_camera::testing {

namespace {

// Longest silence that a single recv tolerates before it fails, so a hung server fails the test
// instead of blocking it forever.
constexpr int kGuardSeconds = 20;

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The caller must make sure that at + 3 lies within the span; there is no bounds check.
std::uint32_t be32(std::span<const std::uint8_t> in, std::size_t at) {
    return std::uint32_t{in[at]} << 24 | std::uint32_t{in[at + 1]} << 16 |
           std::uint32_t{in[at + 2]} << 8 | in[at + 3];
}

}  // namespace

// Size may be at most 4, since a shift by 32 or more is undefined. Higher bytes that do not fit
// are dropped: le(34, 2) gives 22 00.
std::vector<std::uint8_t> le(std::uint32_t value, std::size_t size) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

// Fewer than four bytes are read as if padded with zeros, and bytes past the fourth are ignored.
std::uint32_t fromLe(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
        value |= std::uint32_t{bytes[i]} << (8 * i);
    }
    return value;
}

UsbipClient::UsbipClient(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    timeval guard{kGuardSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const int on = 1;
    // Sends small messages at once rather than holding them back to be merged, which would slow
    // every request and reply exchange.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

UsbipClient::~UsbipClient() {
    close(fd_);
}

void UsbipClient::sendAll(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process. A send may take only part of the bytes, hence the
        // loop.
        const ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            throw std::runtime_error("send failed");
        }
        sent += static_cast<std::size_t>(count);
    }
}

// TCP keeps no message boundaries, so one message may arrive in several pieces. A count of 0
// returns at once without touching the socket, which suits replies with no data.
std::vector<std::uint8_t> UsbipClient::readExactly(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = recv(fd_, out.data() + got, count - got, 0);
        if (n <= 0) {
            throw std::runtime_error(n == 0 ? "server closed the connection"
                                            : "no answer from the server");
        }
        got += static_cast<std::size_t>(n);
    }
    return out;
}

std::vector<std::uint8_t> UsbipClient::devlist() {
    sendAll(std::vector<std::uint8_t>{0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0});
    std::vector<std::uint8_t> reply;
    std::uint8_t chunk[4096];
    while (true) {
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        // The end of the connection is the end of the list, so nothing more can be asked on this
        // client afterwards.
        if (n == 0) {
            return reply;
        }
        if (n < 0) {
            throw std::runtime_error("devlist: no end of reply");
        }
        reply.insert(reply.end(), chunk, chunk + n);
    }
}

ImportReply UsbipClient::import(const std::string& busId) {
    std::vector<std::uint8_t> request{0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0};
    request.insert(request.end(), busId.begin(), busId.end());
    // The bus id field is a fixed 32 bytes padded with zeros after the 8-byte header: "1-1" fills
    // 3 of them and the request is 40 bytes long.
    request.resize(8 + 32, 0);
    sendAll(request);
    const auto header = readExactly(8);
    ImportReply reply;
    reply.status = be32(header, 4);
    // The device record follows only on success; waiting for it after a refusal would run into the
    // read guard or the server's close.
    if (reply.status == 0) {
        reply.device = readExactly(312);
    }
    return reply;
}

// Builds ten 4-byte words and the 8 setup bytes, 48 in all, followed by any OUT data. It returns
// without waiting for an answer, so several transfers can be pending at once.
std::uint32_t UsbipClient::submit(bool in, std::uint32_t endpoint, std::uint32_t length,
                                  std::span<const std::uint8_t, 8> setup,
                                  std::span<const std::uint8_t> outData) {
    const auto seqnum = nextSeqnum_++;
    std::vector<std::uint8_t> message;
    putBe32(message, 1);
    putBe32(message, seqnum);
    putBe32(message, 0x00010002);  // devid: bus 1, device 2
    putBe32(message, in ? 1 : 0);
    putBe32(message, endpoint);
    putBe32(message, in ? 0x200 : 0);  // URB_DIR_IN as vhci passes it on
    putBe32(message, length);
    putBe32(message, 0);
    putBe32(message, 0);  // no ISO packets, as vhci sends it
    putBe32(message, 0);
    message.insert(message.end(), setup.begin(), setup.end());
    message.insert(message.end(), outData.begin(), outData.end());
    sendAll(message);
    // A reply is matched to its request only by seqnum, so the direction is kept here for
    // readReply().
    inBySeqnum_[seqnum] = in;
    return seqnum;
}

// Bulk transfers have no setup stage, but the header still reserves its 8 bytes, sent as zeros.
std::uint32_t UsbipClient::submitBulkIn(std::uint32_t length) {
    const std::uint8_t noSetup[8]{};
    return submit(true, 1, length, noSetup);
}

std::uint32_t UsbipClient::unlink(std::uint32_t target) {
    const auto seqnum = nextSeqnum_++;
    std::vector<std::uint8_t> message;
    putBe32(message, 2);
    putBe32(message, seqnum);
    putBe32(message, 0x00010002);
    putBe32(message, 0);
    putBe32(message, 0);
    putBe32(message, target);
    // Six words make 24 bytes; zeros fill the rest, because every message header here is 48 bytes
    // long.
    message.resize(48, 0);
    sendAll(message);
    return seqnum;
}

UrbReply UsbipClient::readReply() {
    const auto header = readExactly(48);
    UrbReply reply;
    reply.command = be32(header, 0);
    reply.seqnum = be32(header, 4);
    // The cast restores the sign of the errno value: 0xFFFFFFE0 becomes -32, which stalled() tests
    // for.
    reply.status = static_cast<std::int32_t>(be32(header, 20));
    if (reply.command == kRetSubmit) {
        reply.actualLength = be32(header, 24);
        reply.packetCount = be32(header, 32);
        // An OUT reply can report a nonzero actualLength with no bytes behind it; reading them
        // would consume the next message or wait in vain. A seqnum not in the map counts as OUT.
        if (inBySeqnum_[reply.seqnum]) {
            reply.data = readExactly(reply.actualLength);
        }
    }
    return reply;
}

UrbReply UsbipClient::control(std::uint8_t bmRequestType, std::uint8_t bRequest,
                              std::uint16_t wValue, std::uint16_t wIndex, std::uint16_t wLength,
                              std::span<const std::uint8_t> outData) {
    // Setup fields are little-endian, so the low byte comes first, unlike the words that putBe32
    // writes around them.
    const std::uint8_t setup[8]{bmRequestType,
                                bRequest,
                                static_cast<std::uint8_t>(wValue),
                                static_cast<std::uint8_t>(wValue >> 8),
                                static_cast<std::uint8_t>(wIndex),
                                static_cast<std::uint8_t>(wIndex >> 8),
                                static_cast<std::uint8_t>(wLength),
                                static_cast<std::uint8_t>(wLength >> 8)};
    // Bit 7 of bmRequestType gives the direction: 0xA1 is IN, 0x21 is OUT.
    const bool in = (bmRequestType & 0x80) != 0;
    const auto seqnum = submit(in, 0, wLength, setup, outData);
    // Takes the next reply whatever it answers, so no other transfer may complete in between; a
    // foreign reply throws. A stall does not throw and is left to the caller.
    auto reply = readReply();
    if (reply.seqnum != seqnum || reply.command != kRetSubmit) {
        throw std::runtime_error("reply to another request");
    }
    return reply;
}

// The type goes into the high byte of wValue and the index into the low one: type 2, index 0 gives
// 0x0200.
std::vector<std::uint8_t> UsbipClient::getDescriptor(std::uint8_t type, std::uint8_t index,
                                                     std::uint16_t length) {
    const auto reply =
        control(0x80, 0x06, static_cast<std::uint16_t>(type << 8 | index), 0, length);
    if (reply.stalled()) {
        throw std::runtime_error("GET_DESCRIPTOR stalled");
    }
    return reply.data;
}

void UsbipClient::configure() {
    if (control(0x00, 0x09, 1, 0, 0).stalled()) {
        throw std::runtime_error("SET_CONFIGURATION stalled");
    }
}

// Selector and entity each take a high byte: selector 0x0A of entity 2 on interface 0 gives wValue
// 0x0A00 and wIndex 0x0200.
UrbReply UsbipClient::classGet(std::uint8_t bRequest, std::uint8_t selector, std::uint8_t entity,
                               std::uint8_t interface, std::uint16_t length) {
    return control(0xA1, bRequest, static_cast<std::uint16_t>(selector << 8),
                   static_cast<std::uint16_t>(entity << 8 | interface), length);
}

UrbReply UsbipClient::setCur(std::uint8_t selector, std::uint8_t entity, std::uint8_t interface,
                             std::span<const std::uint8_t> value) {
    return control(0x21, 0x01, static_cast<std::uint16_t>(selector << 8),
                   static_cast<std::uint16_t>(entity << 8 | interface),
                   static_cast<std::uint16_t>(value.size()), value);
}

// Must follow the stalled request directly, since this is a control request itself and others may
// change the code.
std::uint8_t UsbipClient::requestErrorCode() {
    const auto reply = classGet(0x81, 0x02, 0, 0, 1);
    if (reply.stalled() || reply.data.size() != 1) {
        throw std::runtime_error("request error code control did not answer");
    }
    return reply.data[0];
}

bool UsbipClient::waitClosed() {
    std::uint8_t byte;
    while (true) {
        const ssize_t n = recv(fd_, &byte, 1, 0);
        // A reset counts as closed as well. Bytes still arriving are discarded, and any other
        // error, the read guard included, returns false instead of throwing.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
    }
}

}  // namespace tando::usbip_camera::testing

// Probe and commit, the bulk stream's payloads, the picture following the controls, UNLINK.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "imported_camera.h"

namespace tando::usbip_camera::testing {
namespace {

// Selectors of the streaming interface's two negotiation controls; classGet and setCur place them
// in the high byte of wValue, so kProbe travels as 0x0100.
constexpr std::uint8_t kProbe = 0x01;
constexpr std::uint8_t kCommit = 0x02;
// Two bytes per pixel in YUYV, so 160 x 120 pixels come to 38400 bytes.
constexpr std::uint32_t kFrameBytes = 160 * 120 * 2;

// The probe/commit fields the tests look at.
struct Parameters {
    // Intervals count units of 100 ns, so the default 666666 means 15 frames per second. The two
    // size fields are only filled by decode; encode leaves their bytes zero.
    std::uint8_t formatIndex = 1;
    std::uint8_t frameIndex = 1;
    std::uint32_t frameInterval = 666666;
    std::uint32_t maxVideoFrameSize = 0;
    std::uint32_t maxPayloadTransferSize = 0;
};

// Lays the fields out at their wire offsets in a zeroed block. The length must be at least 8 to
// hold the interval; the tests use 34 and the shorter 26. For 666666 (0x0A2C2A), bytes 4 to 7
// become 2A 2C 0A 00.
std::vector<std::uint8_t> encode(const Parameters& p, std::size_t length = 34) {
    std::vector<std::uint8_t> out(length, 0);
    out[0] = 1;  // bmHint: keep the frame interval
    out[2] = p.formatIndex;
    out[3] = p.frameIndex;
    const auto interval = le(p.frameInterval, 4);
    std::copy(interval.begin(), interval.end(), out.begin() + 4);
    return out;
}

// Needs at least 26 bytes, since the last field ends there. The initializers run left to right, so
// the empty data of a stalled reply throws at d.at(2) before a subspan is formed.
Parameters decode(const std::vector<std::uint8_t>& d) {
    return {d.at(2), d.at(3), fromLe(std::span(d).subspan(4, 4)),
            fromLe(std::span(d).subspan(18, 4)), fromLe(std::span(d).subspan(22, 4))};
}

// Entity 0 addresses the interface itself rather than a unit or terminal, which makes wIndex
// simply kVsInterface.
UrbReply streamingGet(UsbipClient& client, std::uint8_t request, std::uint8_t selector,
                      std::uint16_t length = 34) {
    return client.classGet(request, selector, 0, kVsInterface, length);
}

UrbReply streamingSet(UsbipClient& client, std::uint8_t selector,
                      const std::vector<std::uint8_t>& value) {
    return client.setCur(selector, 0, kVsInterface, value);
}

// What uvcvideo does to start a stream: probe, read back, commit.
void startStream(UsbipClient& client, std::uint32_t interval = 666666) {
    if (streamingSet(client, kProbe, encode({1, 1, interval})).stalled()) {
        throw std::runtime_error("probe refused");
    }
    // The bytes go back unchanged in the commit, so the sizes and interval that the server filled
    // in are committed, not the ones first asked for.
    const auto probed = streamingGet(client, kGetCur, kProbe).data;
    if (streamingSet(client, kCommit, probed).stalled()) {
        throw std::runtime_error("commit refused");
    }
}

struct Frame {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> transferSizes;
};

// One payload, read as uvcvideo reads a bulk stream: transfers until a short one.
Frame readFrame(UsbipClient& client) {
    std::vector<std::uint8_t> payload;
    Frame frame;
    // Only one transfer is outstanding at a time, so the next reply must carry its seqnum.
    // Leftover replies from an earlier submit or unlink would make this throw.
    while (true) {
        const auto seqnum = client.submitBulkIn();
        const auto reply = client.readReply();
        if (reply.seqnum != seqnum || reply.status != 0) {
            throw std::runtime_error("bulk transfer failed");
        }
        frame.transferSizes.push_back(reply.actualLength);
        payload.insert(payload.end(), reply.data.begin(), reply.data.end());
        // The short transfer marks the end of the payload. With 38402 bytes the lengths are 16384,
        // 16384 and 5634, and the third one ends the loop.
        if (reply.actualLength < kBulkTransferBytes) {
            break;
        }
    }
    // The payload's first byte is the header's own length, counting itself, so the pixels start at
    // that offset. An empty payload throws here.
    const std::size_t headerLength = payload.at(0);
    frame.header.assign(payload.begin(), payload.begin() + headerLength);
    frame.pixels.assign(payload.begin() + headerLength, payload.end());
    return frame;
}

// The minima start at 255 and the maxima at 0, so the first sample read replaces both.
struct Means {
    double y = 0, u = 0, v = 0;
    std::uint8_t yMin = 255, yMax = 0, uvMin = 255, uvMax = 0;
};

// Walks YUYV groups of four bytes, Y0 U Y1 V, which cover two pixels. Brightness therefore has two
// samples per group and each colour difference one, hence the different divisors below. A full
// frame has 38400 / 4 = 9600 groups.
Means means(const std::vector<std::uint8_t>& yuyv) {
    Means m;
    for (std::size_t i = 0; i + 3 < yuyv.size(); i += 4) {
        m.y += yuyv[i] + yuyv[i + 2];
        m.u += yuyv[i + 1];
        m.v += yuyv[i + 3];
        m.yMin = std::min({m.yMin, yuyv[i], yuyv[i + 2]});
        m.yMax = std::max({m.yMax, yuyv[i], yuyv[i + 2]});
        m.uvMin = std::min({m.uvMin, yuyv[i + 1], yuyv[i + 3]});
        m.uvMax = std::max({m.uvMax, yuyv[i + 1], yuyv[i + 3]});
    }
    const double pairs = static_cast<double>(yuyv.size()) / 4;
    m.y /= 2 * pairs;
    m.u /= pairs;
    m.v /= pairs;
    return m;
}

TEST(ProbeCommit, DescribesItselfAndItsLimits) {
    ImportedCamera camera;
    auto& client = camera.client;
    // Both controls must report GET and SET support (the two low bits of GET_INFO) and the 34-byte
    // length as a two-byte value.
    for (const auto selector : {kProbe, kCommit}) {
        EXPECT_EQ(streamingGet(client, kGetInfo, selector, 1).data,
                  std::vector<std::uint8_t>{0x03});
        EXPECT_EQ(streamingGet(client, kGetLen, selector, 2).data, le(34, 2));
    }
    struct Limit {
        std::uint8_t request;
        std::uint32_t interval;
    };
    // The minimum interval is the fastest rate: 666666 is 15 frames per second and 2000000 is 5.
    // Default and minimum coincide.
    for (const auto& [request, interval] :
         {Limit{kGetDef, 666666}, Limit{kGetMin, 666666}, Limit{kGetMax, 2000000}}) {
        // A host may ask for the 26-byte or the 34-byte form of the block; the fields decoded here
        // lie within the first 26 bytes, so both must agree.
        for (const std::uint16_t length : {34, 26}) {
            const auto reply = streamingGet(client, request, kProbe, length);
            ASSERT_EQ(reply.data.size(), length);
            const auto p = decode(reply.data);
            EXPECT_EQ(p.formatIndex, 1);
            EXPECT_EQ(p.frameIndex, 1);
            EXPECT_EQ(p.frameInterval, interval) << "request " << int(request);
            EXPECT_EQ(p.maxVideoFrameSize, kFrameBytes);
            // A payload holds a whole frame behind its 2-byte header, so the limit must reach at
            // least 38402.
            EXPECT_GE(p.maxPayloadTransferSize, kFrameBytes + 2);
        }
    }
    // A length between the two accepted ones is refused. The error code is read straight after the
    // stall, before another request could change it.
    EXPECT_TRUE(streamingGet(client, kGetCur, kProbe, 30).stalled());
    EXPECT_EQ(client.requestErrorCode(), 0x07);
}

struct NegotiationCase {
    std::uint32_t asked;
    std::uint32_t granted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NegotiationCase; failures then show the two intervals instead of raw bytes.
void PrintTo(const NegotiationCase& c, std::ostream* os) {
    *os << c.asked << " -> " << c.granted;
}

class ProbeNegotiationTest : public ::testing::TestWithParam<NegotiationCase> {};

// Probe does not stall on an unsupported interval but adjusts it, and the adjusted value is seen
// by reading the control back.
TEST_P(ProbeNegotiationTest, ProbeSettlesOnTheNearestSupportedInterval) {
    ImportedCamera camera;
    auto& client = camera.client;
    ASSERT_FALSE(streamingSet(client, kProbe, encode({1, 1, GetParam().asked})).stalled());
    const auto probed = decode(streamingGet(client, kGetCur, kProbe).data);
    EXPECT_EQ(probed.frameInterval, GetParam().granted);
    EXPECT_EQ(probed.maxVideoFrameSize, kFrameBytes);
}

// Covers exact matches, a value between two steps and values beyond both ends. 900000 is 100000
// away from 1000000 but 233334 away from 666666, so it goes up. The asked interval forms the
// test's name, so it must differ in each case.
INSTANTIATE_TEST_SUITE_P(
    Intervals, ProbeNegotiationTest,
    ::testing::Values(NegotiationCase{1000000, 1000000}, NegotiationCase{2000000, 2000000},
                      NegotiationCase{333333, 666666}, NegotiationCase{900000, 1000000},
                      NegotiationCase{5000000, 2000000}),
    [](const auto& info) { return "Asked" + std::to_string(info.param.asked); });

// Commit is stricter than probe: 333333, which probe rounds to 666666, stalls here, as does format
// index 2. The accepted block is sent in its 26-byte form and read back in the 34-byte one.
TEST(ProbeCommit, CommitRefusesWhatProbeWouldNotGrantAndKeepsWhatItAccepts) {
    ImportedCamera camera;
    auto& client = camera.client;
    EXPECT_TRUE(streamingSet(client, kCommit, encode({1, 1, 333333})).stalled());
    EXPECT_EQ(client.requestErrorCode(), 0x04);
    EXPECT_TRUE(streamingSet(client, kCommit, encode({2, 1, 666666})).stalled());
    ASSERT_FALSE(streamingSet(client, kCommit, encode({1, 1, 2000000}, 26)).stalled());
    EXPECT_EQ(decode(streamingGet(client, kGetCur, kCommit).data).frameInterval, 2000000u);
}

TEST(Stream, PayloadsCarryWholeFramesWithTogglingFid) {
    ImportedCamera camera;
    auto& client = camera.client;
    startStream(client);
    std::vector<std::uint8_t> fids;
    // Three frames give two changes of the frame ID bit, so a bit that flips once and then sticks
    // is caught too.
    for (int i = 0; i < 3; ++i) {
        const auto frame = readFrame(client);
        ASSERT_EQ(frame.header.size(), 2u);
        EXPECT_EQ(frame.header[1] & 0x80, 0x80) << "end of header";
        EXPECT_EQ(frame.header[1] & 0x02, 0x02) << "end of frame";
        EXPECT_EQ(frame.header[1] & 0x40, 0) << "no error";
        EXPECT_EQ(frame.pixels.size(), kFrameBytes);
        // 38402 bytes split into two full transfers of 16384 and a rest of 5634.
        EXPECT_EQ(frame.transferSizes,
                  (std::vector<std::uint32_t>{16384, 16384, kFrameBytes + 2 - 2 * 16384}));
        fids.push_back(frame.header[1] & 0x01);
    }
    EXPECT_NE(fids[0], fids[1]);
    EXPECT_NE(fids[1], fids[2]);
}

// Frames read after `settings` are written; the first one may predate them.
Means pictureAfter(const std::vector<Write>& settings) {
    // Every call uses its own camera, so settings from one picture cannot leak into the next.
    ImportedCamera camera;
    auto& client = camera.client;
    // Written in list order, so a setting that depends on another must come after it.
    for (const auto& w : settings) {
        if (client.setCur(w.selector, w.entity, kVcInterface, w.value).stalled()) {
            throw std::runtime_error("setting refused");
        }
    }
    startStream(client);
    readFrame(client);
    return means(readFrame(client).pixels);
}

// Placed ahead of temperature() in the settings lists, so that automatic white balance is already
// off when the temperature is written.
const Write kWbAutoOff{kUnit, 0x0B, {0}};
// Two bytes on the wire: 6500 (0x1964) is sent as 64 19. Values above 65535 would lose their upper
// bytes.
Write temperature(std::uint32_t kelvin) {
    return {kUnit, 0x0A, le(kelvin, 2)};
}

TEST(Picture, WhiteBalanceTemperatureTintsCoolBelowTheLightAndWarmAbove) {
    const auto cool = pictureAfter({kWbAutoOff, temperature(2800)});
    const auto neutral = pictureAfter({});
    const auto warm = pictureAfter({kWbAutoOff, temperature(6500)});
    // Blue difference (U) falls and red difference (V) rises as the set temperature rises.
    EXPECT_GT(cool.u, neutral.u + 3);
    // The margin of 3 levels keeps a mere rounding difference between the means from passing as a
    // tint.
    EXPECT_GT(neutral.u, warm.u + 3);
    EXPECT_LT(cool.v, neutral.v - 3);
    EXPECT_LT(neutral.v, warm.v - 3);
}

// Unlike the test above, this changes the temperature between frames of one stream, with no new
// probe or commit.
TEST(Picture, WhiteBalanceChangeShowsInTheRunningStream) {
    ImportedCamera camera;
    auto& client = camera.client;
    ASSERT_FALSE(client.setCur(0x0B, kUnit, kVcInterface, kWbAutoOff.value).stalled());
    ASSERT_FALSE(client.setCur(0x0A, kUnit, kVcInterface, le(6500, 2)).stalled());
    startStream(client);
    readFrame(client);
    const auto warm = means(readFrame(client).pixels);
    ASSERT_FALSE(client.setCur(0x0A, kUnit, kVcInterface, le(2800, 2)).stalled());
    // Dropped because this frame may have been produced before the new temperature arrived.
    readFrame(client);
    const auto cool = means(readFrame(client).pixels);
    // The extremes are compared directly, so the margin is the sum of the two 3-level steps around
    // neutral.
    EXPECT_GT(cool.u, warm.u + 6);
    EXPECT_LT(cool.v, warm.v - 6);
}

TEST(Picture, ContrastAndSaturationShapeThePicture) {
    const auto normal = pictureAfter({});
    const auto flat = pictureAfter({{kUnit, 0x03, le(0, 2)}});
    const auto strong = pictureAfter({{kUnit, 0x03, le(64, 2)}});
    const auto grey = pictureAfter({{kUnit, 0x07, le(0, 2)}});
    EXPECT_EQ(flat.yMin, flat.yMax) << "no contrast, no detail";
    EXPECT_GT(strong.yMax - strong.yMin, normal.yMax - normal.yMin);
    // 128 is the zero point of the colour differences, so with no saturation every U and V sample
    // must sit exactly there.
    EXPECT_EQ(grey.uvMin, 128);
    EXPECT_EQ(grey.uvMax, 128);
    // The default picture must reach more than 8 levels to both sides of 128; otherwise the grey
    // check would prove nothing.
    EXPECT_LT(normal.uvMin, 120);
    EXPECT_GT(normal.uvMax, 136);
}

TEST(Stream, UnlinkedTransferIsNeverAnsweredWhileLaterOnesAre) {
    ImportedCamera camera;
    auto& client = camera.client;
    // No stream yet: the transfer can only wait.
    const auto waiting = client.submitBulkIn();
    // The unlink has a seqnum of its own, and the acknowledgement carries that one, not the seqnum
    // of the transfer it cancels.
    const auto unlinkSeqnum = client.unlink(waiting);
    const auto unlinked = client.readReply();
    EXPECT_EQ(unlinked.command, kRetUnlink);
    EXPECT_EQ(unlinked.seqnum, unlinkSeqnum);
    // -104 is -ECONNRESET, which says that the transfer was still pending and has been cancelled.
    EXPECT_EQ(unlinked.status, -104);
    // Frames now flow; the unlinked transfer must not be the one that gets them.
    startStream(client);
    const auto fresh = client.submitBulkIn();
    const auto reply = client.readReply();
    // If the server still held the cancelled transfer, its older seqnum would be answered first
    // and this would fail.
    EXPECT_EQ(reply.seqnum, fresh);
    EXPECT_EQ(reply.actualLength, kBulkTransferBytes);
    // Unlinking what was already answered is acknowledged with status 0.
    const auto late = client.unlink(fresh);
    const auto ack = client.readReply();
    EXPECT_EQ(ack.command, kRetUnlink);
    EXPECT_EQ(ack.seqnum, late);
    EXPECT_EQ(ack.status, 0);
}

TEST(Stream, ClearHaltEndsTheStreamUntilTheNextCommit) {
    ImportedCamera camera;
    auto& client = camera.client;
    startStream(client);
    readFrame(client);
    // CLEAR_FEATURE(ENDPOINT_HALT) on endpoint 0x81, the bulk IN endpoint that submitBulkIn reads.
    // The frame before it was read to its end, so no reply is outstanding when control() waits for
    // its own.
    ASSERT_FALSE(client.control(0x02, 0x01, 0, 0x81, 0).stalled());
    // A transfer now waits; unlinking it shows it was still pending after the stop.
    const auto waiting = client.submitBulkIn();
    client.unlink(waiting);
    EXPECT_EQ(client.readReply().status, -104);
    startStream(client);
    // A full-sized picture shows that the new stream begins at a payload's header, not in the
    // middle of an earlier frame.
    EXPECT_EQ(readFrame(client).pixels.size(), kFrameBytes);
}

}  // namespace
}  // namespace tando::usbip_camera::testing

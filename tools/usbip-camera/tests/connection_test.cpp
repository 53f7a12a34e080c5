// The journal, unplugging by SIGUSR1, a peer's disconnect and the end on SIGTERM.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>

#include "imported_camera.h"

namespace tando::usbip_camera::testing {
namespace {

// A file that cannot be opened gives an empty list, so a missing journal shows up as a wrong line
// count in the caller.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The process id in the path keeps test processes that run at the same time off each other's
// journal. The file is removed only after the test body has ended, when its local camera is
// already gone.
class JournalFileTest : public ::testing::Test {
  protected:
    ~JournalFileTest() override { std::remove(path.c_str()); }

    std::string path =
        ::testing::TempDir() + "usbip-camera-journal-" + std::to_string(getpid()) + ".txt";
};

// The file is read while the server is still running, straight after the last answer, so a line
// still sitting in a buffer would be missing from the count.
TEST_F(JournalFileTest, OneLinePerRequestWrittenBeforeItsAnswer) {
    ImportedCamera camera({"--journal", path});
    auto& client = camera.client;
    client.getDescriptor(1, 0, 18);
    client.setCur(0x03, kUnit, kVcInterface, le(1, 2));
    client.classGet(kGetCur, 0x04, kUnit, kVcInterface, 2);

    const auto lines = readLines(path);
    // Six lines are the listening line, the import, the SET_CONFIGURATION that ImportedCamera has
    // already sent as seqnum 1, and the three requests above.
    ASSERT_EQ(lines.size(), 6u);
    const std::regex timestamp(R"(^(\d+) .*)");
    // Starting at -1 lets a first stamp of 0 pass, and the comparison allows equal stamps because
    // two lines can fall within one microsecond.
    long long previous = -1;
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, timestamp)) << line;
        const long long micros = std::stoll(match[1]);
        EXPECT_GE(micros, previous);
        previous = micros;
    }
    EXPECT_TRUE(withoutTimestamp(lines[0]).starts_with("listening address=127.0.0.1 port="));
    const std::vector<std::string> expected{
        "import busid=1-1 result=ok",
        "control seqnum=1 bmRequestType=0x00 bRequest=0x09 wValue=0x0001 wIndex=0x0000 "
        "wLength=0 data= result=ok",
        "control seqnum=2 bmRequestType=0x80 bRequest=0x06 wValue=0x0100 wIndex=0x0000 "
        "wLength=18 data=12010002ef020140162b8966000101020301 result=ok",
        "control seqnum=3 bmRequestType=0x21 bRequest=0x01 wValue=0x0300 wIndex=0x0200 "
        "wLength=2 data=0100 result=ok",
        "control seqnum=4 bmRequestType=0xa1 bRequest=0x81 wValue=0x0400 wIndex=0x0200 "
        "wLength=2 data= result=stall",
    };
    // The offset of one skips the listening line, which was matched by prefix because its port
    // differs from run to run.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(withoutTimestamp(lines[i + 1]), expected[i]);
    }
}

// Sequence numbers run on across all kinds of message: 1 configures the device, 2 is the bulk
// transfer left waiting, 3 its unlink, 4 the halt request and 5 the transfer that stalls. The
// journal lines must be asked for in the order they are written, since nextLineWith discards
// whatever it skips.
TEST(Journal, GoesToStandardOutputByDefaultWithBulkAndUnlinkLines) {
    ImportedCamera camera;
    auto& process = camera.process;
    EXPECT_EQ(withoutTimestamp(*process.nextLineWith("import")), "import busid=1-1 result=ok");
    const auto waiting = camera.client.submitBulkIn();
    camera.client.unlink(waiting);
    camera.client.readReply();
    EXPECT_EQ(withoutTimestamp(*process.nextLineWith("unlink")),
              "unlink seqnum=3 target=2 result=unlinked");
    camera.client.control(0x02, 0x03, 0, 0x81, 0);  // halt: the next transfer stalls
    camera.client.submitBulkIn();
    camera.client.readReply();
    EXPECT_EQ(withoutTimestamp(*process.nextLineWith("bulk")),
              "bulk seqnum=5 ep=0x81 length=16384 actual=0 result=stall");
}

TEST(Unplug, Sigusr1DropsTheImportAndTheNextImportFindsAFreshDevice) {
    ImportedCamera camera;
    auto& client = camera.client;
    // Moves the control away from its default of 32, so that the read after the second import can
    // tell a fresh device from one that kept its state.
    ASSERT_FALSE(client.setCur(0x03, kUnit, kVcInterface, le(1, 2)).stalled());
    camera.process.signal(SIGUSR1);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(withoutTimestamp(*camera.process.nextLineWith("disconnect")),
              "disconnect reason=unplug");

    // A bare UsbipClient is used because ImportedCamera would configure the device at once, and
    // the check for configuration 0 has to come before that.
    UsbipClient again(camera.process.port());
    ASSERT_EQ(again.import("1-1").status, 0u);
    EXPECT_EQ(again.control(0x80, 0x08, 0, 0, 1).data, std::vector<std::uint8_t>{0})
        << "a re-plugged device starts unconfigured";
    again.configure();
    EXPECT_EQ(again.classGet(kGetCur, 0x03, kUnit, kVcInterface, 2).data, le(32, 2));
}

TEST(Unplug, PeerClosingFreesTheDeviceForTheNextImporter) {
    CameraProcess process;
    {
        UsbipClient first(process.port());
        ASSERT_EQ(first.import("1-1").status, 0u);
    }
    // Waiting for this line makes sure the server has noticed the close and released the device
    // before the second client tries to import it.
    EXPECT_EQ(withoutTimestamp(*process.nextLineWith("disconnect")), "disconnect reason=peer");
    UsbipClient second(process.port());
    EXPECT_EQ(second.import("1-1").status, 0u);
}

// The cases share one server, so each import also proves that the device was released after the
// previous bad message. The disconnect line is expected only where an import came first.
TEST(Protocol, MalformedMessagesDropTheConnectionAndTheServerCarriesOn) {
    struct Case {
        const char* name;
        bool importFirst;
        std::vector<std::uint8_t> message;
    };
    const Case cases[] = {
        {"unknown operation", false, {0x01, 0x11, 0x80, 0x07, 0, 0, 0, 0}},
        {"unknown command", true, std::vector<std::uint8_t>(48, 0x09)},
        {"absurd transfer length", true, {0, 0, 0, 1, 0, 0, 0, 1, 0,    1, 0, 2, 0, 0, 0, 0,
                                          0, 0, 0, 1, 0, 0, 0, 0, 0x7F, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0}},
    };
    CameraProcess process;
    for (const auto& c : cases) {
        UsbipClient client(process.port());
        if (c.importFirst) {
            ASSERT_EQ(client.import("1-1").status, 0u) << c.name;
        }
        client.sendAll(c.message);
        EXPECT_TRUE(client.waitClosed()) << c.name;
        if (c.importFirst) {
            EXPECT_EQ(withoutTimestamp(*process.nextLineWith("disconnect")),
                      "disconnect reason=protocol")
                << c.name;
        }
    }
    UsbipClient healthy(process.port());
    EXPECT_EQ(healthy.import("1-1").status, 0u);
}

// SIGUSR2 holds back the next SET_CUR of the --hold-set-cur control, unanswered and not
// taken, while other requests are answered, until the host unlinks it or the device is
// unplugged; one arming holds one request.
TEST(HoldSetCur, Sigusr2HoldsTheNextSetCurOfTheControlUntilUnlinkOrUnplug) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "ended by the unplug" : "ended by an unlink");
        ImportedCamera camera({"--hold-set-cur", "saturation"});
        auto& client = camera.client;
        // The hold is not armed yet, so this request for the very same control is answered, and it
        // leaves 50 as the value to compare with later.
        ASSERT_FALSE(client.setCur(0x07, kUnit, kVcInterface, le(50, 2)).stalled());
        camera.process.signal(SIGUSR2);
        // The signal is handled at a time the test cannot know, so it waits for this line;
        // otherwise the SET_CUR to be held could reach the server before the arming.
        EXPECT_EQ(withoutTimestamp(*camera.process.nextLineWith("hold")),
                  "hold armed control=saturation");
        // Another control's SET_CUR must be answered and must not use up the arming.
        ASSERT_FALSE(client.setCur(0x03, kUnit, kVcInterface, le(1, 2)).stalled());
        // The setup packet is built by hand because setCur waits for an answer, which a held
        // request does not get. Its fields are little-endian, so 0x00, 0x07 is wValue 0x0700, and
        // the value 70 is journalled as 4600.
        const std::uint8_t saturation70[8]{0x21, 0x01, 0x00, 0x07, 0x00, 0x02, 2, 0};
        const auto held = client.submit(false, 0, 2, saturation70, le(70, 2));
        EXPECT_EQ(withoutTimestamp(
                      *camera.process.nextLineWith("control seqnum=" + std::to_string(held))),
                  "control seqnum=" + std::to_string(held) +
                      " bmRequestType=0x21 bRequest=0x01 wValue=0x0700 wIndex=0x0200 "
                      "wLength=2 data=4600 result=held");
        // Answered, and first: the held request is not.
        EXPECT_EQ(client.classGet(kGetCur, 0x07, kUnit, kVcInterface, 2).data, le(50, 2));
        if (unplug) {
            // Armed again, for the device that is then unplugged.
            camera.process.signal(SIGUSR2);
            ASSERT_TRUE(camera.process.nextLineWith("hold armed"));
            camera.process.signal(SIGUSR1);
            // The connection must close without a reply to the held request. The exception text is
            // compared as well, so that some other runtime_error does not pass for the close.
            try {
                const auto reply = client.readReply();
                ADD_FAILURE() << "answered at the unplug: seqnum " << reply.seqnum;
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "server closed the connection");
            }
            UsbipClient again(camera.process.port());
            ASSERT_EQ(again.import("1-1").status, 0u);
            again.configure();
            // The second arming was never used up by a SET_CUR, so this request would be held if
            // the arming outlived the unplug.
            EXPECT_FALSE(again.setCur(0x07, kUnit, kVcInterface, le(70, 2)).stalled())
                << "a re-plugged device holds nothing back";
            continue;
        }
        // The reply has to carry the unlink's own sequence number, not that of the held request.
        // The SET_CUR that follows must then be answered, which shows that the arming was spent on
        // one request.
        const auto unlink = client.unlink(held);
        const auto reply = client.readReply();
        EXPECT_EQ(reply.command, kRetUnlink);
        EXPECT_EQ(reply.seqnum, unlink);
        EXPECT_EQ(reply.status, -104) << "-ECONNRESET: it was still pending";
        ASSERT_FALSE(client.setCur(0x07, kUnit, kVcInterface, le(70, 2)).stalled());
        EXPECT_EQ(client.classGet(kGetCur, 0x07, kUnit, kVcInterface, 2).data, le(70, 2));
    }
}

// The signal is journalled even when it has no effect, which gives the test a line to wait for
// before it sends the SET_CUR.
TEST(HoldSetCur, Sigusr2WithoutTheOptionHoldsNothing) {
    ImportedCamera camera;
    camera.process.signal(SIGUSR2);
    EXPECT_EQ(withoutTimestamp(*camera.process.nextLineWith("hold")),
              "hold ignored: no --hold-set-cur");
    EXPECT_FALSE(camera.client.setCur(0x07, kUnit, kVcInterface, le(70, 2)).stalled());
}

// The client stays connected with the device imported, so the server has to end without waiting
// for its peer. An exit status of 0 also shows that the process returned by itself, as waitForExit
// gives -1 when a signal ended it.
TEST(Lifecycle, SigtermEndsTheServerCleanly) {
    CameraProcess process;
    UsbipClient client(process.port());
    ASSERT_EQ(client.import("1-1").status, 0u);
    process.signal(SIGTERM);
    EXPECT_EQ(withoutTimestamp(*process.nextLineWith("stop")), "stop");
    EXPECT_EQ(process.waitForExit(), 0);
}

TEST(Lifecycle, RefusesUnknownOptionValues) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--model", "webcam"},
                                                                       {"--not-settable", "zoom"},
                                                                       {"--hold-set-cur", "zoom"},
                                                                       {"--port", "70000"}}) {
        // The braces matter: with parentheses the statement would declare a variable called
        // arguments instead of starting a process with them.
        EXPECT_THROW(CameraProcess{arguments}, std::runtime_error) << arguments[0];
    }
}

}  // namespace
}  // namespace tando::usbip_camera::testing

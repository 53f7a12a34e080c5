/*
 * Drives the control protocol over a real Unix socket, so that line framing, the server and the
 * bus are tested together. The fixture makes its backend listen on a socket in a temporary
 * directory and connects one client; tests then compare raw answer lines, where a listing closes
 * with "end" and a refusal starts with "error". Some tests also reach the same bus directly
 * through a device interface. The setup tests build separate backends from settings strings or
 * environment variables and check the socket file and the error texts.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/sim/control_client.h"
#include "platform/sim/tests/out_of_descriptors.h"
#include "platform/sim/tests/sim_test_support.h"
#include "platform/sim/tests/temp_dir.h"

namespace tando::platform::sim {
namespace {

using Lines = std::vector<std::string>;

// lstat does not follow symbolic links, so a link that points to a socket does not count as one.
bool isSocket(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

class ControlSocketTest : public testing::SimBackendTest {
  protected:
    // Listening has to come first: connect() needs the socket to exist. path_ is usable here
    // because member initializers run before the constructor's body.
    ControlSocketTest() {
        std::string error;
        EXPECT_TRUE(backend_.listen(path_, error)) << error;
        client_ = connect();
    }

    ControlClient connect() {
        ControlClient client;
        std::string problem;
        EXPECT_TRUE(client.connect(path_, problem)) << problem;
        return client;
    }
    // The answer as it came over the wire, or the transport problem.
    Lines run(ControlClient& client, std::string_view command) {
        ControlAnswer answer;
        std::string problem;
        // A transport failure is returned as an ordinary line, so the caller's comparison fails
        // and prints the problem.
        if (!client.send(command, answer, problem)) {
            return {"transport: " + problem};
        }
        return answer.wireLines();
    }
    Lines run(std::string_view command) { return run(client_, command); }

    // dir_ must stay above path_, whose initializer asks it for the file name.
    testing::TempDir dir_;
    const std::string path_ = dir_.file("bus.sock");
    ControlClient client_;
};

// The listing is ordered by location, not by time of attachment: the device at 7 comes last but is
// listed first. Ids are padded to four digits, so 24f is shown as 0x024f, and a switched-off
// property as "none". An empty entry-name leaves no name, so that row ends after the ids.
TEST_F(ControlSocketTest, AttachListDetachOverOneConnection) {
    EXPECT_EQ(run("list"), Lines{"end"});
    EXPECT_EQ(run("attach 0x14100000 2b16 6689 name=Tando%20Camera"), Lines{"ok"});
    EXPECT_EQ(run("attach f4200000 05AC 24f vid=none product-string=Keys"), Lines{"ok"});
    EXPECT_EQ(run("attach 7 1 2 pid=none entry-name="), Lines{"ok"});
    EXPECT_EQ(run("list"), (Lines{"0x00000007 0x0001 none", "0x14100000 0x2b16 0x6689 Tando Camera",
                                  "0xf4200000 none 0x024f Keys", "end"}));
    EXPECT_EQ(run("detach 14100000"), Lines{"ok"});
    EXPECT_EQ(run("detach 14100000"), Lines{"error no device at 0x14100000"});
    // The two remaining devices and the closing "end".
    EXPECT_EQ(run("list").size(), 3u);
    // A name that would break the answer line is listed percent-encoded.
    EXPECT_EQ(run("attach 8 1 2 name=Line%0AFeed%25"), Lines{"ok"});
    // The attach command decoded %0A to a newline; the listing encodes it again, with lowercase
    // digits.
    EXPECT_EQ(run("list")[1], "0x00000008 0x0001 0x0002 Line%0aFeed%25");
}

// Comparing whole listings also shows that the refused attach with name=B did not rename the
// device already at that location.
TEST_F(ControlSocketTest, RefusedCommandsChangeNothing) {
    EXPECT_EQ(run("attach 14100000 2b16 6689 name=A"), Lines{"ok"});
    const Lines before = run("list");
    const struct {
        std::string_view command;
        std::string_view answer;
    } cases[] = {
        {"attach 14100000 2b16 6689 name=B", "error location 0x14100000 is occupied"},
        {"attach 14200000 2b16 6689 speed=fast", "error unknown key 'speed'"},
        {"frobnicate", "error unknown command 'frobnicate'"},
        {"", "error empty command"},
        {"requests 14200000", "error no device at 0x14200000"},
        {"controls", "error controls expects LOCATION"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.command), Lines{std::string(c.answer)}) << c.command;
    }
    EXPECT_EQ(run("list"), before);
}

TEST_F(ControlSocketTest, ReportsRequestsAndControlsOfADevice) {
    EXPECT_EQ(run("attach 14100000 2b16 6689"), Lines{"ok"});
    // The requests go in through a device interface, not the socket; the socket is then asked what
    // the device recorded.
    auto iface = interfaceAt(0x14100000);
    // Low byte first: 0xf0, 0x0a is 0x0af0, or 2800, which the controls answer shows as wb-temp.
    // The request log keeps the bytes in transfer order, "f00a".
    std::uint8_t wb[2] = {0xf0, 0x0a};
    DeviceRequest set{0x21, kSetCur, 0x0a00, 0x0200, 2, wb, 0};
    ASSERT_EQ(iface->deviceRequest(set), kReturnSuccess);
    // Starts as zero, so the "09" in the log is data the device supplied: the default ae-modes
    // value.
    std::uint8_t mode[1] = {};
    DeviceRequest get{0xA1, kGetRes, 0x0200, 0x0100, 1, mode, 0};
    ASSERT_EQ(iface->deviceRequest(get), kReturnSuccess);

    EXPECT_EQ(run("requests 14100000"),
              (Lines{"0x21 0x01 0x0a00 0x0200 2 f00a", "0xa1 0x84 0x0200 0x0100 1 09", "end"}));
    EXPECT_EQ(run("controls 0x14100000").at(1), "wb-temp=2800");
}

// The first client disconnects at the end of its block, yet its device stays, because devices
// belong to the bus and not to a connection. The second client is connected together with the
// fixture's own, and each sees the other's changes.
TEST_F(ControlSocketTest, ServesClientsOneAfterAnotherAndSideBySide) {
    {
        auto first = connect();
        EXPECT_EQ(run(first, "attach 1 2b16 6689"), Lines{"ok"});
    }
    auto second = connect();
    EXPECT_EQ(run(second, "attach 2 2b16 6689"), Lines{"ok"});
    EXPECT_EQ(run("list").size(), 3u);
    EXPECT_EQ(run(second, "detach 1"), Lines{"ok"});
}

// The first command is split over two writes, and the second write also carries two further
// commands. A carriage return before the newline must be ignored. The listing shows only device 1,
// which proves that commands are carried out in order, before the second attach.
TEST_F(ControlSocketTest, LinesMayArriveInPiecesAndTogether) {
    std::string problem;
    ASSERT_TRUE(client_.sendRaw("att", problem));
    ASSERT_TRUE(client_.sendRaw("ach 1 2b16 6689\r\nlist\nattach 2 2b16 6689\n", problem));
    const Lines expected{"ok", "0x00000001 0x2b16 0x6689 IOUSBHostDevice", "end", "ok"};
    for (const auto& want : expected) {
        std::string line;
        ASSERT_TRUE(client_.readLine(line, problem)) << problem;
        EXPECT_EQ(line, want);
    }
}

// The cut-off text would be a complete attach command if the end of the connection counted as the
// end of a line. The empty listing and the later attach at the same location show that it was
// dropped.
TEST_F(ControlSocketTest, AClientLeavingMidLineHarmsNothing) {
    {
        auto leaving = connect();
        std::string problem;
        ASSERT_TRUE(leaving.sendRaw("attach 1 2b16 66", problem));
    }
    EXPECT_EQ(run("list"), Lines{"end"});
    EXPECT_EQ(run("attach 1 2b16 6689"), Lines{"ok"});
}

// Answers are read in the order the commands were sent, so after two refused lines run("list")
// returns the first refusal, and the next two reads fetch the second refusal and the list's own
// "end". The last check pads "list" with blanks to exactly kMaxCommandLine characters, not
// counting the newline.
TEST_F(ControlSocketTest, OverlongLinesAreRefusedOnceAndSkipped) {
    std::string problem;
    const std::string filler(kMaxCommandLine, 'x');
    // One in a single write, one dribbled in so that its end comes much later.
    ASSERT_TRUE(client_.sendRaw("list " + filler + "\n", problem));
    // These pieces contain no newline, so together with the attach text below they form one line.
    // It must bring one refusal, not one per piece, and its tail must not run as a command.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client_.sendRaw(filler, problem));
    }
    ASSERT_TRUE(client_.sendRaw("attach 1 2b16 6689\n", problem));
    EXPECT_EQ(run("list"), (Lines{"error line too long"}));  // the first overlong line's answer
    std::string line;
    ASSERT_TRUE(client_.readLine(line, problem)) << problem;
    EXPECT_EQ(line, "error line too long");
    ASSERT_TRUE(client_.readLine(line, problem)) << problem;
    EXPECT_EQ(line, "end");  // the list, with the tail of the long line not attached
    // A line of exactly the limit is still read as a command.
    EXPECT_EQ(run("list" + std::string(kMaxCommandLine - 4, ' ')), Lines{"end"});
}

// Leaving the inner block destroys the second backend, and the socket file has to go with it, even
// though the fixture's first backend still exists.
TEST_F(ControlSocketTest, SocketFileLivesAsLongAsTheListener) {
    EXPECT_TRUE(isSocket(path_));
    // A second listener on the same path replaces the stale socket of the first.
    {
        SimUsbBackend other(std::make_shared<SimBus>());
        std::string error;
        ASSERT_TRUE(other.listen(path_, error)) << error;
        ControlClient client;
        ASSERT_TRUE(client.connect(path_, error)) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// The file must survive the failed start, and the error must name the setting at fault. An empty
// device list is valid, so the socket path is the only possible cause.
TEST(ControlSocketSetup, RefusesToReplaceAnythingButASocket) {
    testing::TempDir dir;
    const std::string path = dir.file("notes.txt");
    std::ofstream(path) << "keep me";
    std::string error;
    EXPECT_EQ(makeSimBackend("", path, error), nullptr);
    EXPECT_NE(error.find("TANDO_SIM_CONTROL"), std::string::npos) << error;
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));

    // A name of 200 characters cannot fit the address structure, whose path field holds 108 bytes
    // on Linux.
    EXPECT_EQ(makeSimBackend("", dir.file(std::string(200, 'p')), error), nullptr);
    EXPECT_NE(error.find("control socket path"), std::string::npos) << error;
}

// The parsed answer leaves out the closing "end", so two devices give two lines here, unlike the
// three in the raw listings. The second part omits a product id and passes an empty path, so
// nothing listens; the error must begin with the setting and the entry's number.
TEST(ControlSocketSetup, BackendFromSettingsStartsWithItsDevices) {
    testing::TempDir dir;
    std::string error;
    auto backend = makeSimBackend("14100000 2b16 6689;14200000 5ac 24f", dir.file("s"), error);
    ASSERT_NE(backend, nullptr) << error;
    ControlClient client;
    ControlAnswer answer;
    ASSERT_TRUE(client.connect(dir.file("s"), error)) << error;
    ASSERT_TRUE(client.send("list", answer, error)) << error;
    EXPECT_EQ(answer.kind, ControlAnswer::Kind::Listing);
    EXPECT_EQ(answer.lines.size(), 2u);

    EXPECT_EQ(makeSimBackend("14100000 2b16", "", error), nullptr);
    EXPECT_EQ(error.rfind("TANDO_SIM_DEVICES: device 1", 0), 0u) << error;
}

// Puts back the variables a test sets, so that later tests see the process's own.
class ScopedEnvironment {
  public:
    // The old value is saved before it is overwritten, and an unset variable is kept as nullopt so
    // that it is removed later instead of being left empty. Only the pointer to the name is
    // stored, so the name must outlive this object; the tests pass literals.
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // Going backwards matters when a name was set twice: the value saved first is written
        // last, so the original wins.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first, it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first);
            }
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The first block checks a working setup; its end destroys the backend and then restores the
// variables, so the second setup does not inherit the socket path. An escape that is not
// hexadecimal must then stop creation with the full reason, from setting and entry down to the
// key.
TEST(ControlSocketSetup, EnvironmentChoosesDevicesAndSocket) {
    testing::TempDir dir;
    std::string error;
    {
        ScopedEnvironment environment;
        environment.set("TANDO_USB_BACKEND", "sim");
        environment.set("TANDO_SIM_DEVICES", "14100000 2b16 6689 name=Cam");
        environment.set("TANDO_SIM_CONTROL", dir.file("env.sock"));
        auto backend = createBackendFromEnvironment(error);
        ASSERT_NE(backend, nullptr) << error;
        ServiceIterator present;
        ASSERT_EQ(backend->getMatchingServices("IOUSBDevice", present), kReturnSuccess);
        EXPECT_EQ(present.next().property("USB Product Name"), PropertyValue(std::string("Cam")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("env.sock")));
    }
    ScopedEnvironment environment;
    environment.set("TANDO_USB_BACKEND", "sim");
    environment.set("TANDO_SIM_DEVICES", "14100000 2b16 6689 name=%zz");
    EXPECT_EQ(createBackendFromEnvironment(error), nullptr);
    EXPECT_EQ(error,
              "TANDO_SIM_DEVICES: device 1 (\"14100000 2b16 6689 name=%zz\"): bad percent "
              "escape in name");
}

// Nothing listens at this path, so connecting fails. The client must then stay unconnected, and a
// later send must report that instead of trying to transmit.
TEST(ControlClientAlone, ReportsConnectionProblems) {
    testing::TempDir dir;
    ControlClient client;
    ControlAnswer answer;
    std::string problem;
    EXPECT_FALSE(client.connect(dir.file("nobody"), problem));
    EXPECT_NE(problem.find("cannot connect"), std::string::npos) << problem;
    EXPECT_FALSE(client.send("list", answer, problem));
    EXPECT_EQ(problem, "not connected");
}

// A pending connection keeps the listening socket readable while accept fails for want of a
// descriptor, so a loop that merely polled again would use a full core. The limit of 50 ms of CPU
// time tells waiting from spinning. The connect itself succeeds because the kernel queues the
// connection before it is accepted.
TEST_F(ControlSocketTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    // The client's descriptor exists before the process runs out of them.
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_un address{};
    // The structure was zeroed, so copying the path without its terminator still leaves it
    // terminated.
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size());
    const auto cpu = testing::cpuWhileOutOfDescriptors([&] {
        ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    });
    EXPECT_LT(cpu.count(), 50) << "milliseconds of CPU in half a second";
    const std::string line = "list\n";
    ASSERT_EQ(::send(waiting, line.data(), line.size(), MSG_NOSIGNAL), 5);
    // One byte is held back in the recv call so that the text stays terminated for the string
    // comparison. An empty bus answers with "end" and a newline, which makes 4 bytes.
    char answer[16] = {};
    EXPECT_EQ(::recv(waiting, answer, sizeof answer - 1, 0), 4) << "accepted once possible";
    EXPECT_STREQ(answer, "end\n");
    ::close(waiting);
}

}  // namespace
}  // namespace tando::platform::sim

// The system's own usbip tool, where installed, reads the server's replies as the kernel lane
// will: the listing in full, and the import up to the point where it needs vhci-hcd.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "camera_process.h"

namespace tando::usbip_camera::testing {
namespace {

constexpr const char* kUsbipTool = "/usr/sbin/usbip";

// Runs the usbip tool against the server; its standard output and error.
std::string runUsbip(std::uint16_t port, const std::string& command) {
    const std::string line =
        std::string(kUsbipTool) + " --tcp-port " + std::to_string(port) + " " + command + " 2>&1";
    std::FILE* pipe = popen(line.c_str(), "r");
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    pclose(pipe);
    return output;
}

class UsbipToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kUsbipTool, X_OK) != 0) {
            GTEST_SKIP() << "no usbip tool on this machine";
        }
    }
};

TEST_F(UsbipToolTest, ListShowsTheCameraAndItsInterfaces) {
    CameraProcess process({"--model", "ir-0c45"});
    const auto output = runUsbip(process.port(), "list -r 127.0.0.1");
    EXPECT_NE(output.find("1-1: "), std::string::npos) << output;
    EXPECT_NE(output.find("(0c45:636d)"), std::string::npos) << output;
    EXPECT_NE(output.find("(ef/02/01)"), std::string::npos) << output;
    EXPECT_NE(output.find("0 - Video / Video Control"), std::string::npos) << output;
    EXPECT_NE(output.find("1 - Video / Video Streaming"), std::string::npos) << output;
}

TEST_F(UsbipToolTest, AttachAcceptsTheImportReply) {
    if (access("/sys/devices/platform/vhci_hcd.0", F_OK) == 0) {
        GTEST_SKIP() << "vhci-hcd is loaded: attaching for real belongs to the kernel lane";
    }
    CameraProcess process;
    const auto output = runUsbip(process.port(), "attach -r 127.0.0.1 -b 1-1");
    // The tool checks version and bus id of the reply before it turns to the kernel.
    EXPECT_EQ(output.find("recv different busid"), std::string::npos) << output;
    EXPECT_EQ(output.find("version mismatch"), std::string::npos) << output;
    EXPECT_EQ(withoutTimestamp(*process.nextLineWith("import")), "import busid=1-1 result=ok");
    EXPECT_TRUE(process.nextLineWith("disconnect").has_value());
}

}  // namespace
}  // namespace tando::usbip_camera::testing

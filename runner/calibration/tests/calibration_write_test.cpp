// The calibration pass against a fake device that refuses chosen writes, and the retry
// schedule of the open attempts before it.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "options.h"
#include "platform/usb_device.h"
#include "uvc_wb_attach_racer.h"

namespace tando {
namespace {

// Answers every request with success except the writes at the given positions (0 is the
// first request of the pass), which stall.
class RefusingDevice final : public platform::UsbDeviceInterface {
  public:
    explicit RefusingDevice(std::set<int> refused) : refused_(std::move(refused)) {}

    platform::ReturnCode open() override { return platform::kReturnSuccess; }
    platform::ReturnCode close() override { return platform::kReturnSuccess; }
    platform::ReturnCode deviceRequest(platform::DeviceRequest& request) override {
        selectors_.push_back(request.wValue >> 8);
        request.wLenDone = request.wLength;
        const int position = static_cast<int>(selectors_.size()) - 1;
        return refused_.contains(position) ? platform::kReturnPipeStall : platform::kReturnSuccess;
    }
    platform::ReturnCode deviceRequestWithTimeout(platform::DeviceRequest& request, std::uint32_t,
                                                  std::uint32_t) override {
        return deviceRequest(request);
    }
    platform::ReturnCode configurationDescriptor(std::uint8_t,
                                                 std::span<const std::uint8_t>&) override {
        return platform::kReturnUnsupported;
    }

    std::vector<int> selectors_;

  private:
    std::set<int> refused_;
};

TEST(WriteCalibration, OnlyTheSecondAutomaticOffPassMayFail) {
    gOpt = Options{};
    struct Case {
        const char* name;
        std::set<int> refused;
        bool success;
    };
    const Case cases[] = {
        {"none", {}, true},
        {"white balance automatic off", {0}, false},
        {"white balance temperature", {1}, false},
        {"automatic off, second pass", {2}, true},
        {"contrast", {3}, false},
        {"saturation", {4}, false},
        {"backlight compensation", {5}, false},
        {"second pass and backlight", {2, 5}, false},
    };
    for (const auto& c : cases) {
        RefusingDevice device(c.refused);
        EXPECT_EQ(writeCalibration(device), c.success) << c.name;
        // Every write is sent, whatever failed before it.
        EXPECT_EQ(device.selectors_, (std::vector<int>{0x0B, 0x0A, 0x0B, 0x03, 0x07, 0x01}))
            << c.name;
    }
}

TEST(RetryInterval, WindowsFollowOneAnother) {
    gOpt = Options{};
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 25},     {999, 25},   {1000, 100},
                                                           {5999, 100}, {6000, 500}, {20000, 500}};
    for (const auto& [elapsed, interval] : cases) {
        EXPECT_EQ(retryIntervalMs(elapsed), interval) << elapsed;
    }
}

}  // namespace
}  // namespace tando

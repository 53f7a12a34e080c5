/*
 * Drives simulated USB devices through the backend's own calls and checks the return codes,
 * properties and handles that come back. A test plugs devices in with text attach commands, gets
 * service entries or device interfaces for a location, and then opens, closes, queries or unplugs
 * them in a fixed order. Interfaces to one location share that device's open state, so the order
 * of the calls decides the expected codes. Time moves by the fixture's manual clock, which makes
 * the busy period exact to the millisecond.
 */
#include <gtest/gtest.h>

#include "platform/sim/tests/sim_test_support.h"

namespace tando::platform::sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kCamera = 0x14100000;

// Reads until next() yields a service that tests false. The property holds a signed 64-bit number,
// and std::get throws if it is absent or of another type, so a device without a location fails the
// test instead of being skipped.
std::vector<std::uint32_t> drainLocations(ServiceIterator iterator) {
    std::vector<std::uint32_t> locations;
    while (const Service service = iterator.next()) {
        locations.push_back(
            static_cast<std::uint32_t>(std::get<std::int64_t>(service.property("locationID"))));
    }
    return locations;
}

class DeviceAccessTest : public testing::SimBackendTest {
  protected:
    // Sends the same two-byte read each time, so that a differing return code comes from the state
    // of the device and not from the request. The bytes read are dropped; the length must stay
    // within data.
    ReturnCode getCur(UsbDeviceInterface& iface) {
        std::uint8_t data[2] = {};
        DeviceRequest r{0xA1, kGetCur, 0x0a00, 0x0200, 2, data, 0};
        return iface.deviceRequest(r);
    }
};

TEST_F(DeviceAccessTest, OneInterfaceAtATimeHoldsTheDeviceOpen) {
    attach("14100000 2b16 6689");
    auto first = interfaceAt(kCamera);
    auto second = interfaceAt(kCamera);
    // Closing what was never opened is an error of its own, not a silent success.
    EXPECT_EQ(second->close(), kReturnNotOpen);
    EXPECT_EQ(first->open(), kReturnSuccess);
    EXPECT_EQ(second->open(), kReturnExclusiveAccess);
    // Opens are not counted: even the holder is refused a second one, and the single close below
    // is enough to free the device.
    EXPECT_EQ(first->open(), kReturnExclusiveAccess);
    // The refused open left no claim behind, so there is still nothing for this interface to
    // close.
    EXPECT_EQ(second->close(), kReturnNotOpen);
    // Requests go to the default pipe whoever holds the device.
    EXPECT_EQ(getCur(*second), kReturnSuccess);
    EXPECT_EQ(first->close(), kReturnSuccess);
    EXPECT_EQ(first->close(), kReturnNotOpen);
    EXPECT_EQ(second->open(), kReturnSuccess);
}

TEST_F(DeviceAccessTest, DestroyingAnOpenInterfaceClosesTheDevice) {
    attach("14100000 2b16 6689");
    // The temporary interface dies at the end of this statement without a close, so the next open
    // succeeds only if its destructor gave the device back.
    interfaceAt(kCamera)->open();
    EXPECT_EQ(interfaceAt(kCamera)->open(), kReturnSuccess);
}

TEST_F(DeviceAccessTest, BusyDeviceRefusesOpensUntilItsTimeIsUp) {
    attach("14100000 2b16 6689 busy-ms=2000");
    auto iface = interfaceAt(kCamera);
    EXPECT_EQ(iface->open(), kReturnExclusiveAccess);
    // Being busy blocks opens alone; control requests are answered during that time.
    EXPECT_EQ(getCur(*iface), kReturnSuccess);
    // The busy time runs from the attach and its end belongs to the free side: at 1999 ms the open
    // is still refused, at 1999 + 1 = 2000 ms it succeeds.
    clock_.advance(1999ms);
    EXPECT_EQ(iface->open(), kReturnExclusiveAccess);
    clock_.advance(1ms);
    EXPECT_EQ(iface->open(), kReturnSuccess);
}

TEST_F(DeviceAccessTest, ConfiguredFailuresComeBackAsTheirCodes) {
    // The two keys fail at different stages: open-error lets the interface be created and fails
    // its open, while interface-error already fails the creation and leaves the pointer null. The
    // codes are read as hex with or without the 0x prefix.
    attach("14100000 2b16 6689 open-error=e00002ed");
    attach("14200000 2b16 6689 interface-error=0xe00002be");
    EXPECT_EQ(interfaceAt(0x14100000)->open(), kReturnNotResponding);

    std::unique_ptr<UsbDeviceInterface> iface;
    EXPECT_EQ(makeInterface(service(0x14200000), iface), code(0xe00002be));
    EXPECT_EQ(iface, nullptr);
}

TEST_F(DeviceAccessTest, ADetachedDeviceAnswersNoDeviceEverywhere) {
    attach("14100000 2b16 6689");
    auto held = interfaceAt(kCamera);
    auto idle = interfaceAt(kCamera);
    // The entry has to be fetched before the detach, because afterwards the bus finds no device at
    // this location.
    const Service removed = service(kCamera);
    ASSERT_EQ(held->open(), kReturnSuccess);
    detach(kCamera);

    EXPECT_EQ(idle->open(), kReturnNoDevice);
    EXPECT_EQ(getCur(*idle), kReturnNoDevice);
    std::span<const std::uint8_t> descriptor;
    EXPECT_EQ(idle->configurationDescriptor(0, descriptor), kReturnNoDevice);
    // Losing the device outranks the open state: the holder's close reports the missing device
    // rather than success.
    EXPECT_EQ(held->close(), kReturnNoDevice);
    std::unique_ptr<UsbDeviceInterface> fresh;
    // A removed entry is still a real entry, so it gets the no-device code and not the
    // bad-argument code of an empty Service.
    EXPECT_EQ(makeInterface(removed, fresh), kReturnNoDevice);
}

TEST_F(DeviceAccessTest, ForeignServicesAreRefused) {
    std::unique_ptr<DevicePlugIn> plugIn;
    EXPECT_EQ(backend_.createPlugIn(Service{}, plugIn), kReturnBadArgument);
}

TEST_F(DeviceAccessTest, PropertiesFollowTheAttachKeys) {
    attach("14100000 2b16 6689 name=Tando%20Camera product-string=TC entry-name=Entry");
    attach("14200000 05ac 024f vid=none product-string=Keys");
    // This location has its top bit set. It must come back as the positive 64-bit value
    // 0xf4300000, which a detour through a signed 32-bit number would turn negative.
    attach("f4300000 1 2 pid=none");
    // An std::monostate value means that the property is absent. The keys vid=none and pid=none
    // hide an ID although the command gives one, and product-string fills its own property without
    // standing in for the product name.
    const struct {
        std::uint32_t location;
        std::string_view key;
        PropertyValue value;
    } cases[] = {
        {0x14100000, "idVendor", std::int64_t{0x2b16}},
        {0x14100000, "idProduct", std::int64_t{0x6689}},
        {0x14100000, "locationID", std::int64_t{0x14100000}},
        {0x14100000, "USB Product Name", std::string("Tando Camera")},
        {0x14100000, "kUSBProductString", std::string("TC")},
        {0x14100000, "bcdDevice", std::monostate{}},
        {0x14200000, "idVendor", std::monostate{}},
        {0x14200000, "idProduct", std::int64_t{0x024f}},
        {0x14200000, "USB Product Name", std::monostate{}},
        {0x14200000, "kUSBProductString", std::string("Keys")},
        {0xf4300000, "idProduct", std::monostate{}},
        {0xf4300000, "locationID", std::int64_t{0xf4300000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service(c.location).property(c.key), c.value) << c.location << ' ' << c.key;
    }
    // The entry name follows a preference: an explicit entry-name wins over the other two names,
    // and a device with just a product-string takes that.
    EXPECT_EQ(service(0x14100000).entryName(), "Entry");
    EXPECT_EQ(service(0x14200000).entryName(), "Keys");
}

TEST_F(DeviceAccessTest, HandlesAreStableNonzeroAndNeverReused) {
    attach("14100000 2b16 6689");
    attach("14200000 2b16 6689");
    const Service first = service(0x14100000);
    EXPECT_NE(first.handle(), 0u);
    EXPECT_EQ(service(0x14100000).handle(), first.handle());
    EXPECT_NE(service(0x14200000).handle(), first.handle());
    detach(0x14100000);
    // The same location and IDs are plugged in again, yet this counts as a new device and needs a
    // new handle, even while the old entry is still held.
    attach("14100000 2b16 6689");
    EXPECT_NE(service(0x14100000).handle(), first.handle());
    EXPECT_NE(service(0x14100000).handle(), service(0x14200000).handle());
}

TEST_F(DeviceAccessTest, ARemovedEntryStaysReadable) {
    attach("14100000 2b16 6689 name=Cam");
    const Service removed = service(kCamera);
    const std::uint32_t handle = removed.handle();
    detach(kCamera);
    // The bus has dropped the device, so the values below can come only from the entry that the
    // test still holds.
    EXPECT_EQ(bus().device(kCamera), nullptr);
    EXPECT_EQ(removed.handle(), handle);
    EXPECT_EQ(removed.property("idVendor"), PropertyValue(std::int64_t{0x2b16}));
    EXPECT_EQ(removed.property("USB Product Name"), PropertyValue(std::string("Cam")));
}

TEST_F(DeviceAccessTest, OccupiedAndEmptyLocationsAreRefusedWithoutChange) {
    attach("14100000 2b16 6689 name=First");
    // The prefix is optional on input, but answers print the location as 0x and eight digits. The
    // different IDs and the missing name would show in the property below if the refused attach
    // had replaced the first device.
    EXPECT_EQ(answerCommand(bus(), "attach 0x14100000 05ac 024f"),
              std::vector<std::string>{"error location 0x14100000 is occupied"});
    EXPECT_EQ(service(kCamera).property("USB Product Name"), PropertyValue(std::string("First")));
    EXPECT_EQ(answerCommand(bus(), "detach 14200000"),
              std::vector<std::string>{"error no device at 0x14200000"});
    EXPECT_EQ(bus().devices().size(), 1u);
}

TEST_F(DeviceAccessTest, MatchingFindsEveryPresentDeviceOfTheClassOnly) {
    // The devices are attached out of order on purpose: the iterator must list them by ascending
    // location and leave out the detached one.
    attach("14300000 05ac 024f");
    attach("14100000 2b16 6689");
    attach("14200000 16d0 14cf");
    detach(0x14200000);
    ServiceIterator all;
    ASSERT_EQ(backend_.getMatchingServices("IOUSBDevice", all), kReturnSuccess);
    EXPECT_EQ(drainLocations(all), (std::vector<std::uint32_t>{0x14100000, 0x14300000}));
    ServiceIterator none;
    // A class without devices is no error; the call succeeds and hands out an empty iterator.
    ASSERT_EQ(backend_.getMatchingServices("IOUSBInterface", none), kReturnSuccess);
    EXPECT_TRUE(drainLocations(none).empty());
}

TEST_F(DeviceAccessTest, DeviceListAttachesEveryEntryOrNamesTheFaultyOne) {
    std::string error;
    // Blanks around entries and empty entries between or after semicolons are ignored, so this
    // list counts as two devices.
    EXPECT_TRUE(attachDeviceList(bus(), " 14100000 2b16 6689 name=A ;; 14200000 5ac 24f; ", error))
        << error;
    EXPECT_EQ(bus().devices().size(), 2u);

    // Entries are numbered from 1 and quoted in the message. In the second list the first entry is
    // fine, so the fault is reported for device 2.
    const struct {
        std::string_view list;
        std::string_view reasonPart;
    } bad[] = {
        {"1 2b16", "device 1 (\"1 2b16\"): expected LOCATION VID PID"},
        {"1 2b16 6689;2 2b16 6689 colour=red", "device 2 (\"2 2b16 6689 colour=red\"): unknown"},
        {"3 1 1;3 1 1", "device 2 (\"3 1 1\"): location 0x00000003 is occupied"},
    };
    for (const auto& c : bad) {
        // A new bus for each list keeps devices attached by one list from occupying locations in
        // the next.
        SimBus fresh;
        EXPECT_FALSE(attachDeviceList(fresh, c.list, error)) << c.list;
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tando::platform::sim
